/*
 * Parses the kernel's text files under /proc anew at each call and keeps nothing in between. The
 * processor times are running sums, so a load figure takes the difference of two readings.
 */
#include "system_metrics.h"

#include <fstream>
#include <sstream>
#include <string>

namespace orvane::platform {

std::optional<CpuTimes> read_cpu_times() {
    std::ifstream stat("/proc/stat");
    std::string label;
    // The first line, labelled "cpu", sums all processors; "cpu0" and the like follow it.
    if (!(stat >> label) || label != "cpu") {
        return std::nullopt;
    }
    // user nice system idle iowait irq softirq steal; guest time is already in user and nice.
    std::uint64_t values[8] = {};
    for (std::uint64_t& value : values) {
        if (!(stat >> value)) {
            return std::nullopt;
        }
    }
    CpuTimes times;
    // Waiting for input or output counts as idle, and both values are also part of the total
    // below.
    times.idle = values[3] + values[4];
    for (const std::uint64_t value : values) {
        times.total += value;
    }
    return times;
}

namespace {

struct MemInfo {
    double total_kib = 0;
    // -1 tells a missing line from a true 0, which is a valid amount.
    double available_kib = -1;
};

MemInfo read_meminfo() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    MemInfo info;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string name;
        double kib = 0;
        fields >> name >> kib;
        if (name == "MemTotal:") {
            info.total_kib = kib;
        } else if (name == "MemAvailable:") {
            info.available_kib = kib;
        }
    }
    return info;
}

}  // namespace

std::optional<double> memory_in_use_percent() {
    const MemInfo info = read_meminfo();
    // A missing total would mean dividing by 0. With 16000 KiB in total and 4000 available the
    // result is 75.
    if (info.total_kib <= 0 || info.available_kib < 0) {
        return std::nullopt;
    }
    return (info.total_kib - info.available_kib) * 100.0 / info.total_kib;
}

std::optional<std::uint64_t> memory_available_bytes() {
    const MemInfo info = read_meminfo();
    if (info.available_kib < 0) {
        return std::nullopt;
    }
    return std::uint64_t(info.available_kib) * 1024;
}

}  // namespace orvane::platform
