#pragma once

#include <QDate>
#include <QFile>
#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config_manager.h"
#include "core/clock.h"

namespace orvane {

// The fixed folders of an installation under its install root.
struct InstallPaths {
    std::string steamcmd_dir;
    std::string server_dir;
    std::string steamcmd_exe;
    std::string backup_dir;
};
// All four empty when the install root is empty.
InstallPaths get_paths(const std::string& install_root);

// "v2.3.1" -> {2, 3, 1}; compares correctly as a list. Never empty: {0, 0} when nothing is found.
std::vector<long long> parse_version(std::string_view version);

// Day-by-day record of the log panel in manager_logs/operation_YYYYMMDD.log under the install root.
// A line is queued and returns at once; a writer thread of its own puts the queue into the day's
// file, which it keeps open, a moment later in one write (a warning or an error at once), so that
// a flood of server output never waits for the disk.
class OperationLogger {
public:
    explicit OperationLogger(const ConfigManager& config, Clock& clock = system_clock());
    // Writes what is queued.
    ~OperationLogger();
    OperationLogger(const OperationLogger&) = delete;
    OperationLogger& operator=(const OperationLogger&) = delete;

    // Queues one line for the file of the day it is written on; never fails. The first write of
    // each calendar day also cleans up.
    void write(const std::string& line);
    // Everything queued is in its file when this returns.
    void flush();
    void cleanup_expired();
    // Created when missing; empty when there is no install root or it cannot be created.
    std::string _get_log_dir() const;

private:
    struct Entry {
        QString day;  // yyyyMMdd of the moment it was written
        std::string line;
    };
    void _loop(std::stop_token stop);
    void _write_until(const std::stop_token& stop);
    void _write_entries(std::vector<Entry>& entries);
    void _cleanup_locked(const std::string& dir);

    const ConfigManager& config_;
    Clock& clock_;

    std::mutex queue_mutex_;
    std::condition_variable_any queued_;
    std::condition_variable_any drained_;
    std::vector<Entry> queue_;
    QDate queued_date_;  // the day of the last write, and its text
    QString queued_day_;
    size_t queued_bytes_ = 0;
    bool urgent_ = false;
    unsigned long long written_batches_ = 0;
    unsigned long long wanted_batches_ = 0;

    std::mutex file_mutex_;  // the writer's, and cleanup's
    std::unique_ptr<QFile> file_;
    QString file_path_;
    std::string last_cleanup_date_;

    std::jthread writer_;
};

}  // namespace orvane
