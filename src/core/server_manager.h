#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/config_manager.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/process_runner.h"
#include "core/worker_threads.h"
#include "platform/top_level_windows.h"

namespace orvane {

// What a start needs; also the payload of "request_restart".
struct ServerStartArgs {
    std::string install_path;
    int game_port = 7777;
    int beacon_port = 8888;
    int max_players = 4;
    std::string custom_params;
};

// Where SteamCMD is fetched from; tests serve it from loopback.
struct SteamCmdSource {
    std::string base_url;  // ends with "/"; the platform's archive name is appended
    std::string ca_file;   // empty: the system's trusted certificates
};
SteamCmdSource default_steamcmd_source();

struct ServerManagerOptions {
    SteamCmdSource steamcmd = default_steamcmd_source();
    // A stop ends every server process of this user by name. Tests narrow that to their own folder
    // (Linux), so they never touch a server they did not start.
    std::string kill_only_under;
};

// Launches and supervises the dedicated server, restarts it after an abnormal exit, hides its
// console window, and runs SteamCMD. Reports only through the bus and completions.
class ServerManager {
public:
    using Result = std::pair<bool, std::string>;  // (success, untranslated error text)
    using Completion = std::function<void(bool success, const std::string& message)>;

    ServerManager(EventBus& bus, const ConfigManager& config, Clock& clock = system_clock(),
                  ServerManagerOptions options = {});
    // A running server is left running: it outlives the manager.
    ~ServerManager();

    static std::vector<std::string> build_args(const std::string& exe, int game_port, int beacon_port,
                                               int max_players, const std::string& custom_params);

    Result start(const std::string& install_root, int game_port, int beacon_port, int max_players,
                 const std::string& custom_params);
    void stop();
    void restart(const ServerStartArgs& args);
    void cancel_pending_restart();

    // The alive test: a launched process that has not exited.
    bool is_running() const;
    int player_count() const { return player_count_.load(); }
    bool manual_stop_requested() const { return manual_stop_requested_.load(); }
    bool pending_restart() const { return _pending_restart.load(); }

    // Console window of the server (Windows; elsewhere nothing is ever found).
    void _hide_console_window_async(int limit_seconds = 120);
    std::vector<platform::TopLevelWindow> _find_console_hwnds() const;
    bool set_console_visible(bool show);

    // SteamCMD. Completions are called exactly once, on the worker thread.
    bool install_or_update(const std::string& install_root, const std::string& branch, Completion done = {});
    void download_steamcmd(const std::string& target_dir, Completion done = {});
    void update_steamcmd(const std::string& install_root, Completion done = {});

private:
    struct Launch;

    void _supervise(std::shared_ptr<Launch> launch, ProcessSpec command, std::stop_token stop);
    void _handle_exit(const std::shared_ptr<Launch>& launch, int exit_code, std::stop_token stop);
    void _end_launch(const std::shared_ptr<Launch>& launch);
    bool _superseded(const std::shared_ptr<Launch>& launch) const;
    void _watch_console(int limit_seconds, std::stop_token stop);
    void _on_output_line(const std::string& line);
    void _run_steamcmd(std::vector<std::string> args, const std::string& working_dir,
                       const char* success_message, const Completion& done, std::stop_token stop);
    void _download_steamcmd(const std::string& target_dir, const Completion& done, std::stop_token stop);
    std::shared_ptr<Launch> _current_launch() const;
    void _log(const std::string& message);

    EventBus& bus_;
    const ConfigManager& config_;
    Clock& clock_;
    const ServerManagerOptions options_;

    mutable std::mutex launch_mutex_;
    std::shared_ptr<Launch> process_;  // the most recent launch; cleared by a stop
    std::atomic<bool> manual_stop_requested_{false};
    std::atomic<bool> _pending_restart{false};
    std::mutex _restart_lock;
    std::atomic<int> player_count_{0};

    WorkerThreads workers_;  // last: stopped and joined before the state above goes away
};

}  // namespace orvane
