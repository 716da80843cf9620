#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config_manager.h"
#include "core/backup_list.h"
#include "core/clock.h"
#include "core/game_api.h"

namespace orvane {

// A monitored server as the web console shows it: never its token.
struct ConsoleServerEntry {
    std::string name;
    std::string host;
    int port = 0;
};

struct ConsoleBackups {
    bool auto_enabled = false;
    int interval_minutes = 30;
    int retain = 10;
    std::vector<LocalBackup> entries;  // newest first (list_local_backups)
};

// Operation-log lines numbered from 1 in the order they were logged.
struct ConsoleLogLines {
    unsigned long long last = 0;     // the number of the newest line logged so far
    std::vector<std::string> lines;  // the lines after the asked-for number, oldest first
};

struct ConsoleUpdateCheck {
    bool reached = false;     // the update server answered
    bool has_update = false;  // a newer version than the running one
    std::string local_version;
    std::string remote_version;
    std::string channel;  // the channel's catalogue name ("稳定版", "测试版")
};

// (success, message): the message is a catalogue key or a raw text, empty when there is nothing
// to add; the console translates it for its reader.
using ConsoleDone = std::function<void(bool ok, const std::string& message)>;

// What the web console may read and do, implemented by the window (and by the headless host).
// The console calls it from its own threads, several at a time; none of these calls is ever made
// on the host's window thread, and none after run_web_server has returned. Nothing may throw.
//
// Reads return at once and touch no window: they read the services under their own locks. The
// two marked "may block" may take a moment (a walk over folders, a hand-off to the window
// thread), which is why the console never calls them with a lock held.
//
// Operations return at once: work that touches the window goes to the window thread (ui_call), and
// `done` is called exactly once, from any thread, when it ended. The console waits for it only a
// bounded time and copes with a call that comes after it stopped waiting.
class ConsoleController {
public:
    virtual ~ConsoleController() = default;

    // ---- reads ----
    virtual std::optional<std::chrono::system_clock::time_point> next_backup_time() const = 0;
    virtual int player_count() const = 0;
    // The monitor's detected limit, else the setting (as the dashboard shows it).
    virtual int max_players() const = 0;
    virtual std::string server_name() const = 0;
    virtual std::string save_name() const = 0;
    // The monitor's last game state; an empty object when the server did not answer.
    virtual Json server_state() const = 0;
    // The server's own state from its query port: "playing", "idle", "loading", "offline", or
    // empty when that port did not answer.
    virtual std::string server_query_state() const { return {}; }
    // A server process launched by the program is alive.
    virtual bool server_running() const = 0;
    virtual double cpu_usage() const = 0;
    virtual double memory_usage() const = 0;
    virtual std::vector<double> cpu_history() const = 0;
    virtual std::vector<double> mem_history() const = 0;
    virtual std::vector<ConsoleServerEntry> monitored_servers() const = 0;
    virtual int active_server() const = 0;  // index into monitored_servers(), -1 when none
    virtual ConsoleLogLines log_lines_after(unsigned long long after) const = 0;
    // "zh-CN" or "en": the program's language, the console's default.
    virtual std::string language() const = 0;
    // May block: lists the backup folders.
    virtual ConsoleBackups backups() const = 0;
    // May block: the blueprint folder as the blueprint page finds it (blueprints::blueprint_dir);
    // empty when there is none.
    virtual std::string blueprint_dir() const = 0;

    // ---- operations ----
    virtual void start_server(ConsoleDone done) = 0;
    virtual void stop_server(ConsoleDone done) = 0;
    virtual void restart_server(ConsoleDone done) = 0;
    virtual void select_monitored_server(int index, ConsoleDone done) = 0;
    virtual void backup_now(ConsoleDone done) = 0;
    virtual void check_update(std::function<void(const ConsoleUpdateCheck&)> done) = 0;
    // The console added or deleted blueprint files (the page may refresh its list).
    virtual void blueprints_changed() {}
    // One line for the operation log, already in the program's language; returns at once.
    virtual void log(const std::string& message) = 0;
    // Where the console takes the time from (session expiry, login pauses, upload names).
    virtual Clock& clock() { return system_clock(); }

    // ---- the watched server's administration through its API ----
    // Its API with the stored token; none when this host administers no server.
    virtual std::optional<GameApiEndpoint> watched_game_api() const { return std::nullopt; }
    // How the watched server is named to the user: "本机服务器 (127.0.0.1:7777)".
    virtual std::string watched_server_label() const { return {}; }
    // Keeps a token obtained for the watched server where the monitor takes it from.
    virtual void store_watched_token(const std::string& token, ConsoleDone done) {
        (void)token;
        done(false, "无法保存 Token");
    }
};

}  // namespace orvane
