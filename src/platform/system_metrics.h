#pragma once

#include <cstdint>
#include <optional>

namespace orvane::platform {

// Processor time of the whole machine since boot, all processors together.
struct CpuTimes {
    std::uint64_t idle = 0;
    std::uint64_t total = 0;
};

// Linux: /proc/stat; Windows: GetSystemTimes. Nothing when the system does not tell.
std::optional<CpuTimes> read_cpu_times();

// Share of the machine's physical memory in use, in percent. Linux: /proc/meminfo; Windows:
// GlobalMemoryStatusEx.
std::optional<double> memory_in_use_percent();

// Physical memory still available to programs, in bytes (Linux: MemAvailable; Windows: the
// available physical memory).
std::optional<std::uint64_t> memory_available_bytes();

}  // namespace orvane::platform
