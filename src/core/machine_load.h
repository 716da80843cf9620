#pragma once

#include <optional>

#include "platform/system_metrics.h"

namespace orvane {

// Processor utilisation of the whole machine between two samples, and memory in use.
class MachineLoad {
public:
    // Percent busy since the previous call (the first call only sets the starting point and
    // gives 0); nothing when the system does not tell.
    std::optional<double> sample_cpu();
    std::optional<double> sample_memory() const { return platform::memory_in_use_percent(); }

private:
    std::optional<platform::CpuTimes> previous_;
};

}  // namespace orvane
