#pragma once

#include <array>
#include <string>

#include "config/config_manager.h"
#include "core/events.h"

namespace orvane {

// The autostart entries that concern the program, in the order they are looked for: its own,
// then the one its installer makes when the operator chooses autostart there.
inline constexpr const char* AUTOSTART_OWN_NAME = "ZuvuzudivoveRevori";
inline constexpr const char* AUTOSTART_INSTALLER_NAME = "Orvane";
inline constexpr std::array<const char*, 2> AUTOSTART_VALUE_NAMES = {AUTOSTART_OWN_NAME,
                                                                     AUTOSTART_INSTALLER_NAME};

// "<executable> <argv0 made absolute>", each part in double quotes when it holds a blank.
std::string autostart_command(const std::string& executable_path, const std::string& argv0);

// Makes the entries match `auto_start`: on sets the own entry to `command` and removes the
// installer's, so the program never starts twice at logon; off removes both. A failure is logged
// on the bus and ends the attempt.
void set_auto_start(const ConfigManager& config, const std::string& command, EventBus& bus);

// An entry made outside the program (its installer) counts as the setting being on: turns
// `auto_start` on in memory when either entry exists. Returns the resulting setting.
bool sync_autostart_state(ConfigManager& config);

}  // namespace orvane
