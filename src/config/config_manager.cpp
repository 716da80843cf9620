/*
 * Reads the settings file, completes it with defaults and migrations, and writes it back. The text
 * passes a size limit, a nesting check and a parse before load() sees it; the outcome decides
 * between merging, starting from defaults and refusing to save. Public methods lock mutex_ once
 * and hand over to the _locked methods, because one thread must not lock a std::mutex twice.
 * load() sets save_blocked_by_, which governs saves until the next load.
 */
#include "config/config_manager.h"

#include <QDateTime>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/safe_file.h"

namespace orvane {
namespace {

std::filesystem::path fs_path(const std::string& utf8) {
    // Going through u8string makes the path read the bytes as UTF-8; a plain std::string would be
    // taken in the ANSI code page on Windows.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string with_detail(const char* text, const std::string& detail) {
    std::string out = text;
    const size_t at = out.find("{}");
    return at == std::string::npos ? out : out.replace(at, 2, detail);
}

}  // namespace

bool is_truthy(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0;
    }
    if (value.is_string()) {
        return !value.get_ref<const std::string&>().empty();
    }
    return (value.is_array() || value.is_object()) && !value.empty();
}

// Replaces the entry at index, or appends when index is absent, negative or past the end: with two
// entries, index 1 replaces the second and index 2 adds a third. A missing key, or a value that is
// not a list, first becomes an empty list, so its old value is lost.
void put_list_entry(Json& data, const char* key, std::optional<int> index, Json entry) {
    Json& list = data[key];
    if (!list.is_array()) {
        list = Json::array();
    }
    if (index && *index >= 0 && size_t(*index) < list.size()) {
        list[size_t(*index)] = std::move(entry);
    } else {
        list.push_back(std::move(entry));
    }
}

// Scans once without recursion, so the check itself cannot run out of stack. With limit 1, the
// text [{"a":1}] reaches depth 2 at the brace and returns true there. Surplus closing brackets
// leave the depth at 0; whether the text is valid is left to the parser.
bool json_nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                // The character after a backslash is passed over, so an escaped quote does not end
                // the string.
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

SettingsFileRead read_settings_file(const std::string& path) {
    using Outcome = SettingsFileRead::Outcome;
    using Read = platform::RegularFileRead::Outcome;
    SettingsFileRead result;
    platform::RegularFileRead read = platform::read_regular_file(path, MAX_SETTINGS_BYTES);
    result.error = std::move(read.error);
    switch (read.outcome) {
        case Read::ok:
            break;
        case Read::missing:
            result.outcome = Outcome::missing;
            return result;
        case Read::not_regular:
            result.outcome = Outcome::not_a_file;
            return result;
        case Read::too_large:
            result.outcome = Outcome::too_large;
            return result;
        case Read::failed:
            result.outcome = Outcome::unreadable;
            return result;
    }
    // Before parsing: copying and freeing a value nested a hundred thousand deep runs out of stack.
    if (json_nests_deeper_than(read.bytes, MAX_SETTINGS_DEPTH)) {
        result.outcome = Outcome::too_deep;
        return result;
    }
    // With exceptions turned off, bad JSON gives a discarded value instead of a throw. It is
    // turned into null below, so that callers get an ordinary value and learn of the failure from
    // the outcome.
    result.value = Json::parse(read.bytes, nullptr, false);
    result.outcome = result.value.is_discarded() ? Outcome::invalid_json : Outcome::ok;
    if (result.value.is_discarded()) {
        result.value = nullptr;
    }
    return result;
}

ConfigManager::ConfigManager(std::string path) : path_(std::move(path)) {
    load();
}

// Reduces the detailed outcomes to the four that load() acts on. Valid JSON that is not an object,
// such as a list, counts as unusable, just like a broken, oversized or too deeply nested file.
// parsed is written only when the result is FileRead::parsed.
ConfigManager::FileRead ConfigManager::_read_file(Json& parsed, std::string& problem) const {
    using Outcome = SettingsFileRead::Outcome;
    SettingsFileRead read = read_settings_file(path_);
    problem = read.error;
    switch (read.outcome) {
        case Outcome::missing:
            return FileRead::missing;
        case Outcome::unreadable:
            return FileRead::unreadable;
        case Outcome::ok:
            if (read.value.is_object()) {
                parsed = std::move(read.value);
                return FileRead::parsed;
            }
            return FileRead::unusable;
        default:
            return FileRead::unusable;
    }
}

std::string ConfigManager::_set_aside_unusable_file() const {
    // The defaults are about to be written over it: keep what the user had.
    const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
    const std::string aside = path_ + ".corrupt-" + stamp;
    std::error_code error;
    // Renaming comes first because it keeps the file whole, whatever its size or content. The copy
    // below is the fallback; it leaves the original in place, and an empty result then tells
    // load() that it may be overwritten.
    std::filesystem::rename(fs_path(path_), fs_path(aside), error);
    if (!error) {
        return {};
    }
    // A copy only of a plain file: reading a pipe or a device would never end.
    const platform::RegularFileRead read = platform::read_regular_file(path_, MAX_SETTINGS_BYTES);
    if (read.outcome != platform::RegularFileRead::Outcome::ok) {
        return error.message() + ": " + path_;
    }
    return platform::write_file_atomically(aside, read.bytes, {.owner_only = true});
}

