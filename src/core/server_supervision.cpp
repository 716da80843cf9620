/*
 * Follows a server from start or discovery to its end and decides what happens then. _supervise
 * runs a launched process and reads its output, while _poll_adopted watches the folder of a server
 * found already running; both mark the launch exited and pass it to _launch_ended. There an end
 * that was asked for is closed quietly, and an unwanted one gets a log copy and may lead to an
 * automatic restart. The stop code waits for a launch to settle, so a path that ends one has to
 * reach _settle. State is shared with other threads through several mutexes and flags.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/game_ini.h"
#include "core/i18n.h"
#include "core/server_launch.h"
#include "core/server_manager.h"
#include "core/utils.h"
#include "platform/folder_processes.h"
#include "platform/system_metrics.h"

namespace orvane {
namespace {

// Copies of the server's own log kept after unwanted ends; the next start overwrites the original.
constexpr int KEPT_SERVER_LOGS = 5;

// Joins the process ids for the log: 12 and 34 become "12, 34", and an empty list gives an empty
// string.
std::string pid_list(const std::vector<platform::FolderProcess>& found) {
    std::string text;
    for (const platform::FolderProcess& process : found) {
        text += (text.empty() ? "" : ", ") + std::to_string(process.pid);
    }
    return text;
}

}  // namespace

// Takes over whatever runs under the root's server folder as a new launch; false means no root or
// no process there. Both callers hold start_mutex_, which keeps two adoptions from running at
// once.
bool ServerManager::_adopt_running(const std::string& install_root) {
    if (install_root.empty()) {
        return false;
    }
    const std::string server_dir = get_paths(install_root).server_dir;
    const std::vector<platform::FolderProcess> found = platform::processes_under(server_dir);
    if (found.empty()) {
        return false;
    }
    auto launch = std::make_shared<Launch>();
    launch->install_root = install_root;
    launch->server_dir = server_dir;
    launch->game_port = bounded_setting(config_, "game_port", 7777, 1, 65535);
    launch->adopted = true;
    launch->began = clock_.now();
    // The process already exists, so _stop_launch must not spend its start-up wait (200 rounds of
    // 50 ms, 10 seconds) on it.
    launch->started = true;
    // Names from an earlier launch would linger otherwise, because _poll_adopted reads no output
    // lines that could correct them.
    _clear_players();
    {
        std::lock_guard lock(launch_mutex_);
        process_ = launch;
        install_root_ = install_root;
    }
    _announce_adoption(pid_list(found));
    workers_.spawn([this, launch](std::stop_token stop) { _poll_adopted(launch, stop); });
    workers_.spawn([this, launch](std::stop_token stop) { _watch_health(launch, stop); });
    return true;
}

void ServerManager::_announce_adoption(const std::string& pids) {
    _log(_("🔎 发现已在运行的服务器（PID {}），已接管：可停止或重启，结束时会记录", pids));
    bus_.emit(EV::SERVER_STATE, {{"running", true}});
}

// Safe to repeat: a live launch is kept and gets no second set of watchers. If it was adopted, it
// is only announced again with its present process ids.
bool ServerManager::adopt_running() {
    std::lock_guard serial(start_mutex_);
    const auto launch = _current_launch();
    if (launch && !launch->exited) {
        if (launch->adopted) {
            _announce_adoption(pid_list(platform::processes_under(launch->server_dir)));
        }
        return true;
    }
    return _adopt_running(setting_text(config_, "install_path"));
}

// The roster is read and counted under one lock, so the count matches the change just seen. Events
// and log lines go out after the lock is released.
void ServerManager::_on_output_line(const std::string& line) {
    _log(line);  // the server's own words are never translated
    PlayerRoster::Seen seen;
    int count = 0;
    {
        std::lock_guard lock(players_mutex_);
        seen = roster_.read(line);
        count = roster_.count();
    }
    player_count_ = count;
    if (seen.change == PlayerRoster::Change::joined) {
        bus_.emit(EV::PLAYER_JOIN, {{"count", count}, {"name", seen.name}});
        _log(seen.name.empty() ? _("👤 玩家加入，当前在线: {}", count)
                               : _("👤 玩家 {} 加入，当前在线: {}", seen.name, count));
    } else if (seen.change == PlayerRoster::Change::left) {
        bus_.emit(EV::PLAYER_LEAVE, {{"count", count}, {"name", seen.name}});
        _log(seen.name.empty() ? _(" 玩家离开，当前在线: {}", count)
                               : _("👋 玩家 {} 离开，当前在线: {}", seen.name, count));
    }
}

void ServerManager::_clear_players() {
    std::lock_guard lock(players_mutex_);
    roster_.clear();
    player_count_ = 0;
}

// With no current launch at all this is false, so a launch whose process_ was just reset still
// gets to report that the server is down.
bool ServerManager::_superseded(const std::shared_ptr<Launch>& launch) const {
    const auto current = _current_launch();
    return current && current != launch;
}

void ServerManager::_end_launch(const std::shared_ptr<Launch>& launch) {
    // A newer launch owns the window's running state by now; this one must not turn it off.
    if (!_superseded(launch)) {
        bus_.emit(EV::SERVER_STATE, {{"running", false}});
    }
}

void ServerManager::_settle(const std::shared_ptr<Launch>& launch) {
    {
        // Set under the mutex that waiters hold while testing it; otherwise the change could fall
        // between their test and their sleep, and the wake-up would be missed.
        std::lock_guard lock(stop_mutex_);
        launch->settled = true;
    }
    launch->ended.request_stop();
    launch_settled_.notify_all();
}

void ServerManager::_supervise(std::shared_ptr<Launch> launch, ProcessSpec command, std::stop_token stop) {
    // No process was created, so there is no exit code; _launch_ended takes its stopped branch and
    // clears the stop flags.
    if (launch->stopped) {
        launch->exited = true;  // stopped before it could start
        return _launch_ended(launch, std::nullopt, stop);
    }
    std::string error;
    std::unique_ptr<RunningProcess> process = start_process(command, error);
    if (!process) {
        _log(_("启动错误: {}", error));
        // A failed start is not retried, and settling still releases a stop that is waiting on
        // this launch.
        _pending_restart = false;
        launch->exited = true;
        _end_launch(launch);
        return _settle(launch);
    }
    launch->started = true;
    bus_.emit(EV::SERVER_STATE, {{"running", true}});

    if (read_output_lines(*process, stop, [this](const std::string& line) { _on_output_line(line); }) ==
        ReadEnd::stop_requested) {
        return abandon_running_process(std::move(process));  // the manager goes; the server stays
    }
    // From here on _run_stop and adopt_running treat this launch as over and look for other
    // processes instead.
    launch->exited = true;
    const int exit_code = exit_code_of(*process);
    _log(_("服务器退出码: {}", exit_code));
    _launch_ended(launch, exit_code, stop);
}

void ServerManager::_poll_adopted(std::shared_ptr<Launch> launch, std::stop_token stop) {
    // No handle tells when a found server ends: look for its processes, in real time (a process's
    // end is no event of the manager's clock). A look costs a walk through all processes: seldom
    // while it just runs, often while a stop waits for it.
    while (!platform::processes_under(launch->server_dir).empty()) {
        std::unique_lock lock(stop_mutex_);
        const bool was_stopping = stop_running_;
        const auto pause = was_stopping ? std::chrono::milliseconds(250) : std::chrono::seconds(2);
        // Wakes early only when a stop begins during the 2 second pause. Once one is under way the
        // condition stays false, so the full 250 ms pass and the loop does not spin.
        launch_settled_.wait_for(lock, stop, pause, [&] { return stop_running_ && !was_stopping; });
        if (stop.stop_requested()) {
            return;
        }
    }
    launch->exited = true;
    _log(_("ℹ️ 已接管的服务器已结束（退出码未知）"));
    _launch_ended(launch, std::nullopt, stop);
}

// Runs once the process is gone. Paths that leave the server down report it and then settle; the
// restart path settles first and reports "running" false only if the restart is cancelled.
void ServerManager::_launch_ended(const std::shared_ptr<Launch>& launch, std::optional<int> exit_code,
                                  std::stop_token stop) {
    _clear_players();
    // The server has written its ini files as it ended; what the user saved meanwhile goes in now.
    if (ini_sync_pending_.exchange(false)) {
        orvane::sync_game_ini(config_, bus_);
    }
    if (launch->stopped) {
        manual_stop_requested_ = false;
        _pending_restart = false;
        {
            std::lock_guard lock(launch_mutex_);
            if (process_ == launch) {
                process_.reset();
            }
        }
        _end_launch(launch);
        return _settle(launch);
    }

    // An end nobody here asked for: a crash, the game's own restart, the system's out-of-memory
    // killer, or someone else's Shutdown.
    _keep_server_log(launch->install_root);
    // A watchdog end counts as a known cause: it passes this check without an exit code, and the
    // auto_restart setting below does not hold it back.
    const bool watchdog = launch->watchdog_ended.load();
    if (!exit_code && !watchdog) {
        _end_launch(launch);  // a found server's end says nothing of why: it is left stopped
        return _settle(launch);
    }
    if (exit_code && ended_by_sigkill(*exit_code) && !launch->killed) {
        const auto free = platform::memory_available_bytes();
        _log(
            _("⚠️ 服务器被系统强制结束（SIGKILL，并非本程序所为）— "
              "内存不足？当前可用内存: "
              "{} "
              "MB",
              free ? std::to_string(*free / (1024 * 1024)) : std::string("?")));
    } else if (exit_code == 0) {
        _log(
            _("ℹ️ "
              "服务器自行退出（并非本程序要求的停止），例如游戏的定时重启"));
    }
    if (!watchdog && !is_truthy(config_.get("auto_restart", true))) {
        _pending_restart = false;
        _end_launch(launch);
        return _settle(launch);
    }
    bool paused = false;
    {
        // Ends that were asked for returned earlier, so they do not count towards the crash loop;
        // clean exits and watchdog ends do.
        std::lock_guard lock(crash_mutex_);
        paused = breaker_.record_end(clock_.now());
    }
    if (paused) {
        _log(_("⛔ 服务器 10 分钟内 3 次意外结束，疑似崩溃循环：已暂停自动重启，请检查服务器后手动启动"));
        _pending_restart = false;
        bus_.emit(EV::CRASH_LOOP, {{"paused", true}});
        _end_launch(launch);
        return _settle(launch);
    }
    // Settled before the five-second wait, so a stop arriving meanwhile need not sit through it.
    _settle(launch);
    _restart_after_wait(launch, exit_code == 0 && !watchdog, stop);
}

void ServerManager::_restart_after_wait(const std::shared_ptr<Launch>& launch, bool clean_exit,
                                        std::stop_token stop) {
    _pending_restart = true;
    _log(clean_exit ? _("🔄 5秒后自动重启...") : _("⚠️ 异常退出，5秒后自动重启..."));
    if (!clock_.sleep_for(std::chrono::seconds(5), stop)) {
        return;
    }
    const auto stop_asked = [&] { return manual_stop_requested_.load() || launch->stopped.load(); };
    if (stop_asked() || !_pending_restart) {
        _log(_("ℹ️ 自动重启已取消"));
        _pending_restart = false;
        return _end_launch(launch);
    }
    bool cancelled = false;
    {
        // _request_stop sets its flags under this same lock, so a stop made since the first check
        // is seen here, before the restart is announced.
        std::lock_guard lock(_restart_lock);
        cancelled = stop_asked() || !_pending_restart;
        _pending_restart = false;
    }
    if (cancelled) {
        return _end_launch(launch);  // outside the lock: a subscriber may call stop()
    }
    {
        std::lock_guard lock(crash_mutex_);
        auto_start_expected_ = true;  // the start that answers is not one by hand
    }
    _log(_("🔄 执行自动重启..."));
    // The watchdog outranks the exit code: a hang that ended with code 0 is still reported as
    // "hang".
    const std::string reason = launch->watchdog_ended ? "hang" : (clean_exit ? "exit" : "crash");
    bus_.emit(EV::AUTO_RESTART, {{"reason", reason}});
}

void ServerManager::_keep_server_log(const std::string& install_root) {
    const std::string server_dir = get_paths(install_root).server_dir;
    // An empty path would make QDir look in the working directory.
    if (server_dir.empty()) {
        return;
    }
    const QString source =
        QDir(QString::fromStdString(server_dir)).filePath("FactoryGame/Saved/Logs/FactoryGame.log");
    if (!QFileInfo(source).isFile()) {
        return;
    }
    const QDir folder(QDir(QString::fromStdString(install_root)).filePath("manager_logs"));
    if (!QDir().mkpath(folder.path())) {
        return;
    }
    const QString stamp = QStringLiteral("FactoryGame_") + clock_.now().toString("yyyyMMdd_HHmmss");
    QString target = folder.filePath(stamp + ".log");
    // A second copy within the same second gets the suffix _2, the next _3, because QFile::copy
    // does not overwrite.
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = folder.filePath(stamp + "_" + QString::number(n) + ".log");
    }
    const std::string shown = QDir::toNativeSeparators(target).toStdString();
    if (!QFile::copy(source, target)) {
        _log(_("⚠️ 无法保存服务器日志副本: {}", shown));
        return;
    }
    _log(_("📄 已保存服务器日志副本: {}", shown));
    // The stamp runs from year down to second, so name order is age order and the first entry is
    // the oldest. With seven copies, two are removed.
    QStringList kept = folder.entryList({"FactoryGame_*.log"}, QDir::Files, QDir::Name);
    while (kept.size() > KEPT_SERVER_LOGS) {
        QFile::remove(folder.filePath(kept.takeFirst()));
    }
}

}  // namespace orvane
