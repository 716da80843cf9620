#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/headless_options.h"
#include "app/main_thread_queue.h"
#include "config/config_manager.h"
#include "core/backup_manager.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/log_book.h"
#include "core/monitor.h"
#include "core/notifier.h"
#include "core/scheduler_service.h"
#include "core/server_manager.h"
#include "core/server_updates.h"
#include "core/updater.h"
#include "core/utils.h"

namespace orvane {

class HeadlessConsole;
class WebConsoleHost;

struct HeadlessPlace {
    ConfigManager& config;
    std::string base_dir;
    std::string resource_dir;  // where the web console module lies
    EventBus& bus;
    Clock& clock;
    bool packaged = true;  // a packaged build, not a development run (for the update service)
};

// The manager without a window: owns the services the window owns, answers their events as the
// window does (automatic and requested restarts, the weekly timetable), writes every log line to
// the operation log and to standard output, and hosts the web console, which is its user
// interface. Its own work runs on the main thread, whose event loop carries its timers and what
// other threads hand to it.
class HeadlessHost {
public:
    HeadlessHost(HeadlessPlace place, HeadlessOptions options);
    ~HeadlessHost();
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    // What the window's construction starts and arms: the monitor, the timetable, backups, the
    // server's start at 3 s (`auto_start_server`), the update check at 10 s (`auto_check_update`)
    // and the web console.
    void start();
    // Reads the settings file again (SIGHUP) and applies what changed. A file that cannot be read
    // as settings changes nothing.
    void reload_settings();
    // The end, after the event loop: the safe stop of the server when the options ask for it;
    // `cancel` gives up waiting for it.
    void finish(std::stop_token cancel);

    // Stamps, keeps, records and prints one line; any thread.
    void log_message(const std::string& message);

private:
    // A start with the stored settings that says why it could not; a running server counts as
    // started.
    void _start_server();
    void _subscribe();
    void _auto_update_check(bool retry);
    void _on_update_checked(bool has_update, const std::optional<std::string>& remote, bool retry);
    void _apply_web_console();
    bool _web_console_wanted() const;
    int _web_console_port() const;

    ConfigManager& config_;
    const std::string base_dir_;
    EventBus& bus_;
    Clock& clock_;
    const HeadlessOptions options_;

    // First made, last gone: services' threads may log and post until they are joined.
    LogBook log_book_;
    OperationLogger op_logger_;
    MainThreadQueue queue_;

    ServerManager server_;
    Monitor monitor_;
    BackupService backup_;
    SchedulerService scheduler_;
    ServerUpdateService server_updates_;  // stops, backs up, updates and starts the server itself
    Updater updater_;
    Notifier notifier_;
    std::unique_ptr<HeadlessConsole> console_;
    std::unique_ptr<WebConsoleHost> web_;
    int web_port_ = 0;  // where the console was last started

    std::vector<std::pair<std::string, EventBus::Subscription>> subscriptions_;
};

}  // namespace orvane
