#pragma once

#include <filesystem>
#include <string>

namespace orvane::tools {

// Lays out <dir> as SteamCMD leaves a Linux dedicated server: FactoryServer.sh, the Shipping binary (a copy
// of this program), a default Game.ini (kept if present) and steamapps/appmanifest_1690800.acf naming the
// branch and the build (the branch's own default when `build` is empty). Returns the process exit code.
int run_install(const std::filesystem::path& dir, const std::string& branch, const std::string& build = {});

}  // namespace orvane::tools
