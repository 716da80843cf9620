/*
 * Cuts blanks off both ends; trimmed_view points into the caller's characters, which must outlive
 * it, while trimmed copies them.
 */
#include "core/text_trim.h"

namespace orvane {

namespace {
constexpr std::string_view kBlanks = " \t\r\n";
}  // namespace

std::string_view trimmed_view(std::string_view text) {
    const size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) {
        // Empty or nothing but blanks.
        return {};
    }
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

std::string trimmed(std::string_view text) {
    return std::string(trimmed_view(text));
}

}  // namespace orvane
