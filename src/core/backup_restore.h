#pragma once

#include <QDateTime>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "config/config_manager.h"

namespace orvane {

// One backup folder that can be brought back.
struct BackupFolder {
    std::string path;      // the backup folder itself
    std::string location;  // the backup location it lies in
    QDateTime time;        // from its name, else its modification time
    long long bytes = 0;
    bool has_config = false;  // it holds the server's configuration too
};

// The backups of every enabled local location, newest first.
std::vector<BackupFolder> list_local_backups(const Json& settings);

// Puts a backup's saves (and, with `with_config`, the server's configuration) in place of the
// current ones. Everything is first copied beside its target and swapped in only when every part
// arrived, so a failed or cancelled restore leaves the current files as they were. Result: (success,
// untranslated failure text).
std::pair<bool, std::string> restore_backup(const BackupFolder& backup, const std::string& save_dir,
                                            const std::string& config_dir, bool with_config,
                                            std::stop_token stop = {});

}  // namespace orvane
