#pragma once

#include <string>

// POSIX only: shared by the halves that start programs.
namespace orvane::platform {

// A bare name looked up on PATH (else "/usr/bin:/bin"); a name with a slash, or one found
// nowhere, as it is. Done before fork: between fork and exec only the plainest calls are safe.
std::string program_path(const std::string& program);

}  // namespace orvane::platform
