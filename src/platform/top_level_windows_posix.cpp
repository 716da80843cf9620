#include "top_level_windows.h"

namespace orvane::platform {

// The Linux server is a plain console program with no window of its own to manage.
bool server_has_console_window() {
    return false;
}

std::vector<TopLevelWindow> list_top_level_windows() {
    return {};
}

bool set_window_shown(std::uintptr_t, bool) {
    return false;
}

void bring_to_front(std::uintptr_t) {}

}  // namespace orvane::platform
