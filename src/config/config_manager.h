#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvane {

using Json = nlohmann::ordered_json;

// How a flag reads when the file may hold it loosely (hand-edited, or by an older version):
// true, a non-zero number, a non-empty text, list or object are on; false, 0, "", null are off.
bool is_truthy(const Json& value);

// A fresh deep copy of the default settings, in the order the file lists them. Every call draws a
// new six-digit `web_password`.
Json DEFAULT_CONFIG();
// Defaults of keys added after the original format. A new file lists them after the keys the
// migrations add; a file without them gets them appended.
Json LATER_DEFAULTS();
// Six random decimal digits from the system's strong generator: a new `web_password`.
std::string random_web_password();

// A settings file (or a file to import) larger than this, or nested deeper, is not one: nobody
// writes such a file by hand, and handling it would cost the program its memory or its stack.
inline constexpr size_t MAX_SETTINGS_BYTES = 4 * 1024 * 1024;
inline constexpr int MAX_SETTINGS_DEPTH = 64;

// Why saving is refused after a load that could neither read the file nor set it aside; "{}" names
// the file and the system's words.
inline constexpr const char* SAVE_BLOCKED = "设置文件无法读取，为免覆盖它而暂停保存: {}";

struct SettingsFileRead {
    enum class Outcome { ok, missing, unreadable, not_a_file, too_large, invalid_json, too_deep };
    Outcome outcome = Outcome::unreadable;
    Json value;         // the parsed JSON when ok (of any kind: the caller judges it)
    std::string error;  // the system's words and the path, when the file itself failed
};
// Reads a settings file of at most MAX_SETTINGS_BYTES and parses it; only plain files are read.
SettingsFileRead read_settings_file(const std::string& path);
// Whether arrays and objects nest deeper than `limit` anywhere in the text (strings are skipped).
bool json_nests_deeper_than(std::string_view text, int limit);

// The one settings store of the program: "server_config.json" held in memory as one JSON object.
// Every operation takes the store's lock for its own duration; readers get copies.
class ConfigManager {
public:
    explicit ConfigManager(std::string path);

    void load();
    // Writes the whole object; on failure prints "保存配置失败: {}" and keeps memory as it is.
    // The file is replaced only once the new text is wholly on the disk.
    bool save();
    // While the file of the last load could not be read, or could not be set aside before the
    // defaults replace it, every save is refused so that the user's file survives; this names the
    // file and why. Empty when saving is allowed; a later load that succeeds allows it again.
    std::string save_blocked_by() const;
    // The text after "保存配置失败: " of the last save; empty when it succeeded.
    std::string last_save_error() const;

    Json get(const std::string& key, const Json& fallback = nullptr) const;
    // Item read: the caller asserts the key is there (throws std::out_of_range otherwise).
    Json at(const std::string& key) const;
    bool contains(const std::string& key) const;
    void set(const std::string& key, Json value, bool autosave = false);
    // Top-level members only, no deep merge; does not save.
    void update(const Json& values);
    Json setdefault(const std::string& key, Json fallback);
    Json snapshot() const;

    // Runs `edit` on the live settings under the lock, for in-place changes of nested values.
    // `edit` must not call back into the store.
    void edit(const std::function<void(Json& data)>& edit);

    Json get_theme() const;
    void save_theme(const Json& theme);

    // The import of a whole file: its top-level members replace the stored ones, then the import's
    // migrations run (theme, monitored servers, auto check). Whether the list of monitored servers
    // is rebuilt from the older single-server keys is judged by the imported file itself, not by
    // the file of the last load. Does not save.
    void merge_imported(const Json& imported);

    // Run by every load; the settings import runs some again after merging a file.
    void _migrate_legacy();
    void _migrate_monitored_servers();
    void _migrate_auto_check();
    void _migrate_cloud_provider();

    const std::string& path() const { return path_; }

private:
    enum class FileRead { missing, parsed, unusable, unreadable };
    FileRead _read_file(Json& parsed, std::string& problem) const;
    // Empty when the file was set aside, else why not.
    std::string _set_aside_unusable_file() const;
    bool _save_locked();
    void _migrate_legacy_locked();
    void _migrate_monitored_servers_locked();
    void _migrate_auto_check_locked();
    void _migrate_cloud_provider_locked();

    std::string path_;
    mutable std::mutex mutex_;
    Json data_ = Json::object();
    // Whether the file of the last load had `monitored_servers` (presumed yes until a read says no).
    bool _file_had_monitored_servers = true;
    std::string save_blocked_by_;
    std::string last_save_error_;
};

}  // namespace orvane
