/*
 * Tests the effective user id, so a set-user-id root start counts too.
 */
#include "superuser.h"

#include <unistd.h>

namespace orvane::platform {

bool running_as_superuser() {
    return ::geteuid() == 0;
}

}  // namespace orvane::platform
