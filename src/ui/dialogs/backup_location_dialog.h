#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "config/config_manager.h"

class QDialog;
class QWidget;

namespace orvane {

class Dialogs;

// The types a backup location may have, in the order the dialog offers them.
inline constexpr const char* BACKUP_LOCATION_TYPES[] = {"local", "network", "webdav", "ftp", "sftp"};

// A location as the list shows it: "✓ LOCAL: D:\Backups".
QString backup_location_line(const Json& location);

// "备份位置": a location's type, switch and path, or for a remote one its address and credentials (a
// stored password is never shown again). With an index inside the list the location there is
// replaced on save, else one is appended; the settings held in memory change, the file waits for
// the next save. `on_saved` runs after that. Modal, shown without a nested event loop.
QDialog* backup_location_dialog(QWidget* parent, ConfigManager& config, Dialogs& dialogs,
                                const Json& location, std::optional<int> index,
                                std::function<void()> on_saved);

}  // namespace orvane
