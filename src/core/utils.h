#pragma once

#include <mutex>
#include <string>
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
class OperationLogger {
public:
    explicit OperationLogger(const ConfigManager& config, Clock& clock = system_clock());

    // Appends one line; never fails. The first write of each calendar day also cleans up.
    void write(const std::string& line);
    void cleanup_expired();
    // Created when missing; empty when there is no install root or it cannot be created.
    std::string _get_log_dir() const;

private:
    void _cleanup_locked(const std::string& dir);

    const ConfigManager& config_;
    Clock& clock_;
    std::mutex mutex_;
    std::string last_cleanup_date_;
};

}  // namespace orvane
