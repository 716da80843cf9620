/*
 * Turns SteamCMD-style arguments into a SteamRequest. The words are first grouped into commands,
 * then each command in turn writes its part of the request, so a later value replaces an earlier
 * one. Commands that are not recognised are collected by name rather than rejected.
 */
#include "command_line.h"

namespace orvane::tools {

namespace {

struct Command {
    std::string name;
    std::vector<std::string> args;
};

// Each `+name` starts a command; the words up to the next `+` are its arguments.
std::vector<Command> split_commands(const std::vector<std::string>& args) {
    std::vector<Command> commands;
    for (const std::string& arg : args) {
        // Words before the first command have no owner and are dropped.
        if (!arg.empty() && arg.front() == '+') {
            commands.push_back({arg.substr(1), {}});
        } else if (!commands.empty()) {
            commands.back().args.push_back(arg);
        }
    }
    return commands;
}

void read_app_update(const std::vector<std::string>& args, SteamRequest& request) {
    // Set even without an argument, so the caller still sees that an update was asked for.
    request.app_id = args.empty() ? std::string() : args.front();
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-beta" && i + 1 < args.size()) {
            // Advancing i consumes the value, so in "-beta validate" the branch is "validate" and
            // no validation is requested. A trailing "-beta" is ignored.
            request.branch = args[++i];
        } else if (args[i] == "-betapassword" && i + 1 < args.size()) {
            request.beta_password = args[++i];
        } else if (args[i] == "validate") {
            request.validate = true;
        }
    }
}

}  // namespace

SteamRequest parse_steam_command_line(const std::vector<std::string>& args) {
    SteamRequest request;
    for (const Command& command : split_commands(args)) {
        if (command.name == "login") {
            request.login = command.args.empty() ? std::string() : command.args.front();
        } else if (command.name == "force_install_dir" && !command.args.empty()) {
            request.install_dir = command.args.front();
        } else if (command.name == "app_update") {
            read_app_update(command.args, request);
        } else if (command.name == "app_info_update") {
            request.app_info_update = true;
        } else if (command.name == "app_info_print" && !command.args.empty()) {
            request.app_info_print = command.args.front();
        } else if (command.name != "quit") {
            // Also receives force_install_dir and app_info_print when their argument is absent.
            request.unknown_commands.push_back(command.name);
        }
    }
    return request;
}

}  // namespace orvane::tools
