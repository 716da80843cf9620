#pragma once

namespace orvane::platform {

// Run in a freshly started child before it executes its program, so that it outlives the manager:
// its own session (a Ctrl-C in the manager's terminal does not reach it), and writes to an output
// pipe whose reader is gone fail quietly instead of killing it. Does nothing where not needed.
void detach_child_from_manager();

}  // namespace orvane::platform
