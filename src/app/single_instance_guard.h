#pragma once

namespace orvane {

// True when this process may run: the first manager, or the lock service is unavailable.
bool ensure_single_instance();

// What a second manager shows before it exits: one box in the system language.
void show_already_running();

}  // namespace orvane
