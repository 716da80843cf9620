#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::tools {

// What a SteamCMD command line (`+command arg ...`, in any order) asks for.
struct SteamRequest {
    std::optional<std::string> login;  // user name; "anonymous" for the dedicated server
    std::optional<std::string> install_dir;
    std::optional<std::string> app_id;  // set when +app_update was given
    std::string branch = "public";      // -beta; public when left out
    std::string beta_password;          // -betapassword
    bool validate = false;
    std::optional<std::string> app_info_print;  // the app id of +app_info_print
    bool app_info_update = false;
    std::vector<std::string> unknown_commands;
};

SteamRequest parse_steam_command_line(const std::vector<std::string>& args);

}  // namespace orvane::tools
