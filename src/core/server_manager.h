#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config_manager.h"
#include "core/clock.h"
#include "core/crash_loop.h"
#include "core/events.h"
#include "core/player_roster.h"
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

// The start arguments as the settings hold them now, ports and players brought within what a
// server can use: for starts without a window (the automatic restart of a program without one,
// its timetable and its web console).
ServerStartArgs stored_start_args(const ConfigManager& config);

// Where SteamCMD is fetched from; tests serve it from loopback.
struct SteamCmdSource {
    std::string base_url;  // ends with "/"; the platform's archive name is appended
    std::string ca_file;   // empty: the system's trusted certificates
};
SteamCmdSource default_steamcmd_source();

struct ServerManagerOptions {
    SteamCmdSource steamcmd = default_steamcmd_source();
    // How long one call to the local server's API may wait; a save may take longer.
    std::chrono::milliseconds api_timeout{3000};
    std::chrono::milliseconds save_timeout{60000};
    // Refuse every start while this program runs as root (the program sets it unless told
    // --allow-root): the game and SteamCMD refuse root too, and the saves would land in root's home.
    bool refuse_superuser = false;
};

// How a stop ended.
enum class StopOutcome {
    nothing_running,
    saved,      // saved through the API, then shut down by it
    on_signal,  // ended on SIGINT (Windows: its console window closed)
    killed,     // forced after the grace time (at once with stop_grace_seconds 0)
    abandoned,  // the manager went away first
};

// Whether an install, update or SteamCMD run was started.
enum class ToolRun { started, refused, server_running };

// Launches and supervises the dedicated server: one server per install root, adopted when an
// earlier run left it running; stops that save; a restart after an end nobody asked for, a hang
// watchdog and a crash-loop breaker. Also hides its console window and runs SteamCMD. Reports
// only through the bus and completions.
class ServerManager {
public:
    using Result = std::pair<bool, std::string>;  // (success, untranslated error text)
    using Completion = std::function<void(bool success, const std::string& message)>;
    using StopDone = std::function<void(StopOutcome)>;

    // start()'s refusal while a server runs; the completion text of a refused SteamCMD run.
    static constexpr const char* ALREADY_RUNNING = "服务器已在运行";
    static constexpr const char* STOP_SERVER_FIRST = "服务器正在运行，请先停止服务器";
    // start()'s refusal while SteamCMD installs or updates the server's files.
    static constexpr const char* INSTALL_RUNNING = "服务器正在安装/更新，请等它结束后再启动";
    // start()'s refusal under root, also logged.
    static constexpr const char* REFUSED_AS_ROOT =
        "🚫 以 root 身份运行时不启动服务器：专用服务器和 SteamCMD 都不应以 root 运行，存档也会写进 root "
        "的主目录。请以普通用户运行本程序，或用 --allow-root 启动以强制允许";
    // The dashboard's words for a paused crash loop.
    static constexpr const char* CRASH_LOOP_STATE = "崩溃循环：已暂停自动重启";
    // No hang is declared this soon after a launch: the save is still loading.
    static constexpr int WATCHDOG_START_GRACE_SECONDS = 600;
    static constexpr int WATCHDOG_INTERVAL_SECONDS = 30;

    // Adopts a server already running from the settings' install root.
    ServerManager(EventBus& bus, const ConfigManager& config, Clock& clock = system_clock(),
                  ServerManagerOptions options = {});
    // A running server is left running: it outlives the manager.
    ~ServerManager();

    static std::vector<std::string> build_args(const std::string& exe, int game_port, int beacon_port,
                                               int max_players, const std::string& custom_params);

    // Takes over a server left running from the settings' install root (as the constructor does),
    // or says again that one was taken over, for a window that subscribed after the construction.
    // True when a server runs.
    bool adopt_running();
    // Refused (with a log line) while a server runs, also one this manager did not launch, and
    // under root when the options say so.
    Result start(const std::string& install_root, int game_port, int beacon_port, int max_players,
                 const std::string& custom_params);
    // The safe stop, on a worker; returns at once. `done` runs on a worker once the server has
    // ended; a stop asked for while one runs joins it. "server_state" says `running` true with
    // `stopping` true as it begins, and false once the server has ended.
    void stop(StopDone done = {});
    // The same, waiting for the end (nothing when `cancel` came first): for workers and the
    // program's exit, never the window thread.
    std::optional<StopOutcome> stop_and_wait(std::stop_token cancel = {});
    void restart(const ServerStartArgs& args);
    void cancel_pending_restart();

    // The alive test: from the moment start() accepted a launch until the server has ended.
    bool is_running() const;
    // Running, but found rather than launched: its exit code will not be known.
    bool adopted() const;
    bool stopping() const;
    // SteamCMD is installing or updating the server's files.
    bool installing() const { return installing_.load() > 0; }
    int player_count() const { return player_count_.load(); }
    // The players the log names, in the order they joined (see players_to_show for the card).
    std::vector<std::string> player_names() const;
    bool manual_stop_requested() const { return manual_stop_requested_.load(); }
    bool pending_restart() const { return _pending_restart.load(); }
    // Three unwanted ends within ten minutes; cleared by the next start by hand. Also announced as
    // "crash_loop" with `paused`.
    bool crash_loop_paused() const;

    // Writes the player limit into Game.ini now, or, while the server runs (it rewrites its ini
    // files as it ends), once it has ended.
    void sync_game_ini();

    // Console window of the server (Windows; elsewhere nothing is ever found).
    void _hide_console_window_async(int limit_seconds = 120);
    std::vector<platform::TopLevelWindow> _find_console_hwnds() const;
    bool set_console_visible(bool show);

