#pragma once

#include <string>

namespace orvane::platform {

// The game's own save folder for this user (Windows: under LOCALAPPDATA; Linux: under ~/.config/Epic).
// A relative path when the base folder is unknown.
std::string default_save_games_dir();

// Where settings live when the program's own folder cannot be written.
std::string fallback_data_dir();

// The user's folder for files that may be lost: $XDG_CACHE_HOME, else ~/.cache (Windows:
// LOCALAPPDATA). Empty when the user's home is unknown.
std::string user_cache_dir();

}  // namespace orvane::platform
