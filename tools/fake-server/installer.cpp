/*
 * Builds a runnable server directory out of this very program: run_install reads its own
 * executable, then writes the launcher script, a copy of the binary at the path the script starts,
 * and an app manifest. The Game.ini comes last, once those three are in place. Each write reports
 * through one shared error string, and the first failure ends the install with exit code 1.
 */
#include "installer.h"

#include <iostream>

#include "files.h"

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
// Mode 0644, for files that are read but not run; kExecutable above is 0755.
constexpr fs::perms kRegular =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Like the real launcher: the binary runs as a child, not through exec, so two processes show up, and
// the script ends with the binary's status (139 after a crash).
constexpr const char* kLauncher = R"sh(#!/bin/sh
# Starts the dedicated server binary beside this script with the arguments unchanged.
UE_PROJECT_ROOT=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd -P)
"$UE_PROJECT_ROOT/Engine/Binaries/Linux/FactoryServer-Linux-Shipping" FactoryGame "$@"
exit $?
)sh";

constexpr const char* kDefaultGameIni = "[/Script/Engine.GameSession]\nMaxPlayers=4\n";

// Default build per branch. A branch other than the two known ones gets "1", so the manifest names
// a build for it too.
std::string build_id(const std::string& branch) {
    if (branch == "public") {
        return "15684116";
    }
    return branch == "experimental" ? "15751373" : "1";
}

std::string app_manifest(const std::string& branch, const std::string& build) {
    return "\"AppState\"\n{\n"
           "\t\"appid\"\t\t\"1690800\"\n"
           "\t\"name\"\t\t\"Satisfactory Dedicated Server\"\n"
           "\t\"installdir\"\t\t\"SatisfactoryDedicatedServer\"\n"
           "\t\"buildid\"\t\t\"" +
           build +
           "\"\n"
           "\t\"UserConfig\"\n\t{\n\t\t\"BetaKey\"\t\t\"" +
           branch + "\"\n\t}\n}\n";
}

}  // namespace

int run_install(const fs::path& dir, const std::string& branch, const std::string& build) {
    const auto binary = read_file(self_executable());
    if (!binary) {
        std::cerr << "factory-server-sim: cannot read its own executable\n";
        return 1;
    }
    std::string error;
    // The && chain stops at the first failed write, so error still describes that one; files
    // written before it stay on disk.
    bool ok =
        write_file_replacing(dir / "FactoryServer.sh", kLauncher, kExecutable, error) &&
        write_file_replacing(dir / "Engine/Binaries/Linux/FactoryServer-Linux-Shipping", *binary, kExecutable,
                             error) &&
        write_file_replacing(dir / "steamapps/appmanifest_1690800.acf",
                             app_manifest(branch, build.empty() ? build_id(branch) : build), kRegular, error);
    const fs::path game_ini = dir / "FactoryGame/Saved/Config/LinuxServer/Game.ini";
    std::error_code ec;
    // With ec given, exists() reports a failed lookup as false instead of throwing, and the write
    // below then decides the outcome.
    if (ok && !fs::exists(game_ini, ec)) {
        ok = write_file_replacing(game_ini, kDefaultGameIni, kRegular, error);
    }
    if (!ok) {
        std::cerr << "factory-server-sim: install failed: " << error << '\n';
        return 1;
    }
    return 0;
}

}  // namespace orvane::tools
