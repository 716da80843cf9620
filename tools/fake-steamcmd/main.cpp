// fake-steamcmd: a stand-in for SteamCMD's steamcmd.sh that "installs" app 1690800 by running
// `factory-server-sim --install <dir> --branch <branch> --build <id>` and tells the app's builds
// through +app_info_print. It never reads standard input.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "steamcmd_script.h"

// Handed to the simulator process so that it inherits this environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvane::tools::SteamRequest;
using orvane::tools::SteamScript;

constexpr const char* kAppId = "1690800";
// Must equal the "size" printed in print_app_info, so that progress lines and app information
// agree on the download.
constexpr long long kDownloadBytes = 4303569976LL;

// The reader is a pipe: each line leaves at once, and a vanished reader must not kill us.
void say(const std::string& text) {
    std::string line = text + '\n';
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        // A pipe may take only part of the line, so the loop continues from where the last write
        // stopped. An interrupted write is retried; any other failure drops the rest of the line.
        // Because main ignores SIGPIPE, a closed reader shows up here as an error return.
        const ssize_t n = ::write(STDOUT_FILENO, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        left -= size_t(n);
    }
}

// Resolves the running executable itself, so the result does not depend on the working directory
// or on how the program was called. The working directory is only the fallback. Both the simulator
// and fake-steamcmd.json are looked up here.
fs::path self_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : exe.parent_path();
}

fs::path simulator() {
    // An empty variable counts as unset, so the simulator beside this program is used.
    if (const char* env = std::getenv("ORVANE_FAKE_SERVER_BIN"); env != nullptr && *env != '\0') {
        return env;
    }
    return self_dir() / "factory-server-sim";
}

void pause_for(double seconds) {
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

void progress(const char* state, const char* what, double fraction, double delay) {
    pause_for(delay);
    const long long done = (long long)(double(kDownloadBytes) * fraction);
    char line[160];
    std::snprintf(line, sizeof line, " Update state (%s) %s, progress: %.2f (%lld / %lld)", state, what,
                  fraction * 100.0, done, kDownloadBytes);
    say(line);
}

// The newest build of each branch Steam offers: the simulator's own, or the script's.
std::map<std::string, std::string> newest_builds(const std::optional<SteamScript>& script) {
    std::map<std::string, std::string> builds = {{"public", "15684116"}, {"experimental", "15751373"}};
    if (script) {
        for (const auto& [branch, build] : script->builds) {
            builds[branch] = build;
        }
        for (const auto& [branch, entry] : script->private_branches) {
            builds[branch] = entry.build;
        }
    }
    return builds;
}

// Both strings stay empty when no installation was found, which leads app_update to do a full
// download.
struct Installed {
    std::string branch;
    std::string build;
};

// The branch and build an earlier run recorded in the app manifest.
Installed installed(const fs::path& dir) {
    std::error_code ec;
    // A manifest alone is not enough: without the server binary the directory counts as not
    // installed.
    if (!fs::is_regular_file(dir / "Engine/Binaries/Linux/FactoryServer-Linux-Shipping", ec)) {
        return {};
    }
    std::ifstream in(dir / "steamapps/appmanifest_1690800.acf");
    Installed found;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        // Only lines with two words match, such as "buildid" followed by "15684116"; braces and
        // section names fail the second read and are skipped. Nesting is ignored, so if a key
        // occurs twice the last value stays.
        if (words >> std::quoted(key) >> std::quoted(value)) {
            if (key == "BetaKey") {
                found.branch = value;
            } else if (key == "buildid") {
                found.build = value;
            }
        }
    }
    return found;
}

void print_app_info(const std::optional<SteamScript>& script) {
    // Nothing at all is printed in this case, yet a run that asks only for app information still
    // exits with 0.
    if (script && script->app_info_silent) {
        return;
    }
    say("AppID : 1690800, change number : 25826155/0, last change : Tue Sep 10 15:20:41 2024");
    // The list ends with "branches" still open, as are "depots" and the app itself. The loop below
    // fills in the branches and the three closing braces at the end match these, so a change in
    // nesting must be made in both places.
    for (const char* line : {"\"1690800\"",
                             "{",
                             "\t\"common\"",
                             "\t{",
                             "\t\t\"name\"\t\t\"Satisfactory Dedicated Server\"",
                             "\t\t\"type\"\t\t\"Tool\"",
                             "\t\t\"oslist\"\t\t\"windows,linux\"",
                             "\t\t\"gameid\"\t\t\"1690800\"",
                             "\t}",
                             "\t\"config\"",
                             "\t{",
                             "\t\t\"installdir\"\t\t\"SatisfactoryDedicatedServer\"",
                             "\t}",
                             "\t\"depots\"",
                             "\t{",
                             "\t\t\"1690802\"",
                             "\t\t{",
                             "\t\t\t\"config\"",
                             "\t\t\t{",
                             "\t\t\t\t\"oslist\"\t\t\"linux\"",
                             "\t\t\t}",
                             "\t\t\t\"manifests\"",
                             "\t\t\t{",
                             "\t\t\t\t\"public\"",
                             "\t\t\t\t{",
                             "\t\t\t\t\t\"gid\"\t\t\"4130208000000000000\"",
                             "\t\t\t\t\t\"size\"\t\t\"4303569976\"",
                             "\t\t\t\t}",
                             "\t\t\t}",
                             "\t\t}",
                             "\t\t\"branches\"",
                             "\t\t{"}) {
        say(line);
    }
    // The map is sorted by name, so "experimental" is printed before "public".
    for (const auto& [branch, build] : newest_builds(script)) {
        say("\t\t\t\"" + branch + "\"");
        say("\t\t\t{");
        say("\t\t\t\t\"buildid\"\t\t\"" + build + "\"");
        if (script && script->private_branches.count(branch)) {
            say("\t\t\t\t\"pwdrequired\"\t\t\"1\"");
        }
        say("\t\t\t\t\"timeupdated\"\t\t\"1726000000\"");
        say("\t\t\t}");
    }
    for (const char* line : {"\t\t}", "\t}", "}"}) {
        say(line);
    }
}

