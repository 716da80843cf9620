#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace orvane::tools {

// A name SaveGame may turn into <save dir>/<name>.sav: no folders, no way out of the save folder.
bool is_acceptable_save_name(const std::string& name);

// Writes a small stand-in .sav whose header remembers the session and play time for EnumerateSessions.
bool write_save(const std::filesystem::path& save_dir, const std::string& save_name,
                const std::string& session, long play_seconds, std::string& error);

// The `data` of an EnumerateSessions answer, built from the .sav files in the save folder; the running
// session is always listed, and currentSessionIndex points at it.
nlohmann::ordered_json enumerate_sessions(const std::filesystem::path& save_dir,
                                          const std::string& current_session);

}  // namespace orvane::tools
