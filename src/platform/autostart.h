#pragma once

#include <string>

namespace orvane::platform {

// Programs the system starts when the user logs on. Windows: string values under
// HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run. Linux: XDG autostart entries
// <name>.desktop in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart).
//
// `command` is a command line as Windows stores it: words separated by blanks, a word that holds
// blanks enclosed in double quotes. Linux rewrites it with the Desktop Entry quoting rules.
// Both changing calls return an empty text on success, else the system's error text.

bool autostart_entry_exists(const std::string& name);
// Creates or replaces the entry.
std::string set_autostart_entry(const std::string& name, const std::string& command);
// An entry that is not there is already removed: success.
std::string remove_autostart_entry(const std::string& name);

}  // namespace orvane::platform
