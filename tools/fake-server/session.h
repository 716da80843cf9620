#pragma once

#include <string>
#include <vector>

namespace orvane::tools {

// Runs the simulated server with its launch options until it exits; returns the exit code only when it
// cannot start at all (a running server leaves through _exit, so no API thread holds the exit up).
int run_server(const std::vector<std::string>& args);

}  // namespace orvane::tools
