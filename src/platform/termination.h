#pragma once

#include <functional>

namespace orvane::platform {

// Calls `handler` on a background thread whenever the system asks the program to end
// (Linux: SIGTERM, SIGINT; Windows: console close and Ctrl-C). Installed once per process.
void on_termination_request(std::function<void()> handler);

}  // namespace orvane::platform
