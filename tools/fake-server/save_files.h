#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orvane::tools {

// A name SaveGame may turn into <save dir>/<name>.sav: no folders, no way out of the save folder.
bool is_acceptable_save_name(const std::string& name);

// Writes a small stand-in .sav whose header remembers the session and play time for EnumerateSessions.
bool write_save(const std::filesystem::path& save_dir, const std::string& save_name,
                const std::string& session, long play_seconds, std::string& error);

// Whether bytes look like a save this simulator wrote (what its uploads must be).
bool looks_like_save(const std::string& content);
// Writes uploaded bytes as <save_dir>/<save_name>.sav.
bool store_save(const std::filesystem::path& save_dir, const std::string& save_name,
                const std::string& content, std::string& error);
// The session a save belongs to; nothing when there is no such save.
std::optional<std::string> session_of_save(const std::filesystem::path& save_dir,
                                           const std::string& save_name);
// How many files were removed.
int remove_save(const std::filesystem::path& save_dir, const std::string& save_name);
int remove_session_saves(const std::filesystem::path& save_dir, const std::string& session);

// The `data` of an EnumerateSessions answer, built from the .sav files in the save folder; the running
// session is always listed, and currentSessionIndex points at it.
nlohmann::ordered_json enumerate_sessions(const std::filesystem::path& save_dir,
                                          const std::string& current_session);

}  // namespace orvane::tools
