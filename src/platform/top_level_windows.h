#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::platform {

struct TopLevelWindow {
    std::uintptr_t id = 0;
    std::string title;  // UTF-8
    bool visible = false;
};

// Every top-level window with a non-empty title. On systems where the server opens no window of
// its own (Linux), the list is empty.
std::vector<TopLevelWindow> list_top_level_windows();

// Whether the dedicated server opens a console window on this system at all (Windows: yes).
bool server_has_console_window();

// False when the window could not be told.
bool set_window_shown(std::uintptr_t id, bool shown);
// A refusal by the system is ignored.
void bring_to_front(std::uintptr_t id);

}  // namespace orvane::platform
