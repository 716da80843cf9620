/*
 * Ends processes by name by running taskkill as a hidden child process and judging its exit code
 * and printed text. The child writes into a pipe, which is emptied in turns with short waits for
 * its end, until it finishes or the time limit passes. A child that cannot be started or runs too
 * long yields no result, which the caller reports as a failure.
 */
#include "process_kill.h"

#include <windows.h>

#include <optional>

#include "win_text.h"

namespace orvane::platform {
namespace {

struct CapturedRun {
    // Starts at 1 so that a failed query of the exit code is not taken for success.
    DWORD exit_code = 1;
    std::string output;
};

// Runs a console command without a window, collecting what it prints; nothing when it cannot be
// started or does not finish within the limit (it is then ended).
std::optional<CapturedRun> run_captured(std::wstring command, std::chrono::milliseconds time_limit) {
    // Makes both pipe ends inheritable, as the child needs the write end. The read end is then
    // taken out of inheritance so that the child gets no copy of it.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) {
        return std::nullopt;
    }
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the function's own copy. Handle
    // inheritance must be on for the child to receive the pipe.
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(write_end);
    if (!started) {
        ::CloseHandle(read_end);
        return std::nullopt;
    }

    CapturedRun run;
    const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(time_limit.count());
    bool finished = false;
    while (!finished) {
        DWORD available = 0;
        // Peeking first keeps ReadFile from blocking on an empty pipe, which would defeat the time
        // limit. Emptying the pipe while waiting matters too: a child facing a full pipe would
        // block and not finish.
        while (::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            char buffer[512];
            DWORD got = 0;
            if (!::ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) || got == 0) {
                break;
            }
            run.output.append(buffer, got);
        }
        // The 50 ms wait also paces the loop, so the deadline is checked about that often.
        finished = ::WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0;
        if (!finished && ::GetTickCount64() > deadline) {
            ::TerminateProcess(process.hProcess, 1);
            break;
        }
    }
    ::GetExitCodeProcess(process.hProcess, &run.exit_code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    ::CloseHandle(read_end);
    return finished ? std::optional<CapturedRun>(run) : std::nullopt;
}

}  // namespace

KillOutcome kill_processes_named(const std::string& image_name, std::chrono::milliseconds time_limit,
                                 const std::string&) {
    // The quotes keep an image name with spaces together as one argument.
    const auto run = run_captured(L"taskkill /IM \"" + to_wide(image_name) + L"\" /F", time_limit);
    if (!run) {
        return KillOutcome::failed;
    }
    // taskkill prints in the console's code page; its Chinese success word is looked for as text.
    const bool succeeded =
        run->exit_code == 0 || to_wide(run->output, CP_OEMCP).find(L"\u6210\u529f") != std::wstring::npos;
    return succeeded ? KillOutcome::killed : KillOutcome::none_found;
}

}  // namespace orvane::platform
