#pragma once

#include <optional>

#include "config/config_manager.h"

namespace orvane {

// A whole number as the settings file stores it: any JSON number, a decimal cut to its whole part
// and one beyond the range of long long taken as its nearest end. None for anything else (text,
// null, a flag), so a caller can fall back to its default.
std::optional<long long> whole_number_setting(const Json& value);

// The setting within [low, high]; `fallback` when it is no number at all.
long long bounded_setting(const Json& value, long long low, long long high, long long fallback);
// The whole number when it lies within [low, high]; none otherwise.
std::optional<long long> number_in_range(const Json& value, long long low, long long high);

// What a port and a number of players may be wherever the program shows or uses one; settings and
// the server's answers hold whatever was typed or sent (-1, 2^64-1).
inline constexpr long long LOWEST_PORT = 1;
inline constexpr long long HIGHEST_PORT = 65535;
inline constexpr long long MOST_PLAYERS = 9999;

}  // namespace orvane
