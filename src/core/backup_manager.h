#pragma once

#include <QDateTime>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/config_manager.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/remote_location.h"

namespace orvane {

// Copies the saves and the server's configuration into a time-stamped folder in every enabled
// local backup location, uploads it to every enabled remote one (SFTP, WebDAV, FTP), keeps the
// newest ones per location, and runs itself on an interval.
class BackupService {
public:
    static constexpr const char* FOLDER_PREFIX = "satisfactory_backup_";
    // Minutes between automatic backups, whatever the settings file holds.
    static constexpr long long SHORTEST_INTERVAL = 5;
    static constexpr long long LONGEST_INTERVAL = 1440;

    BackupService(EventBus& bus, const ConfigManager& config, Clock& clock = system_clock());
    ~BackupService();

    void start();
    void stop();
    bool running() const { return running_.load(); }

    // One run; waits for a run already under way. True when every local location got the backup
    // (with none, when a remote one did); a failing remote location is logged and stops nothing.
    // A stop asked for through `stop` ends the copy at the next file, its partial folder removed.
    bool perform_backup(std::stop_token stop = {});
    // Keeps the newest `backup_retain` backups (at least one), newest by the time in their names;
    // `keep`, the folder of the run that prunes, is never removed and counts as one of them.
    void cleanup_old_backups(const std::string& location, const std::string& keep = {});
    std::optional<QDateTime> next_backup_time() const;
    // The settings were read again: the next automatic backup counts from the next check (within
    // 10 s) with the interval stored now, not the one the current due time was worked out with.
    void reschedule();

private:
    void _loop(std::stop_token stop);
    void _check_schedule();
    struct Sources {
        std::string save_dir;
        std::string config_dir;
        std::vector<std::string> locations;  // every local location this run writes into
        std::vector<RemoteLocation> remotes;
    };
    void _back_up_into(const std::string& location, const std::string& folder_name, const Sources& sources);
    // The number of remote locations the complete backup `folder` reached.
    int _upload_to_remotes(const std::string& folder, const std::string& name, const QDateTime& run_time,
                           const std::vector<RemoteLocation>& remotes);
    void _remove_stale_partials(const std::string& location, const QDateTime& run_time) const;
    void _log(const std::string& message) const;
    long long _interval_minutes();

    EventBus& bus_;
    const ConfigManager& config_;
    Clock& clock_;
    std::mutex run_mutex_;
    mutable std::mutex due_mutex_;
    std::optional<QDateTime> next_backup_time_;
    std::atomic<bool> running_{false};
    std::stop_source cancel_;
    std::stop_token run_stop_;                    // the running perform_backup's own, under run_mutex_
    std::set<std::string> warned_inside_;         // locations lying in what they back up; the run's
    std::optional<std::string> warned_interval_;  // the stored interval last warned of; the loop's
    std::jthread thread_;
};

}  // namespace orvane
