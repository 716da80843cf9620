/*
 * Takes both kinds of figures straight from Windows calls, fresh each time, and returns nothing
 * when a call fails.
 */
#include "system_metrics.h"

#include <windows.h>

namespace orvane::platform {
namespace {

std::uint64_t ticks(const FILETIME& time) {
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967301.
    return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::optional<CpuTimes> read_cpu_times() {
    FILETIME idle{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetSystemTimes(&idle, &kernel, &user)) {
        return std::nullopt;
    }
    // Kernel time includes the idle time.
    return CpuTimes{ticks(idle), ticks(kernel) + ticks(user)};
}

std::optional<double> memory_in_use_percent() {
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
    status.dwLength = sizeof(status);
    if (!::GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) {
        return std::nullopt;
    }
    // Subtracted as integers, then divided as doubles, so fractions of a percent survive.
    return double(status.ullTotalPhys - status.ullAvailPhys) * 100.0 / double(status.ullTotalPhys);
}

std::optional<std::uint64_t> memory_available_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!::GlobalMemoryStatusEx(&status)) {
        return std::nullopt;
    }
    return std::uint64_t(status.ullAvailPhys);
}

}  // namespace orvane::platform
