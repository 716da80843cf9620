/*
 * Decides whether a server may start, records each launch and hands it to workers, and turns
 * stored settings into start arguments. start() does its deciding under start_mutex_, then
 * publishes a filled Launch under launch_mutex_; from then on is_running() is true, until that
 * launch is marked exited or process_ no longer holds it. The small queries copy shared state
 * under its own mutex and return at once. restart() launches nothing itself: it stops the server,
 * pauses and emits REQUEST_RESTART with the arguments.
 */
#include "core/server_manager.h"

#include <QDir>
#include <QFileInfo>

#include "core/game_ini.h"
#include "core/i18n.h"
#include "core/port_check.h"
#include "core/server_launch.h"
#include "core/setting_numbers.h"
#include "core/utils.h"
#include "platform/dedicated_server.h"
#include "platform/superuser.h"

namespace orvane {
namespace {

// For the log line only: nothing is quoted, so the arguments "a" and "b c" read as "a b c".
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

}  // namespace

SteamCmdSource default_steamcmd_source() {
    return {platform::dedicated_server::STEAMCMD_DOWNLOAD_BASE, {}};
}

std::string setting_text(const ConfigManager& config, const char* key) {
    const Json value = config.get(key, "");
    return value.is_string() ? value.get<std::string>() : std::string();
}

int bounded_setting(const ConfigManager& config, const char* key, int fallback, int low, int high) {
    const Json value = config.get(key, fallback);
    if (!value.is_number()) {
        return fallback;
    }
    // The range is checked on the double, before the cast, so a number too large for int yields
    // the fallback instead of overflowing. Both bounds are allowed and a fraction is cut off:
    // within 0 to 10, 9.7 gives 9 and 10.2 gives the fallback.
    const double number = value.get<double>();
    return number >= low && number <= high ? int(number) : fallback;
}

ServerStartArgs stored_start_args(const ConfigManager& config) {
    // One snapshot serves all five values, so a setting changed meanwhile cannot mix old and new
    // ones in a single start.
    const Json settings = config.snapshot();
    const auto number = [&](const char* key, long long low, long long high, long long fallback) {
        // This call takes the JSON value itself, with the bounds before the fallback; the function
        // above takes the fallback before the bounds. Mixing up the two orders would still
        // compile.
        return int(bounded_setting(settings.value(key, Json(fallback)), low, high, fallback));
    };
    const auto text = [&](const char* key) {
        const Json value = settings.value(key, Json(""));
        return value.is_string() ? value.get<std::string>() : std::string();
    };
    return {text("install_path"), number("game_port", LOWEST_PORT, HIGHEST_PORT, 7777),
            number("beacon_port", LOWEST_PORT, HIGHEST_PORT, 8888), number("max_players", 1, MOST_PLAYERS, 4),
            text("custom_startup_params")};
}

ServerManager::ServerManager(EventBus& bus, const ConfigManager& config, Clock& clock,
                             ServerManagerOptions options)
    : bus_(bus), config_(config), clock_(clock), options_(std::move(options)) {
    // The server outlives the manager: the one an earlier run left running is this run's to watch.
    install_root_ = setting_text(config_, "install_path");
    adopt_running();
}

ServerManager::~ServerManager() {
    workers_.stop_all();
}

void ServerManager::_log(const std::string& message) {
    bus_.emit(EV::LOG, {{"message", message}});
}

// Returns a copy of the pointer, so the launch stays alive for the caller even when process_ is
// replaced or cleared right afterwards.
std::shared_ptr<ServerManager::Launch> ServerManager::_current_launch() const {
    std::lock_guard lock(launch_mutex_);
    return process_;
}

bool ServerManager::is_running() const {
    const auto launch = _current_launch();
    return launch && !launch->exited;
}

bool ServerManager::adopted() const {
    const auto launch = _current_launch();
    return launch && !launch->exited && launch->adopted;
}

bool ServerManager::stopping() const {
    std::lock_guard lock(stop_mutex_);
    return stop_running_;
}

std::vector<std::string> ServerManager::player_names() const {
    std::lock_guard lock(players_mutex_);
    return roster_.names();
}

bool ServerManager::crash_loop_paused() const {
    std::lock_guard lock(crash_mutex_);
    return breaker_.paused();
}

ServerManager::Result ServerManager::start(const std::string& install_root, int game_port, int beacon_port,
                                           int max_players, const std::string& custom_params) {
    if (install_root.empty()) {
        return {false, "请先设置安装根目录"};
    }
    const std::string server_dir = get_paths(install_root).server_dir;
    const std::string exe =
        QDir::toNativeSeparators(
            QDir(QString::fromStdString(server_dir)).filePath(platform::dedicated_server::LAUNCH_PROGRAM))
            .toStdString();
    if (!QFileInfo::exists(QString::fromStdString(exe))) {
        return {false, "服务器文件不存在"};
    }
    if (options_.refuse_superuser && platform::running_as_superuser()) {
        _log(_(REFUSED_AS_ROOT));
        return {false, REFUSED_AS_ROOT};
    }
    // Two starts close together (a click and the autostart timer) must give one server; so must a
    // start beside a server an earlier run of the manager left running.
    std::lock_guard serial(start_mutex_);
    // The search for a server this manager does not know of runs only when it knows of none
    // itself. Finding one adopts it, and the start is still refused.
    if (is_running() || _adopt_running(install_root)) {
        _log(_("ℹ️ 服务器已在运行，未再启动第二个"));
        return {false, ALREADY_RUNNING};
    }
    // Read under start_mutex_, the mutex under which an install raises its count: either this
    // start sees the install, or the install sees the launch made below.
    if (installing()) {
        _log(_("⏳ 服务器正在安装/更新，结束前不能启动"));
        return {false, INSTALL_RUNNING};
    }
    // A server that cannot bind its ports runs on without players ever reaching it.
    if (const std::vector<TakenPort> taken = taken_server_ports(game_port, beacon_port); !taken.empty()) {
        for (const TakenPort& port : taken) {
            _log(_("❌ {}，服务器未启动", describe_taken_port(port)));
        }
        return {false, taken_ports_message(taken)};
    }
    bool automatic = false;
    {
        std::lock_guard lock(crash_mutex_);
        // The mark is used up by the first start that gets past the checks above; a refused start
        // leaves it set. An automatic start keeps the breaker's count, any other start clears it.
        automatic = std::exchange(auto_start_expected_, false);
    }
    if (!automatic) {
        // Called after the block above has let go of crash_mutex_, which this method locks itself
        // and which is not recursive.
        _reset_crash_loop();
    }
    manual_stop_requested_ = false;
    _pending_restart = false;
    const std::vector<std::string> args = build_args(exe, game_port, beacon_port, max_players, custom_params);
    _log(_(">>> 正在启动服务器..."));
    _log(_("命令: {}", joined(args)));

    // The plain fields have no lock of their own, so they are filled in before the launch is
    // published and before the workers can read them.
    auto launch = std::make_shared<Launch>();
    launch->install_root = install_root;
    launch->server_dir = server_dir;
    launch->game_port = game_port;
    launch->began = clock_.now();
    _clear_players();
    {
        std::lock_guard lock(launch_mutex_);
        // From here is_running() is true although no process exists yet, so a second start waiting
        // for start_mutex_ is refused.
        process_ = launch;
        install_root_ = install_root;
    }
    // The first argument is the program and the rest are its parameters, so build_args must return
    // at least one element.
    ProcessSpec command{args.front(), std::vector<std::string>(args.begin() + 1, args.end()), server_dir,
                        true};
    // Both workers hold their own pointer to the launch. start() reports success once they are
    // asked for, before it is known whether the process came up.
    workers_.spawn([this, launch, command = std::move(command)](std::stop_token stop) mutable {
        _supervise(std::move(launch), std::move(command), stop);
    });
    workers_.spawn([this, launch](std::stop_token stop) { _watch_health(launch, stop); });
    _hide_console_window_async(120);
    return {true, ""};
}

void ServerManager::restart(const ServerStartArgs& args) {
    _log(_(">>> 重启服务器..."));
    manual_stop_requested_ = false;
    _pending_restart = false;
    stop([this, args](StopOutcome) {
        // The pause gets a worker of its own, so the stop's completion returns at once. The stop's
        // outcome is not looked at: the request follows whichever one is reported.
        workers_.spawn([this, args](std::stop_token stop) {
            // A false result means the manager is shutting down, and then no request is sent.
            if (!clock_.sleep_for(std::chrono::seconds(2), stop)) {
                return;
            }
            manual_stop_requested_ = false;
            _log(_(">>> 重新启动服务器..."));
            bus_.emit(REQUEST_RESTART, {{"install_path", args.install_path},
                                        {"game_port", args.game_port},
                                        {"beacon_port", args.beacon_port},
                                        {"max_players", args.max_players},
                                        {"custom_params", args.custom_params}});
        });
    });
}

void ServerManager::cancel_pending_restart() {
    std::lock_guard lock(_restart_lock);
    _pending_restart = false;
}

void ServerManager::sync_game_ini() {
    if (is_running()) {
        // The flag is raised first and the server looked at again afterwards. If it ended between
        // the first look and this line, its end may have missed the flag, and the write would be
        // lost without the second look. The exchange lets only one side claim the write.
        ini_sync_pending_ = true;
        _log(_("⏳ 服务器运行中：Game.ini 将在服务器结束后写入（本次运行已通过启动参数使用人数上限）"));
        if (is_running() || !ini_sync_pending_.exchange(false)) {
            return;  // written as it ends
        }
    }
    ini_sync_pending_ = false;
    // The qualified name picks the free function; unqualified, the member of the same name would
    // hide it.
    orvane::sync_game_ini(config_, bus_);
}

void ServerManager::_reset_crash_loop() {
    bool was_paused = false;
    {
        std::lock_guard lock(crash_mutex_);
        was_paused = breaker_.paused();
        breaker_.reset();
    }
    // Announced after the lock is released, because a listener may ask crash_loop_paused(), which
    // takes the same mutex. Without a pause there is nothing to take back, so an ordinary start
    // stays silent.
    if (was_paused) {
        bus_.emit(EV::CRASH_LOOP, {{"paused", false}});
    }
}

}  // namespace orvane
