/*
 * Wires the services to one event bus and drives them from the main thread. The constructor builds
 * services, console and web host, then subscribes; start() sets them going and arms the delayed
 * server start and update check. Restart and timetable events arrive through the bus and are
 * posted to the queue, while log events go straight to log_message(), which feeds the log book,
 * the operation log and standard output. reload_settings() compares snapshots of the settings to
 * decide which services to touch. finish() comes before destruction, which stops the services and
 * then drops the subscriptions.
 */
#include "app/headless_host.h"

#include <QTimer>

#include "app/headless_console.h"
#include "app/standard_output.h"
#include "app/web_password.h"
#include "core/i18n.h"
#include "core/log_severity.h"
#include "core/web_console_host.h"
#include "platform/version.h"

namespace orvane {
namespace {

// Used when no port is stored and when the stored value is not an integer.
constexpr int DEFAULT_WEB_PORT = 8899;
constexpr const char* WEB_CONSOLE_OFF =
    "ℹ️ Web 控制端未启用：在设置文件中把 web_enabled 设为 true，"
    "或用 --web-port 端口号 启动";

ServerManagerOptions server_options(const HeadlessOptions& options) {
    ServerManagerOptions chosen;
    chosen.refuse_superuser = !options.allow_root;
    return chosen;
}

UpdaterOptions updater_options(const HeadlessPlace& place) {
    UpdaterOptions chosen;
    chosen.clock = &place.clock;
    chosen.work_dir = place.base_dir;
    chosen.packaged = place.packaged;
    return chosen;
}

// A missing key reads as null, so adding or removing a key counts as a change, while missing and
// null count as the same.
bool same_setting(const Json& before, const Json& after, const char* key) {
    return before.value(key, Json()) == after.value(key, Json());
}

}  // namespace

// Members are built in the order the header declares them: options_ is filled before
// server_options(options_) reads it, and server_ and backup_ exist before server_updates_ takes
// them.
HeadlessHost::HeadlessHost(HeadlessPlace place, HeadlessOptions options)
    : config_(place.config),
      base_dir_(place.base_dir),
      bus_(place.bus),
      clock_(place.clock),
      options_(std::move(options)),
      op_logger_(config_, clock_),
      server_(bus_, config_, clock_, server_options(options_)),
      monitor_(bus_, config_, clock_),
      backup_(bus_, config_, clock_),
      scheduler_(bus_, config_, clock_),
      server_updates_(bus_, config_, clock_, server_, backup_,
                      {.first_check_delay = options_.first_server_check}),
      updater_(bus_, config_, APP_VERSION, updater_options(place)),
      notifier_(bus_, config_, clock_) {
    console_ = std::make_unique<HeadlessConsole>(
        ConsoleServices{.config = config_,
                        .server = server_,
                        .monitor = monitor_,
                        .backup = backup_,
                        .log_book = log_book_,
                        .clock = clock_,
                        .log = [this](const std::string& line) { log_message(line); }},
        updater_);
    web_ = std::make_unique<WebConsoleHost>(
        WebConsoleHostContext{.resource_dir = place.resource_dir,
                              .config = config_,
                              .controller = *console_,
                              .log = [this](const std::string& line) { log_message(line); },
                              .state_changed = [](bool) {}});
    // Last, so that a callback finds the services, the console and the web host already built.
    _subscribe();
}

HeadlessHost::~HeadlessHost() {
    queue_.close();
    web_.reset();  // the console's threads end before its controller goes
    console_.reset();
    server_updates_.stop();  // it may be stopping, backing up or updating the server
    monitor_.stop(true);
    backup_.stop();
    scheduler_.stop();
    notifier_.stop();
    // Dropped after the services have stopped, so that what they log on the way down still reaches
    // log_message(). The callbacks hold `this`, and the bus belongs to the caller, so none may
    // stay behind.
    for (const auto& [event, subscription] : subscriptions_) {
        bus_.unsubscribe(event, subscription);
    }
}

void HeadlessHost::_subscribe() {
    // Keeps the event's name beside its subscription, because unsubscribing needs both.
    const auto on = [this](const char* event, EventBus::Callback callback) {
        subscriptions_.emplace_back(event, bus_.subscribe(event, std::move(callback)));
    };
    // As in the window, the reactions only hand on: services never wait for the host.
    on(EV::LOG, [this](const Payload& payload) {
        log_message(payload.has("message") ? payload.get<std::string>("message") : std::string());
    });
    on(EV::AUTO_RESTART, [this](const Payload&) { queue_.post([this] { _start_server(); }); });
    on(REQUEST_RESTART, [this](const Payload&) { queue_.post([this] { _start_server(); }); });
    on(EV::SCHEDULE_START, [this](const Payload&) { queue_.post([this] { _start_server(); }); });
    on(EV::SCHEDULE_STOP, [this](const Payload&) { queue_.post([this] { server_.stop(); }); });
}

void HeadlessHost::log_message(const std::string& message) {
    const std::string line = log_book_.add(message);
    op_logger_.write(line);
    // Quiet affects standard output alone: the log book and the operation log have the line by
    // now. Severity is judged on the message as given, not on the line the log book returned.
    if (!options_.quiet || log_severity(message) != LogSeverity::info) {
        print_line(line);
    }
}

void HeadlessHost::start() {
    log_message(_("▶ {} {} 无界面运行中（数据目录: {}）", APP_NAME, APP_VERSION, base_dir_));
    notifier_.start();        // before the server is taken over: its crash is told, too
    server_.adopt_running();  // a server left running shows in the log, now that it is followed
    monitor_.start();
    scheduler_.start();
    backup_.start();
    server_updates_.start();
    // `auto_check_update` is read when this timer fires, so a reload within the first 10 s still
    // counts; `auto_start_server` below is read now, and a later change does not affect this run.
    QTimer::singleShot(10000, queue_.context(), [this] { _auto_update_check(true); });
    if (is_truthy(config_.get("auto_start_server", false))) {
        QTimer::singleShot(3000, queue_.context(), [this] { _start_server(); });
    }
    if (!_web_console_wanted()) {
        log_message(_(WEB_CONSOLE_OFF));
    }
    _apply_web_console();
}

void HeadlessHost::_start_server() {
    // Several requests may be queued for one restart; those that find the server running end here.
    if (server_.is_running()) {
        return;
    }
    const ServerStartArgs args = stored_start_args(config_);
    const auto [started, error] = server_.start(args.install_path, args.game_port, args.beacon_port,
                                                args.max_players, args.custom_params);
    // The refusals the supervisor logs itself are not said twice.
    if (!started && error != ServerManager::ALREADY_RUNNING && error != ServerManager::REFUSED_AS_ROOT) {
        log_message(_("❌ 未能启动服务器: {}", _(error)));
    }
}

bool HeadlessHost::_web_console_wanted() const {
    // A port given on the command line is enough by itself, whatever `web_enabled` says.
    return options_.web_port || is_truthy(config_.get("web_enabled", false));
}

int HeadlessHost::_web_console_port() const {
    if (options_.web_port) {
        return *options_.web_port;
    }
    const Json stored = config_.get("web_port", DEFAULT_WEB_PORT);
    return stored.is_number_integer() ? stored.get<int>() : DEFAULT_WEB_PORT;
}

// May be called repeatedly: with the console running on the wanted port it does nothing. If it
// runs on 8899 and the settings now say 9000, it is stopped, 9000 is remembered and it starts
// there; if it is no longer wanted, it is only stopped.
void HeadlessHost::_apply_web_console() {
    const bool wanted = _web_console_wanted();
    const int port = _web_console_port();
    if (web_->running() && (!wanted || port != web_port_)) {
        web_->stop();
    }
    if (wanted && !web_->running()) {
        web_port_ = port;
        web_->start(port);
    }
}

void HeadlessHost::reload_settings() {
    // An editor's half-written file, or none, must not turn every setting back to its default.
    const SettingsFileRead read = read_settings_file(config_.path());
    if (read.outcome != SettingsFileRead::Outcome::ok || !read.value.is_object()) {
        log_message(_("⚠️ 设置文件无法读取，继续使用当前设置: {}",
                      read.error.empty() ? config_.path() : read.error));
        return;
    }
    // Taken before load() replaces the values, as the comparisons below need the old ones.
    const Json before = config_.snapshot();
    config_.load();
    log_message(_("🔄 已重新读取设置文件: {}", config_.path()));
    // Comes before the second snapshot, so that whatever it changes in the settings is part of the
    // comparison. It is told what the file itself holds, from the value read above.
    settle_web_password(config_, holds_web_password(read.value));
    const Json after = config_.snapshot();

    const Json language = after.value("language", Json(""));
    // A value that is not a string or not a supported language leaves the current language in
    // place.
    if (!same_setting(before, after, "language") && language.is_string() &&
        is_supported_language(language.get<std::string>())) {
        set_language(language.get<std::string>());
    }
    // These two are told of every successful reload; the services below only when a setting of
    // theirs differs.
    scheduler_.apply();
    server_updates_.apply();
    if (!same_setting(before, after, "backup_interval") ||
        !same_setting(before, after, "enable_auto_backup")) {
        backup_.reschedule();
    }
    if (!same_setting(before, after, "max_players") || !same_setting(before, after, "install_path")) {
        server_.sync_game_ini();
    }
    if (!same_setting(before, after, "monitored_servers") || !same_setting(before, after, "active_server")) {
        monitor_.clear_for_new_server();
    }
    _apply_web_console();
}

void HeadlessHost::_auto_update_check(bool retry) {
    if (!is_truthy(config_.get("auto_check_update", false))) {
        return;
    }
    updater_.run_check(
        true, {.on_result = [this, retry](bool has_update, const std::optional<std::string>& remote) {
            _on_update_checked(has_update, remote, retry);
        }});
}

void HeadlessHost::_on_update_checked(bool has_update, const std::optional<std::string>& remote, bool retry) {
    if (!remote) {
        // The update service said why; an unreachable server costs one more check, no more.
        if (retry) {
            // Posted, so that the timer is set from the main thread's queue. The second check
            // passes false, which ends the chain: one at 10 s and, if that fails, one more 120 s
            // after the failure.
            queue_.post([this] {
                QTimer::singleShot(120000, queue_.context(), [this] { _auto_update_check(false); });
            });
        }
        return;
    }
    if (!has_update) {
        log_message(_("✅ 当前已是最新版本 {}", updater_.local_version()));
        return;
    }
    log_message(_("📦 发现新版本 {}（当前: {}）", *remote, updater_.local_version()));
    // Installing restarts the program, which a service manager would not start again in this mode.
    log_message(
        _("ℹ️ "
          "无界面运行时不自动安装更新：请在窗口中更新，或安装新版本的软件包"));
}

void HeadlessHost::finish(std::stop_token cancel) {
    queue_.close();
    if (web_->running()) {
        web_->stop();  // nothing may start the server while it is being stopped
    }
    // Without the option a running server is left alone, and a later start() can adopt it.
    if (options_.stop_server_on_exit && server_.is_running()) {
        log_message(_("⏹ 退出前以安全方式停止服务器..."));
        if (!server_.stop_and_wait(cancel)) {
            log_message(_("⚠️ 再次收到退出请求：不再等待服务器停止"));
        }
    }
    // Asks again instead of relying on the steps above: after a wait that was given up the server
    // may still be running, and the farewell then says so.
    log_message(server_.is_running() ? _("👋 已退出，服务器继续运行") : _("👋 已退出"));
}

}  // namespace orvane
