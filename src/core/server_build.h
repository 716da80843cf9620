#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// A build of the dedicated server on a Steam branch.
struct ServerBuild {
    std::string build_id;
    std::string branch;  // "public" when the manifest names none
};

// SteamCMD's record of the installed server (steamapps/appmanifest_1690800.acf in the server
// folder): its build and branch. Nothing when there is none or it names no build.
std::optional<ServerBuild> read_installed_build(const std::string& server_dir);
std::optional<ServerBuild> installed_build_from_manifest(std::string_view manifest);

// The build Steam offers on `branch`, from the output of
// `+app_info_update 1 +app_info_print 1690800`. Nothing when the output holds no such branch (a
// SteamCMD that printed nothing, a private branch that hides its build).
std::optional<std::string> offered_build(std::string_view app_info_output, const std::string& branch);

}  // namespace orvane
