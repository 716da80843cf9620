#pragma once

#include <string>
#include <vector>

namespace orvane {

// `orvane --headless`: the whole manager without a window, tray or display, for a machine without
// a desktop and a service manager that runs it (systemd). SIGTERM and SIGINT end it with exit code
// 0, leaving the server running unless --stop-server-on-exit; SIGHUP reads the settings again.
// Gives the exit code.
int run_headless(int argc, char* argv[], const std::vector<std::string>& args);

}  // namespace orvane
