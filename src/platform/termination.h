#pragma once

#include <functional>

namespace orvane::platform {

// Calls `handler` on a background thread whenever the system asks the program to end
// (Linux: SIGTERM, SIGINT; Windows: console close and Ctrl-C). Installed once per process.
void on_termination_request(std::function<void()> handler);

// Calls `handler` on a background thread whenever the system asks the program to read its
// settings again (Linux: SIGHUP, which service managers send for a reload; Windows has no such
// request and nothing is installed). Installed once per process.
void on_reload_request(std::function<void()> handler);

// A write to a pipe whose reader has gone (standard output of a program whose terminal or
// journal went away) fails instead of ending the program. Windows: always so.
void ignore_broken_pipes();

}  // namespace orvane::platform
