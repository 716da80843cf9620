#pragma once

#include <string>

#include "config/config_manager.h"

namespace orvane {

// Whether the settings read from a file hold a web password (a text that is not blank). Asked of
// the file as it lies, before the store merges in its defaults, which draw a password nobody has
// seen.
bool holds_web_password(const Json& settings);
bool settings_file_holds_web_password(const std::string& path);

// Without a window the web console is the only way in, and without a password no phone gets in:
// a blank one is replaced by a new one, stored. A password nobody has seen (that new one, or one
// the defaults drew because the file held none) is shown once, on standard output only: never in
// the operation log or the console's log.
void settle_web_password(ConfigManager& config, bool file_held_one);

}  // namespace orvane
