#pragma once

#include <optional>
#include <string_view>

#include "config/config_manager.h"

namespace orvane {

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    bool operator==(const TimeOfDay&) const = default;
};

// The one reading of a schedule time, shared by the scheduler, the save's check and the dashboard:
// "H:MM" or "HH:MM", hour 0-23, minute 00-59, nothing around it. What the window accepts is then
// exactly what the scheduler runs.
std::optional<TimeOfDay> parse_schedule_time(std::string_view text);
// A stored value: only a text can be a time.
std::optional<TimeOfDay> parse_schedule_time(const Json& value);

}  // namespace orvane
