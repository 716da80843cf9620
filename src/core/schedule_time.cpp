/*
 * Turns a schedule text into an hour and a minute by checking its shape, then its digits, then its
 * range; a stored JSON value takes the same path once it is known to be text.
 */
#include "core/schedule_time.h"

namespace orvane {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<TimeOfDay> parse_schedule_time(std::string_view text) {
    const size_t colon = text.find(':');
    // Exactly two characters must follow the colon: "9:05" has its colon at 1 and size 4 and
    // passes, while "9:5" has size 3 and fails.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
        return std::nullopt;
    }
    for (size_t at = 0; at < text.size(); ++at) {
        if (at != colon && !is_digit(text[at])) {
            return std::nullopt;
        }
    }
    const int hour = colon == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
    if (hour > 23 || minute > 59) {
        return std::nullopt;
    }
    return TimeOfDay{hour, minute};
}

std::optional<TimeOfDay> parse_schedule_time(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return parse_schedule_time(std::string_view(value.get_ref<const std::string&>()));
}

}  // namespace orvane
