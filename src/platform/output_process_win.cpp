/*
 * Starts a program with its output on an anonymous pipe and wraps the process in an object that
 * reads, wakes and waits. start makes the pipe and two null-device handles inheritable, passes
 * them to the child and then closes its own copies. read alternates between peeking at the pipe
 * and a short wait on the wake event, which wake sets from any thread. The object owns the process
 * handle, the reading end and the event; closing them does not end the program.
 */
#include "output_process.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include "win_text.h"

namespace orvane::platform {
namespace {

std::string last_error_text() {
    return system_error_text(GetLastError());
}

// Anonymous pipes cannot be waited on, so a read looks for output and otherwise waits on the wake
// event for a short while; overlapped named pipes would avoid the looking, but do not behave the
// same everywhere (Wine delivers their data late).
class WinOutputProcess final : public OutputProcess {
public:
    // The event resets itself when a wait succeeds, and stays set until then, so a wake that comes
    // before the wait is not lost.
    WinOutputProcess(HANDLE process, DWORD id, HANDLE output)
        : process_(process), id_(id), output_(output), wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~WinOutputProcess() override {
        CloseHandle(output_);
        CloseHandle(process_);
        CloseHandle(wake_);
    }

    Read read(std::string& appended) override {
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) {
                return Read::ended;  // every writer has closed it
            }
            if (available > 0) {
                char buffer[65536];
                DWORD got = 0;
                // Asks for no more than is already there, so ReadFile does not block. With 100000
                // bytes available, 65536 come now and the rest with later reads.
                if (!ReadFile(output_, buffer, std::min<DWORD>(available, sizeof(buffer)), &got, nullptr)) {
                    return Read::ended;
                }
                appended.append(buffer, got);
                return Read::data;
            }
            // New output does not signal the event, so it is noticed after 100 ms at the latest; a
            // wake ends the wait at once.
            if (WaitForSingleObject(wake_, 100) == WAIT_OBJECT_0) {
                return Read::woken;
            }
        }
    }

    void wake() override { SetEvent(wake_); }

    int wait_for_exit() override {
        // Before the process has ended, its exit code would read as STILL_ACTIVE, so the wait
        // comes first. The handle stays open, and the call can be repeated.
        WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        // Large codes turn negative: 0xC0000005, an access violation, becomes -1073741819.
        return int(code);
    }

    long long pid() const override { return id_; }

private:
    HANDLE process_;
    DWORD id_;
    HANDLE output_;
    HANDLE wake_;
};

}  // namespace

std::unique_ptr<OutputProcess> OutputProcess::start(const Launch& launch, std::string& error) {
    // TRUE makes the handles created with this inheritable; without it the child could not use
    // them.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reading = INVALID_HANDLE_VALUE;
    HANDLE writing = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&reading, &writing, &inherited, 65536)) {
        error = last_error_text();
        return nullptr;
    }
    SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);  // only the child's end goes to it
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                 OPEN_EXISTING, 0, nullptr);
    HANDLE null_err = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                  OPEN_EXISTING, 0, nullptr);
    if (writing == INVALID_HANDLE_VALUE || null_in == INVALID_HANDLE_VALUE ||
        null_err == INVALID_HANDLE_VALUE) {
        error = last_error_text();
        for (HANDLE handle : {reading, writing, null_in, null_err}) {
            if (handle != INVALID_HANDLE_VALUE) {
                CloseHandle(handle);
            }
        }
        return nullptr;
    }
    // Not const, because CreateProcessW may write into the command line.
    std::wstring command = command_line(launch.program, launch.args);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Makes the child take its three standard handles from the fields below.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in;
    startup.hStdOutput = writing;
    startup.hStdError = null_err;
    PROCESS_INFORMATION started{};
    // The server shows a console of its own; tools run without one.
    const DWORD flags =
        CREATE_UNICODE_ENVIRONMENT | (launch.outlive_manager ? CREATE_NEW_CONSOLE : CREATE_NO_WINDOW);
    const std::wstring folder = to_wide(launch.working_dir);
    // Handle inheritance must be on here, or the standard handles would not reach the child.
    const BOOL ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                   folder.empty() ? nullptr : folder.c_str(), &startup, &started);
    if (!ok) {
        // Read before the handles are closed, since those calls can change the last error.
        error = last_error_text();
    }
    // The child has its own copy by now. If ours stayed open, the pipe would still have a writer
    // after the program ended, and read would never return ended.
    CloseHandle(writing);
    CloseHandle(null_in);
    CloseHandle(null_err);
    if (!ok) {
        CloseHandle(reading);
        return nullptr;
    }
    // Closing the thread handle does not affect the running program; the process handle passes to
    // the object, which needs it for the exit code.
    CloseHandle(started.hThread);
    return std::make_unique<WinOutputProcess>(started.hProcess, started.dwProcessId, reading);
}

bool ended_by_sigkill(int) {
    return false;
}

}  // namespace orvane::platform
