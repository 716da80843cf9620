#include "child_process.h"

namespace orvane::platform {

// A Windows child keeps running when the manager ends; nothing to prepare.
void detach_child_from_manager() {}

}  // namespace orvane::platform