// Runs the simulator in install mode and waits for it. True means it exited by itself with code 0;
// a nonzero code or death by a signal is a failure.
bool run_simulator_install(const fs::path& dir, const std::string& branch, const std::string& build) {
    const std::string program = simulator().string();
    std::vector<std::string> args = {program, "--install", dir.string(), "--branch",
                                     branch,  "--build",   build};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        // These pointers refer into the strings of args, so args must not change or go away before
        // the spawn.
        argv.push_back(arg.data());
    }
    // The argument array has to end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, hence the comparison with zero. The program is
    // taken as a path; PATH is not searched.
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::cerr << "fake-steamcmd: cannot start " << program << '\n';
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Needs request.app_id to be set, which main checks. The refusals come first and return before the
// directory is touched; the result becomes the process exit code.
int app_update(const SteamRequest& request, const std::optional<SteamScript>& script) {
    const double delay = script ? script->delay_seconds : 0.0;
    if (!request.login) {
        say("ERROR! Not logged on.");
        return 5;
    }
    if (*request.app_id != kAppId) {
        say("ERROR! Failed to install app '" + *request.app_id + "' (No subscription)");
        return 8;
    }
    // Comes before the install directory is needed, so a scripted failure works without one and
    // leaves the files as they were.
    if (script && orvane::tools::failure_applies(*script)) {
        for (int i = 0; i < script->progress_lines; ++i) {
            // Spreads the lines below 20.56 percent without reaching it: three lines show 5.14,
            // 10.28 and 15.42.
            progress("0x61", "downloading", 0.2056 * (i + 1) / (script->progress_lines + 1), delay);
        }
        say(script->message.empty() ? "Error! App '1690800' state is 0x6 after update job."
                                    : script->message);
        return script->exit_code;
    }
    if (!request.install_dir) {
        say("ERROR! Failed to install app '1690800' (this stand-in needs +force_install_dir)");
        return 7;
    }

    // Only private branches compare the password; for other branches a given one has no effect.
    if (script && script->private_branches.count(request.branch) &&
        script->private_branches.at(request.branch).password != request.beta_password) {
        say("ERROR! Failed to install app '1690800' (Invalid beta password)");
        return 8;
    }
    const std::map<std::string, std::string> builds = newest_builds(script);
    const auto offered = builds.find(request.branch);
    // A branch that is not listed is not refused: it is installed as build "1".
    const std::string build = offered == builds.end() ? "1" : offered->second;
    const fs::path dir = fs::absolute(*request.install_dir);
    // Read before the simulator runs, so the comparison and the final message describe the state
    // found at the start.
    const Installed before = installed(dir);
    // Branch and build must both match, so switching branches downloads again even if the build
    // number is the same.
    const bool up_to_date = before.branch == request.branch && before.build == build;
    if (!up_to_date) {
        progress("0x3", "reconfiguring", 0.0, delay);
        for (const double fraction : {0.0, 0.2056, 0.4718, 0.7391, 1.0}) {
            progress("0x61", "downloading", fraction, delay);
        }
    }
    if (request.validate) {
        progress("0x81", "verifying update", 0.5, delay);
    }
    // Also when up to date: puts the current simulator in place, as `validate` repairs files.
    if (!run_simulator_install(dir, request.branch, build)) {
        say("Error! App '1690800' state is 0x606 after update job.");
        return 8;
    }
    say(up_to_date ? "Success! App '1690800' already up to date."
                   : "Success! App '1690800' fully installed.");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // The two pointers form a range that leaves out the program name.
    const SteamRequest request = orvane::tools::parse_steam_command_line({argv + 1, argv + argc});
    // The script is optional. Without one there are no delays or scripted failures and only the
    // built-in builds are offered.
    const std::optional<SteamScript> script =
        orvane::tools::load_steam_script(self_dir() / "fake-steamcmd.json");

    // Every start of SteamCMD checks for an update of itself first.
    say("[  0%] Checking for available update...");
    say("[----] Verifying installation...");
    say("Steam Console Client (c) Valve Corporation - version 1726088194");
    say("-- type 'quit' to exit --");
    say("Loading Steam API...OK");
    // Unknown commands are reported but do not stop the run or change its exit code.
    for (const std::string& name : request.unknown_commands) {
        say("Command not found: " + name);
    }
    if (request.login) {
        // Any other name ends the run before app information or an update is handled, and so does
        // a login without a name.
        if (*request.login != "anonymous") {
            say("Logging in user '" + *request.login + "' to Steam Public...FAILED (Invalid Password)");
            return 5;
        }
        say("Connecting anonymously to Steam Public...OK");
        say("Waiting for client config...OK");
        say("Waiting for user info...OK");
    }
    if (request.app_info_print) {
        if (!request.login) {
            say("ERROR! Not logged on.");
            return 5;
        }
        if (*request.app_info_print == kAppId) {
            print_app_info(script);
        } else {
            say("No app info for AppID " + *request.app_info_print + " found, requesting...");
        }
    }
    // App information is printed before the update whatever their order on the command line.
    // Without an update request the run ends with 0, even if the app id was unknown above.
    return request.app_id ? app_update(request, script) : 0;
}
