#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/config_manager.h"
#include "core/events.h"

namespace orvane {

// The section of the server's Game.ini that carries the player limit.
inline constexpr const char* GAME_SESSION_HEADER = "[/Script/Engine.GameSession]";

// <server folder>/FactoryGame/Saved/Config/<platform folder>/Game.ini; empty without an install root.
std::string game_ini_path(const std::string& install_root);

// Null when `bytes` is valid UTF-8, else where and why not, worded as common decoders word it.
std::optional<std::string> utf8_error(std::string_view bytes);

// Game.ini text (valid UTF-8) -> the text to write: every GameSession section, up to the next "["
// or the end, replaced by header + MaxPlayers, or the section appended after a line break when
// there is none; every line break of the result is CR LF.
std::string with_game_session_section(std::string_view ini_text, const std::string& max_players);

// Writes `max_players` into Game.ini and logs the outcome on the bus. Does nothing, and says
// nothing, while `install_path` is empty. A file that is not UTF-8 is left as it is.
void sync_game_ini(const ConfigManager& config, EventBus& bus);

}  // namespace orvane
