/*
 * Lists the system's titled top-level windows and shows, hides or raises one of them by its id,
 * which is the window handle as an integer. list_top_level_windows passes the address of its
 * vector through EnumWindows to collect, which appends to it.
 */
#include "top_level_windows.h"

#include <windows.h>

#include <vector>

#include "win_text.h"

namespace orvane::platform {
namespace {

BOOL CALLBACK collect(HWND window, LPARAM found) {
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0) {
        return TRUE;  // untitled windows never match
    }
    std::vector<wchar_t> title(size_t(length) + 1, L'\0');
    // The title can go away after its length was read, so an empty copy is skipped as well.
    if (::GetWindowTextW(window, title.data(), length + 1) <= 0) {
        return TRUE;
    }
    reinterpret_cast<std::vector<TopLevelWindow>*>(found)->push_back(
        {reinterpret_cast<std::uintptr_t>(window), to_utf8(title.data()),
         ::IsWindowVisible(window) != FALSE});
    return TRUE;
}

}  // namespace

bool server_has_console_window() {
    return true;
}

std::vector<TopLevelWindow> list_top_level_windows() {
    std::vector<TopLevelWindow> found;
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&found));
    return found;
}

bool set_window_shown(std::uintptr_t id, bool shown) {
    HWND window = reinterpret_cast<HWND>(id);
    if (!::IsWindow(window)) {
        return false;
    }
    ::ShowWindow(window, shown ? SW_SHOW : SW_HIDE);
    // ShowWindow returns the earlier visibility, not success, so its result is not used.
    return true;
}

void bring_to_front(std::uintptr_t id) {
    ::SetForegroundWindow(reinterpret_cast<HWND>(id));
}

}  // namespace orvane::platform
