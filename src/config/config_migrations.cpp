/*
 * Brings settings of older shapes to the current one, changing data_ in place. load() runs all
 * four migrations after merging the defaults, while an import runs three of them after its members
 * have replaced the stored ones. The _locked versions expect mutex_ to be held; the public ones
 * take it and call them. Each step leaves settings that already have the current shape alone,
 * apart from the server list, whose handling depends on _file_had_monitored_servers.
 */
#include "config/config_manager.h"

namespace orvane {
namespace {

// A key that is present wins whatever its type, null included; the fallback covers only an absent
// key.
Json text_or(const Json& data, const char* key, const char* fallback) {
    const auto found = data.find(key);
    return found == data.end() ? Json(fallback) : *found;
}

Json copied_colors(const Json& data) {
    const auto found = data.find("custom_colors");
    return found == data.end() ? Json::object() : *found;
}

Json local_server_entry(Json host, Json port, Json token) {
    return Json{{"name", "本机服务器"},
                {"host", std::move(host)},
                {"port", std::move(port)},
                {"token", std::move(token)}};
}

Json default_monitored_servers() {
    return Json::array({local_server_entry("localhost", 7777, "")});
}

// Drops entries that are not objects and fills in missing members, leaving present ones as they
// are. For example, [5, {"host":"box"}] becomes one entry with host "box", port 7777, an empty
// token and the stock name. The result is never empty, so there is always a server to select.
Json cleaned_monitored_servers(const Json& servers) {
    Json cleaned = Json::array();
    for (const Json& entry : servers) {
        if (!entry.is_object()) {
            continue;
        }
        Json server = entry;
        const Json fill = {{"name", "服务器"}, {"host", "localhost"}, {"port", 7777}, {"token", ""}};
        for (const auto& [key, value] : fill.items()) {
            if (!server.contains(key)) {
                server[key] = value;
            }
        }
        cleaned.push_back(std::move(server));
    }
    return cleaned.empty() ? default_monitored_servers() : cleaned;
}

}  // namespace

void ConfigManager::merge_imported(const Json& imported) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : imported.items()) {
        data_[key] = value;
    }
    // An older file brings its single server in the flat keys; a newer one its own list.
    _file_had_monitored_servers = imported.contains("monitored_servers");
    _migrate_legacy_locked();
    _migrate_monitored_servers_locked();
    _migrate_auto_check_locked();
}

void ConfigManager::_migrate_legacy() {
    std::lock_guard lock(mutex_);
    _migrate_legacy_locked();
}

void ConfigManager::_migrate_monitored_servers() {
    std::lock_guard lock(mutex_);
    _migrate_monitored_servers_locked();
}

void ConfigManager::_migrate_auto_check() {
    std::lock_guard lock(mutex_);
    _migrate_auto_check_locked();
}

void ConfigManager::_migrate_cloud_provider() {
    std::lock_guard lock(mutex_);
    _migrate_cloud_provider_locked();
}

void ConfigManager::_migrate_legacy_locked() {
    if (!data_.contains("theme") || !data_["theme"].is_object()) {
        data_["theme"] = Json::object();
    }
    // ordered_json keeps its members in a vector, so adding one to data_ would invalidate this
    // reference. Until the loop ends, data_ is only read.
    Json& theme = data_["theme"];
    const Json flat = {{"appearance_mode", text_or(data_, "appearance_mode", "Light")},
                       {"color_theme", text_or(data_, "color_theme", "blue")},
                       {"layout_key", text_or(data_, "layout_key", "classic_sidebar")},
                       {"custom_colors", copied_colors(data_)}};
    for (const auto& [key, value] : flat.items()) {
        // Members already in the nested theme win; the flat keys only fill gaps.
        if (!theme.contains(key)) {
            theme[key] = value;
        }
    }
}

void ConfigManager::_migrate_monitored_servers_locked() {
    Json& servers = data_["monitored_servers"];
    // The flag decides, not the key's presence, because the merged defaults have already put a
    // list there. It holds until the next load or import, so running this again before then
    // rebuilds the list again.
    if (!_file_had_monitored_servers) {
        // An older file watched one server through these flat keys.
        const Json host = data_.value("monitor_host", Json(""));
        const bool has_host = host.is_string() && !host.get<std::string>().empty();
        servers = Json::array(
            {local_server_entry(has_host ? host : Json("localhost"), data_.value("game_port", Json(7777)),
                                data_.value("api_token", Json("")))});
    } else if (!servers.is_array() || servers.empty()) {
        servers = default_monitored_servers();
    } else {
        servers = cleaned_monitored_servers(servers);
    }
    const auto count = static_cast<long long>(servers.size());  // before touching another member
    const Json active = data_.value("active_server", Json());
    // With two servers, 0 and 1 are kept, while 2, -1, a text or a fraction falls back to the
    // first server.
    const bool in_range =
        active.is_number_integer() && active.get<long long>() >= 0 && active.get<long long>() < count;
    if (!in_range) {
        data_["active_server"] = 0;
    }
}

void ConfigManager::_migrate_auto_check_locked() {
    // Earlier versions checked for updates by default: every user is moved once to off.
    if (data_.value("_auto_check_reset_done", Json(false)) != Json(true)) {
        data_["auto_check_update"] = false;
        data_["_auto_check_reset_done"] = true;
    }
}

void ConfigManager::_migrate_cloud_provider_locked() {
    if (data_.value("cloud_provider", Json()) == Json("baidu")) {
        data_["cloud_provider"] = "aliyun";
    }
    data_.erase("baidu_client_id");
    data_.erase("baidu_client_secret");
}

Json ConfigManager::get_theme() const {
    std::lock_guard lock(mutex_);
    const auto found = data_.find("theme");
    return (found != data_.end() && found->is_object()) ? *found : Json::object();
}

// Writes the theme twice, nested and as flat keys, so that both forms agree. A member missing from
// theme resets its flat key to the stock value instead of keeping the stored one; a theme that is
// not an object resets them all.
void ConfigManager::save_theme(const Json& theme) {
    std::lock_guard lock(mutex_);
    data_["theme"] = theme.is_object() ? theme : Json::object();
    data_["appearance_mode"] = text_or(theme, "appearance_mode", "Light");
    data_["color_theme"] = text_or(theme, "color_theme", "blue");
    data_["layout_key"] = text_or(theme, "layout_key", "classic_sidebar");
    data_["custom_colors"] = copied_colors(theme);
    _save_locked();
}

}  // namespace orvane
