#pragma once

#include <string>

namespace orvane::platform {

// The game's own save folder for this user (Windows: under LOCALAPPDATA; Linux: under ~/.config/Epic).
// A relative path when the base folder is unknown.
std::string default_save_games_dir();

// Where settings live when the program's own folder cannot be written.
std::string fallback_data_dir();

}  // namespace orvane::platform
