#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/config_manager.h"
#include "core/backup_manager.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/server_build.h"
#include "core/server_manager.h"
#include "core/server_query.h"

namespace orvane {

struct ServerUpdateOptions {
    // The check at start waits this long, so that a server started or found at start is seen.
    std::chrono::milliseconds first_check_delay{std::chrono::seconds(30)};
    // A waiting automatic update looks again this often while players are on.
    std::chrono::milliseconds players_recheck{std::chrono::minutes(10)};
    // One call to the local server's API for its player count.
    std::chrono::milliseconds api_timeout{std::chrono::seconds(3)};
    // While the server runs, its query port is asked this often whether it runs mods (one datagram);
    // the first time this long after it started.
    std::chrono::milliseconds mods_look{std::chrono::minutes(1)};
    // How long a poll of the query port waits for its answer.
    std::chrono::milliseconds query_wait{700};
};

// What is known of the server's builds and of the automatic update, taken as a whole.
struct ServerUpdateStatus {
    enum class Automatic {
        idle,
        waiting_for_players,   // players are on: it looks again later
        waiting_for_go_ahead,  // the server runs mods: the user says when
        updating,
    };
    std::optional<ServerBuild> installed;  // none: no server installed here
    std::optional<std::string> newest;     // the branch's newest build at the last check
    std::string branch;                    // the branch that was asked about
    std::string check_error;               // why the last check found no build (untranslated)
    std::optional<QDateTime> checked_at;
    bool checking = false;
    bool modded = false;  // the server's query port said so when it last answered
    Automatic automatic = Automatic::idle;
    int players_online = 0;              // what the waiting automatic update saw
    std::optional<QDateTime> next_look;  // when a waiting automatic update looks again

    // A build other than the installed one is on offer (newer, or the build of another branch).
    bool update_available() const { return installed && newest && *newest != installed->build_id; }
};

// Keeps the dedicated server current: compares the installed build (SteamCMD's app manifest) with
// the newest of the chosen branch (SteamCMD's app info), at start and every
// `server_update_check_hours` (0: never by itself). With `server_auto_update` on, an update found
// is installed when nobody plays: the server is stopped the safe way, the saves backed up, the
// update installed and the server started again; a failed update starts the old build again.
// A modded server (the query port's flags say so) waits for the user's go-ahead. Reports through the bus
// ("server_update_state", "server_update_available", "server_updated") and the log; one thread of its own.
class ServerUpdateService {
public:
    ServerUpdateService(EventBus& bus, const ConfigManager& config, Clock& clock, ServerManager& server,
                        BackupService& backup, ServerUpdateOptions options = {});
    ~ServerUpdateService();
    ServerUpdateService(const ServerUpdateService&) = delete;
    ServerUpdateService& operator=(const ServerUpdateService&) = delete;

    void start();
    void stop();
    // The settings were saved: a changed interval or switch counts from now.
    void apply();
    // Checks now, whatever the interval; `done` runs on the service's thread once it has.
    void check_now(std::function<void()> done = {});
    // The user's go-ahead for updating a modded server to the newest build known.
    void allow_modded_update();

    ServerUpdateStatus status() const;

private:
    enum class Outcome { nothing_to_do, wait_for_players, wait_for_go_ahead, finished };

    void _loop(std::stop_token stop);
    // Sleeps until `when` (none: until woken); false when the service stops.
    bool _sleep_until(const std::optional<QDateTime>& when, std::stop_token stop);
    void _check(std::stop_token stop, bool asked);
    Outcome _try_automatic_update(std::stop_token stop);
    void _update(const ServerBuild& installed, const std::string& newest, bool was_running,
                 std::stop_token stop);
    // Players on the local server: its API's count, else the count from its log.
    int _players_online(std::stop_token stop) const;
    // Asks the running server's query port whether it runs mods; what it last said stays when it
    // is stopped or silent.
    void _look_for_mods();
    void _set_automatic(ServerUpdateStatus::Automatic state, int players = 0,
                        std::optional<QDateTime> next_look = std::nullopt);
    void _reread_installed();
    void _publish() const;
    void _log(const std::string& message) const;
    std::string _server_dir() const;
    std::string _setting_text(const char* key) const;

    EventBus& bus_;
    const ConfigManager& config_;
    Clock& clock_;
    ServerManager& server_;
    BackupService& backup_;
    const ServerUpdateOptions options_;
    EventBus::Subscription installed_subscription_;
    EventBus::Subscription started_subscription_;

    mutable std::mutex mutex_;
    ServerUpdateStatus status_;
    std::stop_source wake_;  // requested to wake the loop; replaced for every sleep
    bool check_asked_ = false;
    bool settings_applied_ = false;
    bool go_ahead_asked_ = false;
    bool server_started_ = false;  // a start was announced: the mods are looked for while it runs
    std::vector<std::function<void()>> check_waiters_;
    std::string approved_build_;   // the modded server may be updated to this build
    std::string announced_build_;  // "server_update_available" told of this build
    std::string waited_for_;       // the wait that was logged, so that it is logged once
    ServerQueryClient query_;      // the service's thread only

    std::jthread thread_;
};

}  // namespace orvane
