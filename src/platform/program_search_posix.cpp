/*
 * Turns a program name and its arguments into the path and pointer array that an exec call takes.
 * The path search runs first, and its result becomes the first word.
 */
#include "program_search.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace orvane::platform {

std::string program_path(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The bound is inclusive so that an empty last entry counts: "/usr/bin:" gives "/usr/bin" and
    // then an empty entry, which stands for the current folder.
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate =
            (end > start ? folders.substr(start, end - start) : ".") + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return program;
}

void exec_words(const std::string& program, const std::vector<std::string>& args, ExecWords& out) {
    out.words = {program_path(program)};
    out.words.insert(out.words.end(), args.begin(), args.end());
    out.argv.clear();
    // Pointers are taken only once all words are in place, since a growing vector would move the
    // strings. Changing `words` later, or copying the struct, leaves `argv` pointing at the old
    // strings.
    for (std::string& word : out.words) {
        out.argv.push_back(word.data());
    }
    out.argv.push_back(nullptr);
}

}  // namespace orvane::platform
