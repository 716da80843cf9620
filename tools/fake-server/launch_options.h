#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::tools {

// The options the real server takes, plus the simulator's own --sim-* ones.
struct LaunchOptions {
    int port = 7777;
    int reliable_port = 8888;
    std::optional<int> max_players;  // from -ini:Game:[/Script/Engine.GameSession]:MaxPlayers=N
    std::string multihome = "127.0.0.1";
    bool log = false;
    bool unattended = false;
    bool disable_seasonal_events = false;

    std::optional<std::string> sim_script;
    std::optional<double> sim_exit_after;
    int sim_exit_code = 0;
};

// Unreal matches option names without regard to case and ignores what it does not know; so do we.
LaunchOptions parse_launch_options(const std::vector<std::string>& args);

// MaxPlayers from the [/Script/Engine.GameSession] section of a Game.ini text.
std::optional<int> max_players_from_game_ini(const std::string& text);

}  // namespace orvane::tools
