#include "detached_process.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "win_text.h"

namespace orvane::platform {
namespace {

constexpr DWORD ELEVATION_REQUIRED = 740;  // ERROR_ELEVATION_REQUIRED, which MinGW's headers lack

// A program whose manifest asks for administrator rights (an installer) cannot be started by
// CreateProcess; the shell starts it through the elevation prompt instead.
std::optional<long long> start_elevated(const DetachedLaunch& launch, std::string& error) {
    const std::wstring program = to_wide(launch.program);
    const std::wstring parameters = argument_line(launch.args);
    const std::wstring folder = to_wide(launch.working_dir);
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof(execute);
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_UNICODE | SEE_MASK_FLAG_NO_UI | SEE_MASK_CLASSNAME;
    execute.lpClass = L"exefile";
    execute.lpVerb = L"runas";
    execute.lpFile = program.c_str();
    execute.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    execute.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    execute.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&execute)) {
        error = system_error_text(::GetLastError());
        return std::nullopt;
    }
    long long id = 0;
    if (execute.hProcess != nullptr) {
        id = ::GetProcessId(execute.hProcess);
        ::CloseHandle(execute.hProcess);
    }
    return id;
}

}  // namespace

std::optional<long long> start_detached(const DetachedLaunch& launch, std::string& error) {
    std::wstring command = command_line(launch.program, launch.args);
    const std::wstring folder = to_wide(launch.working_dir);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // No handle is inherited: a script that outlives us must not hold a pipe of ours open.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &started)) {
        const DWORD code = ::GetLastError();
        if (code == ELEVATION_REQUIRED) {
            return start_elevated(launch, error);
        }
        error = system_error_text(code);
        return std::nullopt;
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return started.dwProcessId;
}

}  // namespace orvane::platform
