#include "termination.h"

#include <windows.h>

namespace orvane::platform {
namespace {

std::function<void()> termination_handler;

BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        if (termination_handler) {
            termination_handler();
        }
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void on_termination_request(std::function<void()> handler) {
    if (termination_handler) {
        return;
    }
    termination_handler = std::move(handler);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void on_reload_request(std::function<void()>) {
    // Windows sends no reload request; settings are read again at the next start.
}

void ignore_broken_pipes() {
    // A write to a closed pipe fails with ERROR_NO_DATA here; nothing ends the program.
}

}  // namespace orvane::platform
