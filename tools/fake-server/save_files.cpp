/*
 * Keeps simulated saves as .sav files in one directory and describes them as JSON. A save is a
 * short text header, ended by a blank line, and then filler bytes. Nothing is cached: lookups and
 * listings go back to the directory and read the headers through read_save_info, which also copes
 * with files that lack the header. The session found there decides which saves are listed or
 * deleted together.
 */
#include "save_files.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

namespace orvane::tools {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// First line of a save, written by write_save and checked by both read_save_info and
// looks_like_save, so they must agree on it.
constexpr const char* kMagic = "FactoryGame save (simulated)";
constexpr int kSaveVersion = 46;
constexpr int kBuildVersion = 365306;

// What a listing needs to know of one file; save_name comes from the file name, not from the
// saveName line in the header.
struct SaveInfo {
    std::string save_name;
    std::string session;
    long play_seconds = 0;
    fs::file_time_type written;
};

// Unreal's FDateTime text: 2024.09.14-12.34.56 (UTC).
std::string unreal_date_time(fs::file_time_type when) {
    const auto system = std::chrono::file_clock::to_sys(when);
    const std::time_t t = std::chrono::system_clock::to_time_t(system);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y.%m.%d-%H.%M.%S", &tm);
    return buffer;
}

// Starts with values taken from the file name and time, then lets the header replace session and
// play time. A file that cannot be opened or has another first line keeps the name-based values.
SaveInfo read_save_info(const fs::path& file) {
    SaveInfo info;
    info.save_name = file.stem().string();
    std::error_code ec;
    info.written = fs::last_write_time(file, ec);
    // Saves we did not write (copied in by a test, say) belong to the session their name starts with.
    static const std::regex autosave("^(.*)_autosave_[0-9]+$");
    std::smatch match;
    // "Alpha_autosave_2" yields the session "Alpha"; a name without that ending is its own
    // session.
    info.session = std::regex_match(info.save_name, match, autosave) ? match[1].str() : info.save_name;

    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != kMagic) {
        return info;
    }
    // Stops at the blank line, so the binary body is never taken for keys. Unknown keys are
    // skipped.
    while (std::getline(in, line) && !line.empty()) {
        const size_t eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (key == "sessionName") {
            info.session = value;
        } else if (key == "playDurationSeconds") {
            info.play_seconds = std::atol(value.c_str());
        }
    }
    return info;
}

// The ordered JSON type keeps these keys in the order they are written here.
json save_header(const SaveInfo& info) {
    return {{"saveVersion", kSaveVersion},
            {"buildVersion", kBuildVersion},
            {"saveName", info.save_name},
            {"mapName", "Persistent_Level"},
            {"mapOptions", ""},
            {"sessionName", info.session},
            {"playDurationSeconds", info.play_seconds},
            {"saveDateTime", unreal_date_time(info.written)},
            {"isModdedSave", false},
            {"isEditedSave", false},
            {"isCreativeModeEnabled", false}};
}

}  // namespace

// Refuses names that could lead out of the save directory, as well as control characters. Two dots
// in a row are refused anywhere, so "a..b" fails too. The functions below build paths from a name
// without calling this.
bool is_acceptable_save_name(const std::string& name) {
    if (name.empty() || name == "." || name.find("..") != std::string::npos) {
        return false;
    }
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

bool write_save(const fs::path& save_dir, const std::string& save_name, const std::string& session,
                long play_seconds, std::string& error) {
    std::error_code ec;
    fs::create_directories(save_dir, ec);
    std::ofstream out(save_dir / (save_name + ".sav"), std::ios::binary | std::ios::trunc);
    // The double newline at the end makes the blank line that read_save_info stops at.
    out << kMagic << '\n'
        << "sessionName=" << session << '\n'
        << "saveName=" << save_name << '\n'
        << "playDurationSeconds=" << play_seconds << "\n\n";
    // Some body bytes, so the file is not all header.
    for (int i = 0; i < 1024; ++i) {
        out.put(char(i * 31 % 251));
    }
    // A failed open or an earlier failed write leaves the stream in a failed state, so this one
    // check covers them all, including a directory that could not be created.
    if (!out.flush()) {
        error = "cannot write into " + save_dir.string();
        return false;
    }
    return true;
}

// The newline is part of the prefix, so a longer first line that merely begins with the magic text
// does not match.
bool looks_like_save(const std::string& content) {
    return content.rfind(std::string(kMagic) + "\n", 0) == 0;
}

// Stores the content byte for byte and replaces a save of the same name. The session it later
// shows up under comes from its own header, if it has one.
bool store_save(const fs::path& save_dir, const std::string& save_name, const std::string& content,
                std::string& error) {
    std::error_code ec;
    fs::create_directories(save_dir, ec);
    std::ofstream out(save_dir / (save_name + ".sav"), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) {
        error = "cannot write into " + save_dir.string();
        return false;
    }
    return true;
}

// Gives nullopt only when there is no such regular file; a file without our header still yields a
// session from its name.
std::optional<std::string> session_of_save(const fs::path& save_dir, const std::string& save_name) {
    const fs::path file = save_dir / (save_name + ".sav");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    return read_save_info(file).session;
}

// Returns the number of files removed; a missing file and a failed removal both count as 0.
int remove_save(const fs::path& save_dir, const std::string& save_name) {
    std::error_code ec;
    return fs::remove(save_dir / (save_name + ".sav"), ec) ? 1 : 0;
}

int remove_session_saves(const fs::path& save_dir, const std::string& session) {
    int removed = 0;
    std::error_code ec;
    // Matches are collected first and deleted afterwards, because whether a running
    // directory_iterator notices removed entries is unspecified.
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(save_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".sav" && read_save_info(it->path()).session == session) {
            doomed.push_back(it->path());
        }
    }
    for (const fs::path& file : doomed) {
        removed += fs::remove(file, ec) ? 1 : 0;
    }
    return removed;
}

json enumerate_sessions(const fs::path& save_dir, const std::string& current_session) {
    std::map<std::string, std::vector<SaveInfo>> by_session;
    // Creates an empty entry, so the current session is listed even without saves or without a
    // directory.
    by_session[current_session];
    std::error_code ec;
    for (fs::directory_iterator it(save_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        if (file.extension() != ".sav" || file.stem().string().rfind("ServerSettings.", 0) == 0 ||
            !it->is_regular_file(ec)) {
            continue;
        }
        SaveInfo info = read_save_info(file);
        // The key is looked up before push_back moves info into the vector, so info.session is
        // still intact here.
        by_session[info.session].push_back(std::move(info));
    }
    json sessions = json::array();
    int current_index = 0;
    for (auto& [name, saves] : by_session) {
        // Newest save first within a session; the sessions themselves follow the map's name order.
        std::sort(saves.begin(), saves.end(),
                  [](const SaveInfo& a, const SaveInfo& b) { return a.written > b.written; });
        json headers = json::array();
        for (const SaveInfo& info : saves) {
            headers.push_back(save_header(info));
        }
        if (name == current_session) {
            // Taken before the push below, so it is the index this session is about to get: with
            // "Alpha" and "Beta" listed and "Beta" current, it is 1.
            current_index = int(sessions.size());
        }
        sessions.push_back({{"sessionName", name}, {"saveHeaders", headers}});
    }
    return {{"sessions", sessions}, {"currentSessionIndex", current_index}};
}

}  // namespace orvane::tools
