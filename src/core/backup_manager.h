#pragma once

#include <QDateTime>
#include <atomic>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "config/config_manager.h"
#include "core/clock.h"
#include "core/events.h"

namespace orvane {

// Copies the saves and the server's configuration into a time-stamped folder in every enabled
// local backup location, keeps the newest ones per location, and runs itself on an interval.
class BackupService {
public:
    static constexpr const char* FOLDER_PREFIX = "satisfactory_backup_";

    BackupService(EventBus& bus, const ConfigManager& config, Clock& clock = system_clock());
    ~BackupService();

    void start();
    void stop();
    bool running() const { return running_.load(); }

    // One run; waits for a run already under way.
    bool perform_backup();
    void cleanup_old_backups(const std::string& location);
    std::optional<QDateTime> next_backup_time() const;

private:
    void _loop(std::stop_token stop);
    void _check_schedule();
    void _back_up_into(const std::string& location, const std::string& folder_name,
                       const std::string& save_dir, const std::string& config_dir);
    void _log(const std::string& message) const;

    EventBus& bus_;
    const ConfigManager& config_;
    Clock& clock_;
    std::mutex run_mutex_;
    mutable std::mutex due_mutex_;
    std::optional<QDateTime> next_backup_time_;
    std::atomic<bool> running_{false};
    std::stop_source cancel_;
    std::jthread thread_;
};

}  // namespace orvane
