#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane {

// `--version` and `--help` answer on standard output before anything else runs (no window, no
// settings, no single-instance guard), so they work on a machine without a desktop. The exit code
// when one of them was asked for; none otherwise.
std::optional<int> answer_info_options(const std::vector<std::string>& args);

}  // namespace orvane
