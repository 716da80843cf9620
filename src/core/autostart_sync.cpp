/*
 * Keeps the system's autostart entries and the `auto_start` setting in step, in both directions.
 * sync_autostart_state carries an existing entry over into the setting; set_auto_start writes or
 * removes entries to match the setting, with a command of the form autostart_command builds.
 * Syncing has to come first: with the setting still off, set_auto_start would remove an entry the
 * installer had made.
 */
#include "core/autostart_sync.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "core/i18n.h"
#include "platform/autostart.h"

namespace orvane {
namespace {

// Unquoted, a path such as C:\Program Files\Orvane\orvane.exe would be cut at its blank and the
// entry would start nothing; paths without blanks stay as they are.
std::string quoted_when_blank(const std::string& part) {
    return part.find_first_of(" \t") == std::string::npos ? part : "\"" + part + "\"";
}

}  // namespace

std::string autostart_command(const std::string& executable_path, const std::string& argv0) {
    const QString given = QString::fromStdString(argv0);
    // Made absolute because the working directory at logon may be another one; an empty argv0
    // falls back to the current directory.
    const QString absolute = QDir::toNativeSeparators(
        QDir::cleanPath(given.isEmpty() ? QDir::currentPath() : QFileInfo(given).absoluteFilePath()));
    return quoted_when_blank(executable_path) + " " + quoted_when_blank(absolute.toStdString());
}

void set_auto_start(const ConfigManager& config, const std::string& command, EventBus& bus) {
    std::string error;
    if (is_truthy(config.get("auto_start", false))) {
        error = platform::set_autostart_entry(AUTOSTART_OWN_NAME, command);
        // The installer's entry goes only once the own one is written, so a failed write leaves it
        // in place.
        if (error.empty()) {
            error = platform::remove_autostart_entry(AUTOSTART_INSTALLER_NAME);
        }
    } else {
        for (const char* name : AUTOSTART_VALUE_NAMES) {
            if (error.empty()) {
                error = platform::remove_autostart_entry(name);
            }
        }
    }
    if (!error.empty()) {
        bus.emit(EV::LOG, {{"message", _("开机自启设置失败: {}", error)}});
    }
}

bool sync_autostart_state(ConfigManager& config) {
    const bool found = std::any_of(AUTOSTART_VALUE_NAMES.begin(), AUTOSTART_VALUE_NAMES.end(),
                                   [](const char* name) { return platform::autostart_entry_exists(name); });
    if (found && !is_truthy(config.get("auto_start", false))) {
        config.set("auto_start", true);
    }
    return is_truthy(config.get("auto_start", false));
}

}  // namespace orvane
