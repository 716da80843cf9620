/*
 * Reads a JSON script into a SteamScript and decides, run by run, whether its scripted failure
 * takes effect. The loaded script keeps its own path, from which failure_applies names a counter
 * file, so the count carries over between processes. A call that reaches the counter advances it,
 * so call it once per run.
 */
#include "steamcmd_script.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace orvane::tools {

namespace fs = std::filesystem;

std::optional<SteamScript> load_steam_script(const fs::path& beside_executable) {
    fs::path path = beside_executable;
    // An empty variable counts as unset; a set one replaces the default path, with no fallback if
    // it won't open.
    if (const char* env = std::getenv("ORVANE_FAKE_STEAMCMD_SCRIPT"); env != nullptr && *env != '\0') {
        path = env;
    }
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    try {
        std::stringstream text;
        text << in.rdbuf();
        const nlohmann::json doc = nlohmann::json::parse(text.str());
        SteamScript script;
        // Absent keys take defaults, but a wrongly typed value throws, dropping the whole script.
        script.exit_code = doc.value("exit_code", 0);
        script.message = doc.value("message", std::string());
        script.delay_seconds = doc.value("delay_seconds", 0.0);
        script.progress_lines = doc.value("progress_lines", 0);
        script.fail_times = doc.value("fail_times", -1);
        script.app_info_silent = doc.value("app_info_silent", false);
        if (const auto builds = doc.find("builds"); builds != doc.end() && builds->is_object()) {
            for (const auto& [branch, build] : builds->items()) {
                script.builds[branch] = build.get<std::string>();
            }
        }
        if (const auto branches = doc.find("private_branches");
            branches != doc.end() && branches->is_object()) {
            for (const auto& [branch, entry] : branches->items()) {
                script.private_branches[branch] = {entry.value("build", std::string()),
                                                   entry.value("password", std::string())};
            }
        }
        script.path = path;
        return script;
    } catch (const std::exception& e) {
        std::cerr << "fake-steamcmd: ignoring " << path << ": " << e.what() << '\n';
        return std::nullopt;
    }
}

bool failure_applies(const SteamScript& script) {
    if (script.exit_code == 0) {
        return false;
    }
    if (script.fail_times < 0) {
        return true;
    }
    const fs::path counter = script.path.string() + ".runs";
    int runs = 0;
    // A missing or non-numeric counter reads as 0.
    std::ifstream(counter) >> runs;
    std::ofstream(counter, std::ios::trunc) << runs + 1 << '\n';
    // Compares the count before this run: with fail_times 2, counts 0 and 1 fail, and 2 returns
    // false.
    return runs < script.fail_times;
}

}  // namespace orvane::tools
