// The settings model: window variables, the global save, and export and import of the file.
#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <array>
#include <stdexcept>

#include "ui/app.h"
#include "ui/look.h"
#include "ui/qt_text.h"

namespace orvane {
namespace {

using Kind = WindowVariable::Kind;

// Ties a window variable to the config key it is stored under. The two names can differ: the
// variable save_path is stored as save_game_path, and unified_start as unified_start_time. Code
// that talks to the window uses the first name, code that talks to config the last.
struct VariableRow {
    const char* variable;
    Kind kind;
    const char* setting;
};

// init_variables, sync_vars_from_config and save_settings walk this table, so a row added here is
// created, reloaded and stored without further code. The array size has to grow with it: a size
// larger than the number of rows compiles, but leaves rows with null names at the end.
constexpr std::array<VariableRow, 20> kVariables{{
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
}};

const QStringList kJsonFilters{QStringLiteral("JSON (*.json)"), QStringLiteral("All Files (*.*)")};

// A day is on unless its entry says otherwise. A missing day, an entry that is no object and
// {"start": "08:00"} without "enabled" give true; {"enabled": false} gives false.
bool day_enabled(const Json& days, const char* day) {
    if (!days.is_object() || !days.contains(day) || !days[day].is_object()) {
        return true;
    }
    const Json& entry = days[day];
    return !entry.contains("enabled") || is_truthy(entry["enabled"]);
}

// The pattern refuses anything but digits with an optional sign, and the range is checked
// afterwards: "+7" passes, "-1" matches the pattern but fails as negative, and "99999999999"
// overflows toInt, which clears ok.
bool whole_in_range(const QString& part, int high) {
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = part.trimmed();
    if (!number.match(trimmed).hasMatch()) {
        return false;
    }
    bool ok = false;
    const int value = trimmed.toInt(&ok);
    return ok && value >= 0 && value <= high;
}

}  // namespace

// Takes hours 0 to 23 and minutes 0 to 59 without asking for two digits: "8:5" passes, "24:00"
// fails on the hour, and "08:00:00" fails because it splits into three parts.
bool App::validate_time_format(const QString& text) {
    const QStringList parts = text.split(':');
    return parts.size() == 2 && whole_in_range(parts[0], 23) && whole_in_range(parts[1], 59);
}

// Has to run before sync_vars_from_config and save_settings, which look the days up with
// day_vars.at and would throw on a missing one.
void App::init_variables() {
    for (const VariableRow& row : kVariables) {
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

// Refills the existing variables in place, so pointers to them stay valid. import_config relies on
// this to bring the window in line with the imported values.
void App::sync_vars_from_config() {
    // One snapshot serves the whole refill, so a change to config meanwhile cannot mix old and new
    // values.
    const Json stored = config.snapshot();
    for (const VariableRow& row : kVariables) {
        // A key that is not stored leaves its variable as it was. The days and the web fields
        // below fall back to defaults instead.
        if (stored.contains(row.setting)) {
            var(row.variable).set_json(stored[row.setting]);
        }
    }
    const Json days =
        stored.contains("custom_schedule_days") ? stored["custom_schedule_days"] : Json::object();
    for (const char* day : WEEK_DAYS) {
        day_vars.at(day)->set_flag(day_enabled(days, day));
    }
    if (web_enabled_switch) {
        web_enabled_switch->setChecked(stored.contains("web_enabled") && is_truthy(stored["web_enabled"]));
    }
    if (web_port_entry) {
        // A port may be stored as a number or as text. dump() turns 8080 into 8080, but would put
        // quotes around a string, so strings are taken out with get.
        web_port_entry->setText(stored.contains("web_port") ? qs(stored["web_port"].is_string()
                                                                     ? stored["web_port"].get<std::string>()
                                                                     : stored["web_port"].dump())
                                                            : QStringLiteral("8899"));
    }
    if (web_password_entry) {
        const Json password = stored.contains("web_password") ? stored["web_password"] : Json("");
        web_password_entry->setText(password.is_string() ? qs(password.get<std::string>()) : QString());
    }
}

// The theme lives in the engine, so it is handed over at the time of saving. Callers put their own
// changes into config before they call this.
void App::save_config() {
    config.save_theme(engine.to_dict());
}

// Works in three stages: check and read the window, store the values, then let the parts that
// depend on them follow. Failures in the first stage leave config untouched.
void App::save_settings() {
    // Both times are checked even while the unified schedule is off, because they are stored
    // either way.
    if (!validate_time_format(var("unified_start").text()) ||
        !validate_time_format(var("unified_end").text())) {
        dialogs->error(this, _q("格式错误"), _q("时间请使用 HH:MM 格式"));
        return;
    }
    Json values = Json::object();
    for (const VariableRow& row : kVariables) {
        values[row.setting] = var(row.variable).to_json();  // a bad number throws before anything is stored
    }
    // The days and times are read before config.update, so an error in reading them cannot leave
    // the settings half stored.
    std::map<std::string, bool> enabled;
    for (const char* day : WEEK_DAYS) {
        enabled[day] = day_vars.at(day)->flag();
    }
    const bool unified = var("use_unified_schedule").flag();
    const std::string start = var("unified_start").text().toStdString();
    const std::string end = var("unified_end").text().toStdString();
    config.update(values);
    config.edit([&](Json& data) {
        // operator[] creates a missing key as null, which the next test turns into an empty
        // object.
        Json& days = data["custom_schedule_days"];
        if (!days.is_object()) {
            days = Json::object();
        }
        for (const char* day : WEEK_DAYS) {
            if (unified) {
                // The unified schedule replaces the whole entry: a day with start 09:00 and end
                // 18:00 takes the shared times, and its own are not kept.
                days[day] = Json{{"enabled", enabled[day]}, {"start", start}, {"end", end}};
            } else {
                // Setting a key on a string or a number would throw, so such an entry becomes an
                // object first.
                if (!days[day].is_object()) {
                    days[day] = Json::object();
                }
                // Without the unified schedule just the flag changes; start and end times already
                // in the entry stay.
                days[day]["enabled"] = enabled[day];
            }
        }
    });
    save_config();
    set_auto_start();
    scheduler.apply();
    // The label reads schedule_enabled from config and not from the window, so it has to follow
    // config.update.
    update_schedule_status_label();
    server.sync_game_ini();  // waits for the server to end while it runs
    dialogs->info(this, _q("成功"), _q("设置已保存并同步！"));
}

void App::update_schedule_status_label() {
    if (!schedule_status_label) {
        return;
    }
    const bool on = is_truthy(config.get("schedule_enabled", false));
    schedule_status_label->setText(on ? _q("已启用") : _q("已禁用"));
    set_look(schedule_status_label,
             {.text = on ? engine.semantic_color("success") : UI_TEXT2, .font_px = 13, .bold = true});
}

void App::export_config() {
    std::optional<QString> chosen =
        dialogs->save_file(this, {_q("导出配置文件"), kJsonFilters, QStringLiteral("json"),
                                  QStringLiteral("server_config_backup.json")});
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    QString target = *chosen;
    // "backup" becomes "backup.json", while a name that already has a suffix, such as
    // "backup.txt", is kept as chosen.
    if (QFileInfo(target).suffix().isEmpty()) {
        target += ".json";
    }
    try {
        config.save();  // a failed write is reported by the store; the file on disk is what goes out
        const QString source = qs(config.path());
        // QFile::copy does not overwrite, so a file already at the target has to go first.
        QFile::remove(target);
        QFile copy(source);
        if (!copy.copy(target)) {
            throw std::runtime_error(copy.errorString().toStdString());
        }
        // The copy gets the times of the original. setFileTime needs an open file, and ReadWrite
        // keeps the content where WriteOnly alone would empty it. If the file cannot be opened,
        // the export still counts as done.
        const QFileInfo original(source);
        QFile written(target);
        if (written.open(QIODevice::ReadWrite)) {
            written.setFileTime(original.lastModified(), QFileDevice::FileModificationTime);
            written.setFileTime(original.lastRead(), QFileDevice::FileAccessTime);
        }
        log_message(_("✅ 配置已导出: {}", QFileInfo(target).fileName().toStdString()));
        dialogs->info(this, _q("导出成功"), _q("配置已保存到:\n{}", target.toStdString()));
    } catch (const std::exception& error) {
        dialogs->error(this, _q("导出失败"), qs(error.what()));
    }
}

// Nothing in config changes until the file has been read, parsed, found to be an object and
// confirmed by the user.
void App::import_config() {
    const std::optional<QString> chosen =
        dialogs->open_file(this, {_q("导入配置文件"), kJsonFilters, {}, {}});
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    Json imported;
    try {
        QFile file(*chosen);
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        const QByteArray bytes = file.readAll();
        // Caught apart from the outer handler so that a syntax error gets a plain message instead
        // of the parser's own text.
        try {
            imported = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        } catch (const Json::parse_error&) {
            dialogs->error(this, _q("导入失败"), _q("文件不是有效的 JSON 格式"));
            return;
        }
    } catch (const std::exception& error) {
        dialogs->error(this, _q("导入失败"), qs(error.what()));
        return;
    }
    // Valid JSON need not be a settings file: [1, 2] or 5 parses but stops here.
    if (!imported.is_object()) {
        dialogs->error(this, _q("导入失败"), _q("无效的配置文件格式"));
        return;
    }
    if (!dialogs->ask_yes_no(this, _q("确认导入"), _q("将覆盖当前配置并重新加载界面，确定继续吗？"))) {
        return;
    }
    try {
        config.update(imported);
        // The migrations work on the imported values, so they come before the save and before the
        // variables are read back.
        config._migrate_legacy();
        config._migrate_monitored_servers();
        config._migrate_auto_check();
        config.save();
        sync_vars_from_config();
        log_message(_("✅ 配置已导入: {}", QFileInfo(*chosen).fileName().toStdString()));
        // The theme is loaded before build_ui so that the new widgets are built with the imported
        // colours; switch_view then returns to the page that was open.
        engine.load_from_section(config.get_theme());
        build_ui();
        switch_view(current_view);
        dialogs->info(this, _q("导入成功"), _q("配置已导入，界面已刷新"));
    } catch (const std::exception& error) {
        dialogs->error(this, _q("导入失败"), qs(error.what()));
    }
}

}  // namespace orvane
