/*
 * Anything but already_running from the named lock counts as permission to run.
 */
#include "app/single_instance_guard.h"

#include "platform/single_instance.h"

namespace orvane {

bool ensure_single_instance() {
    return platform::acquire_instance_lock("Orvane_SingleInstance_Mutex_v1") !=
           platform::InstanceLock::already_running;
}

}  // namespace orvane
