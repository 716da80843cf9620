#pragma once

namespace orvane {

// True when this process may run: the first manager (window or headless), or the lock service is
// unavailable.
bool ensure_single_instance();

}  // namespace orvane
