/*
 * Holds the editable settings as window variables, driven by one table that pairs each variable
 * with its kind and its settings key. Values come in from the store when the model is built or
 * synced, and go back through store_into(). Weekday flags are kept apart, because in the store
 * they sit inside a nested object that also holds times.
 */
#include "ui/settings_model.h"

#include <array>
#include <limits>
#include <stdexcept>

#include "core/i18n.h"
#include "core/schedule_time.h"
#include "core/scheduler_service.h"

namespace orvane {
namespace {

using Kind = WindowVariable::Kind;

struct VariableRow {
    const char* variable;
    Kind kind;
    const char* setting;
};

// Variable and settings key mostly match, but not for "save_path", "unified_start" and
// "unified_end". Pages use the first name and the store the last; a new row needs no other change
// here to be loaded and stored.
constexpr std::array<VariableRow, 23> kVariables{{
    {"install_path", Kind::Text, "install_path"},
    {"max_players", Kind::Integer, "max_players"},
    {"branch", Kind::Text, "branch"},
    {"game_port", Kind::Integer, "game_port"},
    {"beacon_port", Kind::Integer, "beacon_port"},
    {"auto_restart", Kind::Flag, "auto_restart"},
    {"auto_start", Kind::Flag, "auto_start"},
    {"auto_start_server", Kind::Flag, "auto_start_server"},
    {"saved_autosaves", Kind::Integer, "saved_autosaves"},
    {"backup_interval", Kind::Integer, "backup_interval"},
    {"backup_retain", Kind::Integer, "backup_retain"},
    {"enable_auto_backup", Kind::Flag, "enable_auto_backup"},
    {"monitor_host", Kind::Text, "monitor_host"},
    {"api_token", Kind::Text, "api_token"},
    {"save_path", Kind::Text, "save_game_path"},
    {"schedule_enabled", Kind::Flag, "schedule_enabled"},
    {"use_unified_schedule", Kind::Flag, "use_unified_schedule"},
    {"unified_start", Kind::Text, "unified_start_time"},
    {"unified_end", Kind::Text, "unified_end_time"},
    {"autosave_count", Kind::Integer, "autosave_count"},
    {"server_update_check_hours", Kind::Integer, "server_update_check_hours"},
    {"server_auto_update", Kind::Flag, "server_auto_update"},
    {"server_beta_password", Kind::Text, "server_beta_password"},
}};

// A day counts as enabled unless its entry says otherwise: a missing day, one that is no object,
// or one without "enabled" gives true.
bool day_enabled(const Json& days, const char* day) {
    if (!days.is_object() || !days.contains(day) || !days[day].is_object()) {
        return true;
    }
    const Json& entry = days[day];
    return !entry.contains("enabled") || is_truthy(entry["enabled"]);
}

}  // namespace

bool validate_time_format(const QString& text) {
    return parse_schedule_time(std::string_view(text.toStdString())).has_value();
}

SettingsModel::SettingsModel(const ConfigManager& config, QObject* parent) : QObject(parent) {
    for (const VariableRow& row : kVariables) {
        // The model is the Qt parent and deletes the variables; the maps only point to them.
        auto* variable = new WindowVariable(row.kind, this);
        variable->set_json(config.get(row.setting));
        vars[row.variable] = variable;
    }
    const Json days = config.get("custom_schedule_days", Json::object());
    for (const char* day : WEEK_DAYS) {
        auto* variable = new WindowVariable(Kind::Flag, this);
        variable->set_flag(day_enabled(days, day));
        day_vars[day] = variable;
    }
}

void SettingsModel::sync_from(const ConfigManager& config) {
    // One snapshot serves all reads, so the fields come from a single state of the store.
    const Json stored = config.snapshot();
    for (const VariableRow& row : kVariables) {
        // A setting missing from the store leaves its field as it was. Weekdays differ: a missing
        // one is set to enabled below.
        if (stored.contains(row.setting)) {
            var(row.variable).set_json(stored[row.setting]);
        }
    }
    const Json days =
        stored.contains("custom_schedule_days") ? stored["custom_schedule_days"] : Json::object();
    for (const char* day_key : WEEK_DAYS) {
        day(day_key).set_flag(day_enabled(days, day_key));
    }
}

Json SettingsModel::page_values() const {
    Json values = Json::object();
    for (const VariableRow& row : kVariables) {
        values[row.setting] = var(row.variable).to_json();
    }
    return values;
}

void SettingsModel::store_into(ConfigManager& config) const {
    const Json values = page_values();  // a bad number throws before anything is stored
    // Flags and times are copied out of the fields first, so the edit below works on plain values.
    std::map<std::string, bool> enabled;
    for (const char* day_key : WEEK_DAYS) {
        enabled[day_key] = day(day_key).flag();
    }
    const bool unified = var("use_unified_schedule").flag();
    const std::string start = var("unified_start").text().toStdString();
    const std::string end = var("unified_end").text().toStdString();
    config.update(values);
    config.edit([&](Json& data) {
        // Indexing creates the key as null when it is missing, and the test below then makes it an
        // object.
        Json& days = data["custom_schedule_days"];
        if (!days.is_object()) {
            days = Json::object();
        }
        for (const char* day_key : WEEK_DAYS) {
            // With unified times 08:00 to 23:00, a day switched off becomes {"enabled": false,
            // "start": "08:00", "end": "23:00"}, replacing its whole entry. Otherwise only
            // "enabled" changes and the day keeps its own times.
            if (unified) {
                days[day_key] = Json{{"enabled", enabled[day_key]}, {"start", start}, {"end", end}};
            } else {
                if (!days[day_key].is_object()) {
                    days[day_key] = Json::object();
                }
                days[day_key]["enabled"] = enabled[day_key];
            }
        }
    });
}

int SettingsModel::whole_number(const std::string& key, long long low, long long high) const {
    const WindowVariable& variable = var(key);
    const long long value = variable.integer();
    // Both bounds are allowed. The comparison is made in long long, before the cast, so a huge
    // number is refused instead of being cut; the bounds themselves must fit an int.
    if (value < low || value > high) {
        throw std::out_of_range(_("数值 {} 超出范围（{} 到 {}）", variable.text().toStdString(), low, high));
    }
    return int(value);
}

}  // namespace orvane
