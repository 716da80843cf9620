/*
 * Turns the platform's running processor time counters into a busy percentage by comparing each
 * reading with the one kept from the call before.
 */
#include "core/machine_load.h"

#include <algorithm>

namespace orvane {

std::optional<double> MachineLoad::sample_cpu() {
    const auto now = platform::read_cpu_times();
    if (!now) {
        return std::nullopt;
    }
    const auto before = previous_;
    previous_ = now;
    // Equal totals would divide by zero below.
    if (!before || now->total <= before->total) {
        return 0.0;
    }
    const double total = double(now->total - before->total);
    const double idle = double(now->idle >= before->idle ? now->idle - before->idle : 0);
    return std::clamp((total - idle) * 100.0 / total, 0.0, 100.0);
}

}  // namespace orvane
