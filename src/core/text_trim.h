#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The text without the blanks (space, tab, CR, LF) at either end.
std::string_view trimmed_view(std::string_view text);
std::string trimmed(std::string_view text);

}  // namespace orvane
