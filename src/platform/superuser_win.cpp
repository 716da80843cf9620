/*
 * Gives a constant answer without looking at the process's rights.
 */
#include "superuser.h"

namespace orvane::platform {

bool running_as_superuser() {
    return false;
}

}  // namespace orvane::platform