    // SteamCMD, one run at a time. Completions are called exactly once, on the worker thread; when
    // nothing is started (no install root, a server running: STOP_SERVER_FIRST), on the caller's
    // thread at once. An install or update that switches the installed server to another branch
    // fetches it with `validate`; `beta_password`, when set, opens a private branch
    // (-betapassword). Its end is announced as "server_installed" with `ok`.
    ToolRun install_or_update(const std::string& install_root, const std::string& branch,
                              Completion done = {}, const std::string& beta_password = {});
    void download_steamcmd(const std::string& target_dir, Completion done = {});
    ToolRun update_steamcmd(const std::string& install_root, Completion done = {});

    // The build Steam offers on a branch, asked of SteamCMD (app_info_print) and waited for on the
    // caller's thread (a worker's). Its long output is read, not logged. Without a build, `error`
    // says why (an exit code, the system's words, or that SteamCMD named none).
    struct OfferedBuild {
        std::optional<std::string> build_id;
        std::string error;
    };
    OfferedBuild query_offered_build(const std::string& install_root, const std::string& branch,
                                     std::stop_token stop);

private:
    struct Launch;

    // Launch and end (server_supervision.cpp).
    bool _adopt_running(const std::string& install_root);
    void _announce_adoption(const std::string& pids);
    void _supervise(std::shared_ptr<Launch> launch, ProcessSpec command, std::stop_token stop);
    void _poll_adopted(std::shared_ptr<Launch> launch, std::stop_token stop);
    void _launch_ended(const std::shared_ptr<Launch>& launch, std::optional<int> exit_code,
                       std::stop_token stop);
    void _restart_after_wait(const std::shared_ptr<Launch>& launch, bool clean_exit, std::stop_token stop);
    void _end_launch(const std::shared_ptr<Launch>& launch);
    void _settle(const std::shared_ptr<Launch>& launch);
    bool _superseded(const std::shared_ptr<Launch>& launch) const;
    void _on_output_line(const std::string& line);
    void _clear_players();
    void _keep_server_log(const std::string& install_root);
    void _reset_crash_loop();

    // Stops (server_stop.cpp).
    void _request_stop(bool wanted, StopDone done);
    void _run_stop(std::stop_token stop);
    std::optional<StopOutcome> _stop_launch(const std::shared_ptr<Launch>& launch, std::stop_token stop);
    std::string _save_and_shut_down(const std::shared_ptr<Launch>& launch, const QDateTime& deadline,
                                    std::stop_token stop);
    bool _wait_for_end(const std::shared_ptr<Launch>& launch, std::optional<QDateTime> deadline,
                       std::chrono::steady_clock::time_point real_deadline, std::stop_token stop,
                       const std::function<void()>& each_look = {});
    void _finish_stop(StopOutcome outcome);

    void _watch_health(std::shared_ptr<Launch> launch, std::stop_token stop);  // server_watchdog.cpp
    void _watch_console(int limit_seconds, std::stop_token stop);
    struct ToolExit {
        bool ran = false;        // it started and ended; `code` is its exit code
        bool abandoned = false;  // the manager went away first
        int code = 0;
        std::string error;  // why it did not run
    };
    ToolExit _steamcmd(std::vector<std::string> args, const std::string& working_dir, std::stop_token stop,
                       const std::function<void(const std::string&)>& on_line);
    void _run_steamcmd(std::vector<std::string> args, const std::string& working_dir,
                       const char* success_message, const Completion& done, std::stop_token stop);
    void _download_steamcmd(const std::string& target_dir, const Completion& done, std::stop_token stop);
    // True (the completion told) when a server runs. Otherwise, with `claim_install`, the install
    // counts as under way from now, so that no start slips in before it begins.
    bool _refuse_while_running(const std::string& install_root, const Completion& done,
                               bool claim_install = false);
    // One SteamCMD at a time: two in one folder fight over its lock and its files.
    bool _take_steamcmd_turn(std::stop_token stop);
    void _end_steamcmd_turn();
    std::shared_ptr<Launch> _current_launch() const;
    void _log(const std::string& message);

    EventBus& bus_;
    const ConfigManager& config_;
    Clock& clock_;
    const ServerManagerOptions options_;

    // One start (or adoption) decides at a time; recursive, as it announces what it decided and a
    // listener may ask for a start in return.
    std::recursive_mutex start_mutex_;
    mutable std::mutex launch_mutex_;
    std::shared_ptr<Launch> process_;  // the most recent launch; cleared once a stop has ended it
    std::string install_root_;         // where the last server was started or found
    std::atomic<bool> manual_stop_requested_{false};
    std::atomic<bool> _pending_restart{false};
    std::mutex _restart_lock;

    mutable std::mutex players_mutex_;
    PlayerRoster roster_;
    std::atomic<int> player_count_{0};

    mutable std::mutex stop_mutex_;
    std::condition_variable_any launch_settled_;  // with stop_mutex_: a launch settled, a stop began
    bool stop_running_ = false;
    bool stop_wanted_ = false;  // someone asked, not only the watchdog
    std::vector<StopDone> stop_waiters_;

    mutable std::mutex crash_mutex_;
    CrashLoopBreaker breaker_;
    bool auto_start_expected_ = false;  // "auto_restart" was announced: the next start is not by hand

    std::atomic<bool> ini_sync_pending_{false};

    std::atomic<int> installing_{0};
    std::mutex steamcmd_mutex_;
    std::condition_variable_any steamcmd_free_;
    bool steamcmd_busy_ = false;

    WorkerThreads workers_;  // last: stopped and joined before the state above goes away
};

}  // namespace orvane
