#pragma once

#include <string>

namespace orvane {

// One whole line on standard output (or standard error), flushed at once, so that a journal or a
// pipe gets each line as it comes and lines of several threads never mix.
void print_line(const std::string& line);
void print_error_line(const std::string& line);

}  // namespace orvane
