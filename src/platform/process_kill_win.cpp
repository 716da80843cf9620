#include "process_kill.h"

#include <windows.h>

#include "win_text.h"

namespace orvane::platform {
namespace {

// taskkill prints in the console's code page; its Chinese success word is looked for as text.
std::wstring from_console_code_page(const std::string& bytes) {
    if (bytes.empty()) {
        return {};
    }
    const int size = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring text(size_t(size), L'\0');
    ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), int(bytes.size()), text.data(), size);
    return text;
}

}  // namespace

KillOutcome kill_processes_named(const std::string& image_name, std::chrono::milliseconds time_limit,
                                 const std::string&) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) {
        return KillOutcome::failed;
    }
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = nullptr;
    PROCESS_INFORMATION process{};
    std::wstring command = L"taskkill /IM \"" + to_wide(image_name) + L"\" /F";
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(write_end);
    if (!started) {
        ::CloseHandle(read_end);
        return KillOutcome::failed;
    }

    std::string output;
    const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(time_limit.count());
    bool finished = false;
    while (!finished) {
        DWORD available = 0;
        while (::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            char buffer[512];
            DWORD got = 0;
            if (!::ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) || got == 0) {
                break;
            }
            output.append(buffer, got);
        }
        finished = ::WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0;
        if (!finished && ::GetTickCount64() > deadline) {
            ::TerminateProcess(process.hProcess, 1);
            break;
        }
    }
    DWORD exit_code = 1;
    ::GetExitCodeProcess(process.hProcess, &exit_code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    ::CloseHandle(read_end);
    if (!finished) {
        return KillOutcome::failed;
    }
    const bool succeeded =
        exit_code == 0 || from_console_code_page(output).find(L"\u6210\u529f") != std::wstring::npos;
    return succeeded ? KillOutcome::killed : KillOutcome::none_found;
}

}  // namespace orvane::platform
