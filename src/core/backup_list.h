#pragma once

#include <QDateTime>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config_manager.h"

namespace orvane {

// One complete backup folder in a backup location.
struct LocalBackup {
    std::string name;      // "satisfactory_backup_YYYYMMDD_HHMMSS"
    std::string location;  // the location's folder
    std::string path;      // the backup folder itself
    QDateTime made;        // the time in its name, else its modification time
    std::uint64_t bytes = 0;
};

// The backups in the enabled local locations of these settings, newest first. Folders still being
// written carry another name and are not listed; neither are links.
std::vector<LocalBackup> list_local_backups(const Json& settings);

}  // namespace orvane
