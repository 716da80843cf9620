#pragma once

#include <QDateTime>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "net/remote_files.h"

namespace orvane {

// How far an upload or download has come.
struct TransferProgress {
    long long bytes_done = 0;
    long long bytes_total = 0;
    int files_done = 0;
    int files_total = 0;
};
using TransferProgressSink = std::function<void(const TransferProgress&)>;

// A complete backup in a remote location.
struct RemoteBackup {
    std::string name;  // "satisfactory_backup_YYYYMMDD_HHMMSS"
    QDateTime made;    // the time in its name
};

// The backups of the location's folder, newest first: only folders named as backups are, never one
// still being uploaded. A folder that is not there yet holds none.
RemoteResult list_remote_backups(RemoteFiles& files, std::vector<RemoteBackup>& backups);

// Uploads the complete local backup `local_folder` into the location as `name`: everything goes
// into a folder of another name first, which takes the backup's name only once every file is
// there, so that a broken upload never looks like a backup. Leftovers of uploads that were cut off
// before `run_time` are removed first.
RemoteResult upload_backup(RemoteFiles& files, const std::string& local_folder, const std::string& name,
                           const QDateTime& run_time, const TransferProgressSink& progress = {});

// Keeps the newest `retain` backups (at least one; `keep` is never removed and counts as one).
// Folders of other names are never touched. The first failure ends it and is returned.
RemoteResult prune_remote_backups(RemoteFiles& files, long long retain, const std::string& keep);

// Downloads the backup `name` with all it holds into `local_folder` (made when missing).
RemoteResult download_backup(RemoteFiles& files, const std::string& name, const std::string& local_folder,
                             const TransferProgressSink& progress = {});

}  // namespace orvane
