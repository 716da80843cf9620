#pragma once

#include <string>

namespace orvane::platform {

// Full path of the running program; empty when the system does not tell.
std::string executable_path();

}  // namespace orvane::platform
