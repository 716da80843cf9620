#pragma once

#include <string>
#include <vector>

// POSIX only: shared by the halves that start programs.
namespace orvane::platform {

// A bare name looked up on PATH (else "/usr/bin:/bin"); a name with a slash, or one found
// nowhere, as it is. Done before fork: between fork and exec only the plainest calls are safe.
std::string program_path(const std::string& program);

// The words of an exec: the program's path, then its arguments. `argv` points into `words`.
struct ExecWords {
    std::vector<std::string> words;
    std::vector<char*> argv;  // null-terminated
};
void exec_words(const std::string& program, const std::vector<std::string>& args, ExecWords& out);

}  // namespace orvane::platform
