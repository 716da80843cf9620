#pragma once

#include <string>

namespace orvane::platform {

enum class InstanceLock {
    first,            // this process holds the lock now
    already_running,  // another process holds it
    unavailable,      // the lock service failed; callers treat this as a first instance
};

// Takes the machine-wide lock of that name. A lock that was taken is held until the process
// ends; the operating system releases it at exit.
InstanceLock acquire_instance_lock(const std::string& name);

}  // namespace orvane::platform
