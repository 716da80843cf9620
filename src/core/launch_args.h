#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane {

// Splits like a POSIX shell, without expansions or comments: blanks separate; single and double
// quotes group and are removed; a backslash escapes outside quotes, and inside double quotes only
// before '"' or '\'. Nothing when a quote is left open or the text ends in a backslash.
std::optional<std::vector<std::string>> split_shell_words(const std::string& text);

// The words of the text at blanks, quotes and backslashes kept.
std::vector<std::string> split_at_blanks(const std::string& text);

}  // namespace orvane
