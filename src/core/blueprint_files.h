#pragma once

#include <QDateTime>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The blueprint folder and its files, shared by the window's blueprint page and the web console.
// Every file name that comes from a user or a browser passes through blueprint_file_name(), so
// that no operation here ever reaches outside the folder.
namespace orvane::blueprints {

// What the folder lookup goes by; the first that applies wins.
struct FolderChoice {
    std::string configured;  // `blueprint_path`: used when it names an existing folder
    std::string entry;       // the window's folder field, trimmed by the lookup; used as typed
    // `<SaveGames>/blueprints`; empty: the game's own save folder of this user
    std::string blueprints_root;
    std::string session;  // the session being played (its subfolder is preferred)
};

// The game's own blueprint folder of this user, or empty when its base folder is unknown.
std::string default_blueprints_root();

// The folder to list and change, or empty when none can be found. The server keeps one subfolder
// per session: the session's when it exists, else the only one, else the root itself (created
// when missing).
std::string blueprint_dir(const FolderChoice& choice);

// The last path component of `text` (either slash counts), trimmed; empty when nothing usable
// remains ("", ".", "..").
std::string blueprint_file_name(std::string_view text);

// The file name of a list line or of a selection: the text up to its first two blanks.
std::string name_from_list_line(std::string_view selected);

// Whether a browser may upload it: ".sbp" or ".sbpcfg", in any letter case.
bool is_blueprint_file_name(std::string_view name);

struct BlueprintFile {
    std::string name;
    std::uint64_t bytes = 0;
    QDateTime modified;  // local time
};

// Regular files directly in the folder (any extension), sorted by name in plain byte order.
// Empty when the folder cannot be read.
std::vector<BlueprintFile> list_blueprints(const std::string& folder);

// "bp.sbp  (3.5 KB)  [2024-05-01 18:30:00]"
std::string list_line(const BlueprintFile& file);

// The path of an existing regular file of that name in the folder, or none.
std::optional<std::string> existing_file(const std::string& folder, std::string_view name);

struct AddResult {
    bool ok = false;
    std::string saved_as;  // the name the file got in the folder
    std::string error;     // the system's words, when not ok
};

// The name a new file gets: `name` when free, else its stem, "_", the time as YYYYMMDD_HHMMSS and
// the extension; a further number when that too is taken.
std::string free_name(const std::string& folder, const std::string& name, const QDateTime& now);

// Adds a file of that name (already reduced by blueprint_file_name) holding `content`; never
// replaces a file. A failed write leaves nothing behind.
AddResult add_blueprint(const std::string& folder, const std::string& name, std::string_view content,
                        const QDateTime& now);
// Copies `source` in under its own name, keeping its modification time; never replaces a file.
AddResult copy_blueprint(const std::string& folder, const std::string& source, const QDateTime& now);

enum class DeleteOutcome { deleted, not_found, failed };
struct DeleteResult {
    DeleteOutcome outcome = DeleteOutcome::failed;
    std::string name;   // the file name that counted
    std::string error;  // the system's words, when failed
};
// Deletes the one regular file of that name; of `name` only its last component counts.
DeleteResult delete_blueprint(const std::string& folder, std::string_view name);

}  // namespace orvane::blueprints