void ConfigManager::load() {
    std::lock_guard lock(mutex_);
    Json defaults = DEFAULT_CONFIG();
    // Presumed true so that a start from defaults, which already hold a list, does not rebuild
    // that list from the flat keys.
    _file_had_monitored_servers = true;

    Json parsed;
    std::string problem;
    const FileRead read = _read_file(parsed, problem);
    save_blocked_by_.clear();
    if (read == FileRead::parsed) {
        data_ = std::move(parsed);
        // Both questions must be asked before the defaults are merged, since merging adds these
        // very keys.
        _file_had_monitored_servers = data_.contains("monitored_servers");
        const bool had_first_run = data_.contains("first_run_completed");
        for (auto& [key, value] : defaults.items()) {
            if (!data_.contains(key)) {
                data_[key] = value;
            }
        }
        // An installation set up by an older version skips the first-run dialog.
        const Json& install = data_["install_path"];
        if (!had_first_run && install.is_string() && !install.get<std::string>().empty()) {
            data_["first_run_completed"] = true;
        }
    } else {
        data_ = std::move(defaults);
        if (read == FileRead::unreadable) {
            // Locked for a moment or not ours to read: the file may be perfectly good.
            save_blocked_by_ = problem;
        } else if (read == FileRead::unusable) {
            save_blocked_by_ = _set_aside_unusable_file();
        }
    }
    // The migrations run on the merged settings, so they also find default values for flat keys
    // the file lacked. They run even when saving is blocked, which leaves the program with
    // complete settings in memory.
    _migrate_legacy_locked();
    _migrate_monitored_servers_locked();
    _migrate_auto_check_locked();
    _migrate_cloud_provider_locked();
    const Json later = LATER_DEFAULTS();
    for (const auto& [key, value] : later.items()) {
        if (!data_.contains(key)) {
            data_[key] = value;
        }
    }
    if (save_blocked_by_.empty()) {
        _save_locked();
    } else {
        std::cout << "保存配置失败: " << with_detail(SAVE_BLOCKED, save_blocked_by_) << std::endl;
    }
}

bool ConfigManager::save() {
    std::lock_guard lock(mutex_);
    return _save_locked();
}

std::string ConfigManager::save_blocked_by() const {
    std::lock_guard lock(mutex_);
    return save_blocked_by_;
}

std::string ConfigManager::last_save_error() const {
    std::lock_guard lock(mutex_);
    return last_save_error_;
}

// The caller must hold mutex_. last_save_error_ is rewritten on each call, refused saves included,
// and its being empty is what counts as success.
bool ConfigManager::_save_locked() {
    if (!save_blocked_by_.empty()) {
        last_save_error_ = with_detail(SAVE_BLOCKED, save_blocked_by_);
    } else {
        const std::string text = data_.dump(4, ' ', false, Json::error_handler_t::replace);
        // Tokens and passwords live here: only the user may read it.
        last_save_error_ = platform::write_file_atomically(path_, text, {.owner_only = true});
    }
    if (!last_save_error_.empty()) {
        std::cout << "保存配置失败: " << last_save_error_ << std::endl;
    }
    return last_save_error_.empty();
}

Json ConfigManager::get(const std::string& key, const Json& fallback) const {
    std::lock_guard lock(mutex_);
    const auto found = data_.find(key);
    // A key stored as null counts as found, so null comes back and not the fallback.
    return found == data_.end() ? fallback : *found;
}

Json ConfigManager::at(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = data_.find(key);
    if (found == data_.end()) {
        throw std::out_of_range("no setting '" + key + "'");
    }
    return *found;
}

bool ConfigManager::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return data_.contains(key);
}

void ConfigManager::set(const std::string& key, Json value, bool autosave) {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
    if (autosave) {
        // The result is not passed on; a caller that needs it can ask last_save_error().
        _save_locked();
    }
}

void ConfigManager::update(const Json& values) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : values.items()) {
        data_[key] = value;
    }
}

Json ConfigManager::setdefault(const std::string& key, Json fallback) {
    std::lock_guard lock(mutex_);
    if (!data_.contains(key)) {
        data_[key] = std::move(fallback);
    }
    return data_[key];
}

Json ConfigManager::snapshot() const {
    std::lock_guard lock(mutex_);
    return data_;
}

void ConfigManager::edit(const std::function<void(Json& data)>& edit) {
    std::lock_guard lock(mutex_);
    edit(data_);
}

}  // namespace orvane
