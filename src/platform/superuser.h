#pragma once

namespace orvane::platform {

// Whether this process runs as the system's all-powerful account (Linux: effective user id 0).
// Windows: never; an administrator keeps their own profile, and the game runs there as it does
// for anyone.
bool running_as_superuser();

}  // namespace orvane::platform
