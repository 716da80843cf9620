#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvane::tools {

// A branch that asks for a password (-betapassword).
struct PrivateBranch {
    std::string build;
    std::string password;
};

// What Steam offers and a scripted failure of +app_update, read from ORVANE_FAKE_STEAMCMD_SCRIPT or
// fake-steamcmd.json beside the executable.
struct SteamScript {
    std::map<std::string, std::string> builds;  // the newest build by branch, over the defaults
    std::map<std::string, PrivateBranch> private_branches;
    bool app_info_silent = false;  // +app_info_print prints nothing, as SteamCMD sometimes does
    int exit_code = 0;             // non-zero: fail with this code, installing nothing
    std::string message;
    double delay_seconds = 0;  // before each progress line
    int progress_lines = 0;    // progress lines printed before a failure
    int fail_times = -1;       // fail only the first N runs (counted in <script>.runs); < 0 for always
    std::filesystem::path path;
};

// Nothing when there is no script; a script that cannot be read is reported on standard error and ignored.
std::optional<SteamScript> load_steam_script(const std::filesystem::path& beside_executable);

// Counts this run; true when the scripted failure applies to it.
bool failure_applies(const SteamScript& script);

}  // namespace orvane::tools
