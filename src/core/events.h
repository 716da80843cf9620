#pragma once

#include <any>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvane {

// The event names services publish and the window subscribes to.
namespace EV {
inline constexpr const char* LOG = "log";
inline constexpr const char* SERVER_STATE = "server_state";
inline constexpr const char* SERVER_EXIT = "server_exit";  // reserved: neither published nor subscribed
// `reason` (text, when known): "crash", "exit" (the server ended by itself) or "hang" (the watchdog).
inline constexpr const char* AUTO_RESTART = "auto_restart";
// The watchdog found the server hung and is restarting it: `minutes` (int) without an answer.
inline constexpr const char* HANG_RESTART = "hang_restart";
// Automatic restarts paused (`paused` true) after a crash loop, or resumed by a start by hand.
inline constexpr const char* CRASH_LOOP = "crash_loop";
inline constexpr const char* PLAYER_JOIN = "player_join";
inline constexpr const char* PLAYER_LEAVE = "player_leave";
inline constexpr const char* MONITOR_TICK = "monitor_tick";
inline constexpr const char* BACKUP_DONE = "backup_done";
// A backup's upload to a remote location: `location` (its address as shown), `bytes_done`,
// `bytes_total` (long long), `files_done`, `files_total` (int), now and then while it runs.
inline constexpr const char* BACKUP_PROGRESS = "backup_progress";
// A remote location's upload has ended: `location`, `ok` (bool), `message` (why it failed, translated).
inline constexpr const char* REMOTE_BACKUP_DONE = "remote_backup_done";
inline constexpr const char* NEXT_BACKUP = "next_backup";
inline constexpr const char* SCHEDULE_START = "schedule_start";
inline constexpr const char* SCHEDULE_STOP = "schedule_stop";
inline constexpr const char* UPDATE_CHECKED = "update_checked";  // reserved
// An install or update of the server through SteamCMD ended (`ok`).
inline constexpr const char* SERVER_INSTALLED = "server_installed";
// What is known of server builds changed: the installed one, the newest, the automatic update.
inline constexpr const char* SERVER_UPDATE_STATE = "server_update_state";
// A newer server build than the installed one was found (`installed`, `newest`, `branch`); once
// per build.
inline constexpr const char* SERVER_UPDATE_AVAILABLE = "server_update_available";
// An automatic server update ended (`ok`, `message`): installed, or failed with the old build
// started again.
inline constexpr const char* SERVER_UPDATED = "server_updated";
// A check found a newer version of the program: `version` (text).
inline constexpr const char* UPDATE_AVAILABLE = "update_available";
}  // namespace EV
// Published by the server supervisor without a constant of its own.
inline constexpr const char* REQUEST_RESTART = "request_restart";

// The named fields of one event. Reading a field that is not there, or as the wrong type,
// throws: to the bus that is a failing callback.
class Payload {
public:
    Payload() = default;
    Payload(std::initializer_list<std::pair<const std::string, std::any>> fields) : fields_(fields) {}

    template <typename T>
    T get(const std::string& name) const {
        const auto found = fields_.find(name);
        if (found == fields_.end()) {
            throw std::out_of_range("payload has no field '" + name + "'");
        }
        return std::any_cast<T>(found->second);
    }
    bool has(const std::string& name) const { return fields_.contains(name); }

private:
    std::map<std::string, std::any> fields_;
};

// Named events with named payload fields; callbacks run on the emitting thread, outside the lock.
class EventBus {
public:
    using Callback = std::function<void(const Payload&)>;
    // Identifies one callback; subscribing the same handle again lists that callback twice.
    using Subscription = std::shared_ptr<const Callback>;

    Subscription subscribe(const std::string& event, Callback callback);
    void subscribe(const std::string& event, const Subscription& subscription);
    // Removes the first listed occurrence; nothing happens when it is not listed.
    void unsubscribe(const std::string& event, const Subscription& subscription);
    // Never fails: a failing callback is reported on standard error and the rest still run.
    void emit(const std::string& event, const Payload& payload = {}) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::vector<Subscription>> table_;
};

}  // namespace orvane
