#include "system_metrics.h"

#include <fstream>
#include <sstream>
#include <string>

namespace orvane::platform {

std::optional<CpuTimes> read_cpu_times() {
    std::ifstream stat("/proc/stat");
    std::string label;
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
    times.idle = values[3] + values[4];
    for (const std::uint64_t value : values) {
        times.total += value;
    }
    return times;
}

std::optional<double> memory_in_use_percent() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    double total = 0;
    double available = -1;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string name;
        double kib = 0;
        fields >> name >> kib;
        if (name == "MemTotal:") {
            total = kib;
        } else if (name == "MemAvailable:") {
            available = kib;
        }
    }
    if (total <= 0 || available < 0) {
        return std::nullopt;
    }
    return (total - available) * 100.0 / total;
}

}  // namespace orvane::platform
