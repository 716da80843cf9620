#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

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

// The one settings store of the program: "server_config.json" held in memory as one JSON object.
// Every operation takes the store's lock for its own duration; readers get copies.
class ConfigManager {
public:
    explicit ConfigManager(std::string path);

    void load();
    // Writes the whole object; on failure prints "保存配置失败: {}" and keeps memory as it is.
    bool save();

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

    // Run by every load; the settings import runs some again after merging a file.
    void _migrate_legacy();
    void _migrate_monitored_servers();
    void _migrate_auto_check();
    void _migrate_cloud_provider();

    const std::string& path() const { return path_; }

private:
    enum class FileRead { missing, parsed, unusable };
    FileRead _read_file(Json& parsed) const;
    bool _set_aside_unusable_file() const;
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
};

}  // namespace orvane
