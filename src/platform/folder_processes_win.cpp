/*
 * Lists this user's processes by image path under a folder, then closes their windows or ends them
 * through taskkill. The listing walks a Toolhelp snapshot, compares paths first, and reads a
 * process's user only when the path matches. Interrupting passes the pids to a window enumeration,
 * whose callback records which of them were sent a message. Killing repeats listing and taskkill
 * in rounds, because a process may start another just before it ends. Only images are matched
 * here, so script stays false.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "folder_processes.h"
#include "win_text.h"

namespace orvane::platform {
namespace {

// Owns one handle and closes it once, hence no copying. INVALID_HANDLE_VALUE becomes null, because
// a failed snapshot returns the former and a failed OpenProcess the latter; callers then need just
// one test.
struct Handle {
    HANDLE value = nullptr;
    explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value) {
            ::CloseHandle(value);
        }
    }
};

// The SID a process runs as, or nothing when it cannot be read (another user's, usually).
std::optional<std::vector<BYTE>> user_of(HANDLE process) {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw_token)) {
        return std::nullopt;
    }
    Handle token(raw_token);
    // The first call only asks for the size: the SID varies in length and is stored in the same
    // buffer as the TOKEN_USER that points to it.
    DWORD size = 0;
    ::GetTokenInformation(token.value, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.value, TokenUser, buffer.data(), size, &size)) {
        return std::nullopt;
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const DWORD length = ::GetLengthSid(sid);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(sid);
    // The SID lies inside the local buffer, so its bytes are copied out; two users can then be
    // compared as plain vectors.
    return std::vector<BYTE>(bytes, bytes + length);
}

std::wstring full_path(const std::wstring& path) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return {};
    }
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    // The size asked for counts the terminator, the number written does not, so this cuts the
    // extra NUL.
    full.resize(written);
    while (full.size() > 3 && full.back() == L'\\') {
        full.pop_back();
    }
    return full;
}

// Windows paths compare without regard to case.
bool lies_under(const std::wstring& path, const std::wstring& folder) {
    // With the backslash, C:\srv2\a.exe is not taken to lie under C:\srv. The length test comes
    // first because the comparison reads prefix.size() characters of the path.
    const std::wstring prefix = folder + L"\\";
    return path.size() > prefix.size() &&
           ::CompareStringOrdinal(path.c_str(), int(prefix.size()), prefix.c_str(), int(prefix.size()),
                                  TRUE) == CSTR_EQUAL;
}

std::wstring image_path(HANDLE process) {
    std::wstring buffer(32768, L'\0');
    // Goes in as the buffer's capacity and comes back as the length written, without the
    // terminator.
    DWORD size = DWORD(buffer.size());
    if (!::QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
        return {};
    }
    buffer.resize(size);
    return buffer;
}

std::string file_name(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs a console command without a window; its exit code, or nothing when it could not be started
// or did not finish within the limit (it is then ended).
std::optional<DWORD> run_hidden(std::wstring command, std::chrono::milliseconds time_limit) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it needs the function's own mutable copy.
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &process)) {
        return std::nullopt;
    }
    Handle process_handle(process.hProcess);
    Handle thread_handle(process.hThread);
    if (::WaitForSingleObject(process.hProcess, DWORD(time_limit.count())) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
        return std::nullopt;
    }
    // Stays 1, a failure to the caller, if the exit code cannot be read.
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    return code;
}

// A pid that can no longer be opened counts as not running. An ended process can still be opened
// while someone holds a handle to it, so the exit code is checked too.
bool still_running(DWORD pid) {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    DWORD code = 0;
    return process.value && ::GetExitCodeProcess(process.value, &code) && code == STILL_ACTIVE;
}

// Carries the state of one enumeration through the callback's LPARAM. The set behind pids belongs
// to the caller and must outlive the enumeration.
struct WindowsOf {
    const std::set<DWORD>* pids;
    std::set<DWORD> asked;
};

BOOL CALLBACK close_window_of(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowsOf*>(context);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    // Posting does not wait for the window's thread, so a hung program cannot block us. A process
    // with several windows gets a message for each but is recorded once.
    if (search->pids->count(pid) > 0 && ::PostMessageW(window, WM_CLOSE, 0, 0)) {
        search->asked.insert(pid);
    }
    // FALSE would stop the enumeration at this window.
    return TRUE;
}

}  // namespace

std::vector<FolderProcess> processes_under(const std::string& folder) {
    std::vector<FolderProcess> found;
    const std::wstring root = folder.empty() ? std::wstring() : full_path(to_wide(folder));
    const DWORD attributes = root.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(root.c_str());
    // The length test refuses a drive root such as C:\, which would cover every program on that
    // drive.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        root.size() <= 3) {
        return found;
    }
    // Without our own SID no process could be recognised as this user's, so nothing is listed.
    const std::optional<std::vector<BYTE>> me = user_of(::GetCurrentProcess());
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.value || !me) {
        return found;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Process32FirstW(snapshot.value, &entry); more;
         more = ::Process32NextW(snapshot.value, &entry)) {
        if (entry.th32ProcessID == self || entry.th32ProcessID == 0) {
            continue;
        }
        Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process.value) {
            continue;
        }
        const std::wstring image = image_path(process.value);
        // A process whose user cannot be read gives nullopt, which differs from our SID, so it is
        // skipped.
        if (image.empty() || !lies_under(image, root) || user_of(process.value) != me) {
            continue;
        }
        found.push_back({long(entry.th32ProcessID), to_utf8(image), false});
    }
    return found;
}

std::vector<long> interrupt_processes_under(const std::string& folder,
                                            const std::vector<long>& already_asked) {
    std::set<DWORD> pids;
    for (const FolderProcess& process : processes_under(folder)) {
        if (std::find(already_asked.begin(), already_asked.end(), process.pid) == already_asked.end()) {
            pids.insert(DWORD(process.pid));
        }
    }
    if (pids.empty()) {
        return {};
    }
    WindowsOf search{&pids, {}};
    ::EnumWindows(close_window_of, reinterpret_cast<LPARAM>(&search));
    // A process without a top-level window is sent nothing and is missing from the result, so the
    // caller can tell that it was not asked.
    return std::vector<long>(search.asked.begin(), search.asked.end());
}

KillResult kill_processes_under(const std::string& folder, std::chrono::milliseconds time_limit) {
    KillResult result;
    const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(time_limit.count());
    for (int round = 0; round < 20; ++round) {
        int killed = 0;
        for (const FolderProcess& process : processes_under(folder)) {
            const ULONGLONG now = ::GetTickCount64();
            // With a limit of 5000 ms and 1200 ms gone, taskkill gets 3800 ms. Once the deadline
            // has passed, the remaining processes of the round still get 1000 ms each.
            const auto left = std::chrono::milliseconds(now < deadline ? deadline - now : 1000);
            const auto code = run_hidden(L"taskkill /PID " + std::to_wstring(process.pid) + L" /F", left);
            if (code && *code == 0) {
                ++killed;
                const std::string name = file_name(process.program);
                if (std::find(result.programs.begin(), result.programs.end(), name) ==
                    result.programs.end()) {
                    result.programs.push_back(name);
                }
            } else if (still_running(DWORD(process.pid))) {
                result.failed = true;  // not one that ended meanwhile
            }
        }
        // A round that ended nothing leaves nothing to look for again; this also stops the loop
        // when the only processes left cannot be ended.
        if (killed == 0 || ::GetTickCount64() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return result;
}

}  // namespace orvane::platform
