/*
 * Reads whole numbers from JSON settings: whole_number_setting does the conversion, and the two
 * range functions differ only in clamping an outlier or refusing it.
 */
#include "core/setting_numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane {

std::optional<long long> whole_number_setting(const Json& value) {
    constexpr long long most = std::numeric_limits<long long>::max();
    constexpr long long least = std::numeric_limits<long long>::min();
    // Tested first because is_number_integer accepts unsigned numbers too, and reading 2^64-1 as
    // long long would give -1.
    if (value.is_number_unsigned()) {
        const auto number = value.get<unsigned long long>();
        return number > static_cast<unsigned long long>(most) ? most : static_cast<long long>(number);
    }
    if (value.is_number_integer()) {
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isnan(number)) {
            return std::nullopt;
        }
        // The limit lies just below 2^63 (about 9.22e18), as casting a double beyond long long is
        // undefined.
        if (number >= 9.2e18) {
            return most;
        }
        if (number <= -9.2e18) {
            return least;
        }
        return static_cast<long long>(std::trunc(number));
    }
    return std::nullopt;
}

long long bounded_setting(const Json& value, long long low, long long high, long long fallback) {
    const std::optional<long long> number = whole_number_setting(value);
    // Needs low <= high; 70000 within 1 to 65535 gives 65535.
    return number ? std::clamp(*number, low, high) : fallback;
}

std::optional<long long> number_in_range(const Json& value, long long low, long long high) {
    const std::optional<long long> number = whole_number_setting(value);
    return number && *number >= low && *number <= high ? number : std::nullopt;
}

}  // namespace orvane
