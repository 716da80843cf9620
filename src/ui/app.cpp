/*
 * Builds the main window and joins the background services to it. The constructor wires services,
 * window actions, web console and pages together; after that, events from the bus become queued
 * calls that update the pages. Log lines go to a book and the operation log at once and reach the
 * panel in a batch when the queue drains. Closing hides the window while the tray can bring it
 * back, and the destructor takes everything apart in a fixed order.
 */
#include "ui/app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "core/autostart_sync.h"
#include "core/i18n.h"
#include "platform/executable_path.h"
#include "platform/version.h"
#include "ui/callback_guard.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/log_viewer.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/theme.h"
#include "ui/tray.h"
#include "ui/views/backup_page.h"
#include "ui/views/config_page.h"
#include "ui/views/dashboard_page.h"
#include "ui/views/header_bar.h"
#include "ui/views/log_panel.h"
#include "ui/views/perf_chart.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// The argument list can be empty, and first() must not be called on an empty list, so an empty
// text is passed instead.
std::string own_autostart_command() {
    const QStringList arguments = QCoreApplication::arguments();
    return autostart_command(platform::executable_path(),
                             arguments.isEmpty() ? std::string() : arguments.first().toStdString());
}

}  // namespace

// Members are initialised in the order the class declares them, and many take references to
// others: busy_ needs queue_, the action objects need the services and settings_. The parameters
// base_dir and resource_dir are moved from, so later code reads this->base_dir and
// this->resource_dir. Callbacks may name members initialised further down, such as
// server_update_actions_, so they must not run while the list is still being worked through.
App::App(ConfigManager& config, std::string base_dir, std::string resource_dir, EventBus& bus, AppSeams seams)
    : config(config),
      base_dir(std::move(base_dir)),
      resource_dir(std::move(resource_dir)),
      bus(bus),
      local_version(APP_VERSION),
      engine(theme()),
      dialogs(seams.dialogs ? std::move(seams.dialogs) : make_dialogs()),
      clock(seams.clock ? *seams.clock : system_clock()),
      op_logger(config, clock),
      server(bus, config, clock, std::move(seams.server)),
      monitor(bus, config, clock),
      backup(bus, config, clock),
      scheduler(bus, config, clock),
      updater(bus, config, APP_VERSION,
              window_updater_options(std::move(seams.updater), this->base_dir, clock)),
      notifier(bus, config, clock),
      server_updates(bus, config, clock, server, backup, seams.server_updates),
      autostart_command_(seams.autostart_command.empty() ? own_autostart_command()
                                                         : std::move(seams.autostart_command)),
      queue_(std::make_unique<UiQueue>()),
      busy_(*queue_),
      settings_(new SettingsModel(config, this)),
      server_actions_(
          {.server = server,
           .config = config,
           .model = *settings_,
           .dialogs = *dialogs,
           .busy = busy_,
           .clock = clock,
           .window = this,
           .log = [this](const std::string& line) { log_message(line); },
           .show_running = [this](bool running) { running ? set_running_ui() : set_stopped_ui(); },
           .save_config = [this] { save_config(); },
           .notice = [this](const QString& text, bool ok) { _notice(text, ok); },
           .show_console_state =
               [this](bool shown) {
                   // No dashboard exists before build_ui has run, hence the check here and in the
                   // other callbacks.
                   if (dashboard_) {
                       dashboard_->show_console_state(shown);
                   }
               },
           .confirm_update = [this] { return server_update_actions_.confirm_update_despite_mods(); },
           .open_folder = &open_folder}),
      backup_actions_({.backup = backup,
                       .server = server,
                       .config = config,
                       .dialogs = *dialogs,
                       .busy = busy_,
                       .window = this,
                       .log = [this](const std::string& line) { log_message(line); },
                       .notice = [this](const QString& text, bool ok) { _notice(text, ok); }}),
      cloud_actions_({.config = config,
                      .dialogs = *dialogs,
                      .busy = busy_,
                      .queue = *queue_,
                      .clock = clock,
                      .window = this,
                      .log = [this](const std::string& line) { log_message(line); },
                      .save_config = [this] { return save_config(); },
                      .endpoints = seams.cloud_drives}),
      settings_actions_({.config = config,
                         .model = *settings_,
                         .dialogs = *dialogs,
                         .window = this,
                         .log = [this](const std::string& line) { log_message(line); },
                         .save_config = [this] { return save_config(); },
                         .save_failure = [this] { return settings_save_failure(); },
                         .after_save =
                             [this] {
                                 // Applies the saved settings to what acts on them; each status
                                 // label is refreshed after its service has taken the change.
                                 set_auto_start();
                                 scheduler.apply();
                                 update_schedule_status_label();
                                 server.sync_game_ini();  // waits for the server to end while it runs
                                 server_updates.apply();
                                 server_update_actions_.show_status();
                             },
                         .after_import =
                             [this] {
                                 // An import can change the theme, so it is loaded before the
                                 // pages are rebuilt; switch_view then returns to the view that
                                 // was open.
                                 engine.load_from_section(this->config.get_theme());
                                 build_ui();
                                 switch_view(current_view);
                             }}),
      admin_actions_({.config = config,
                      .model = *settings_,
                      .dialogs = *dialogs,
                      .busy = busy_,
                      .window = this,
                      .log = [this](const std::string& line) { log_message(line); },
                      .token_stored = [this] { monitor.poke(); }}),
      update_actions_({.updater = updater,
                       .config = config,
                       .server = server,
                       .dialogs = *dialogs,
                       .busy = busy_,
                       .queue = *queue_,
                       .clock = clock,
                       .window = this,
                       .system_install = seams.system_install,
                       .maker = built_in_maker(),
                       .log = [this](const std::string& line) { log_message(line); },
                       .save_config = [this] { return save_config(); },
                       .open_url = [](const QString& address) { kit::open_url(address); },
                       .rebuild_on_about =
                           [this] {
                               build_ui();
                               switch_view("about");
                           }}),
      server_update_actions_({.updates = server_updates,
                              .config = config,
                              .model = *settings_,
                              .dialogs = *dialogs,
                              .busy = busy_,
                              .window = this,
                              .dashboard = [this] { return dashboard_.data(); },
                              .config_page = [this] { return config_page_.data(); }}) {
    // Runs when the queue has been emptied, so a burst of log lines costs one update of the panel.
    queue_->set_after_drain([this] { _flush_log_panel(); });
    console_ = std::make_unique<WindowConsole>(
        *this, ConsoleServices{.config = config,
                               .server = server,
                               .monitor = monitor,
                               .backup = backup,
                               .log_book = log_book_,
                               .clock = clock,
                               .log = [this](const std::string& line) { log_message(line); }});
    web_host_ = std::make_unique<WebConsoleHost>(
        WebConsoleHostContext{.resource_dir = this->resource_dir,
                              .config = config,
                              .controller = *console_,
                              .log = [this](const std::string& line) { log_message(line); },
                              .state_changed =
                                  [this](bool running) {
                                      // The change is queued rather than applied here, since
                                      // widgets may be touched only on the window thread.
                                      ui_call([this, running] {
                                          if (config_page_) {
                                              config_page_->show_web_state(running);
                                          }
                                      });
                                  }});
    // The language comes first: the title and the pages built below take their text in it.
    _choose_language(seams.args);
    _ensure_install_root();
    settings_->sync_from(config);  // the install root may just have been set
    _update_title();
    _place_window();
    _set_icons();
    // Callbacks wrapped in guarded report their exceptions through this handler. It captures this,
    // so the destructor clears it again.
    set_callback_error_handler([this](const std::string& what, const std::string& trace) {
        report_callback_exception(what, trace);
    });
    engine.set_appearance_listener([this](bool) {
        refresh_looks(this);
        if (dashboard_) {
            dashboard_->chart()->update();
        }
    });

    // Subscribed before adopt_running, so that events it publishes are heard. Their window updates
    // are only queued, so they can wait until build_ui has made the pages.
    subscribe_events();
    server.adopt_running();  // a server left running by an earlier run shows in the log and the buttons
    build_ui();
    switch_view("dashboard");
    _arm_timers();
}

// The order matters because workers, services and bus callbacks hold references into this object
// and would otherwise reach members already gone.
App::~App() {
    // Workers of the window's actions hand their results to the queue: it goes first.
    queue_->close();
    server_updates.stop();  // it may be stopping, backing up or updating the server
    web_host_.reset();      // the console's thread ends before its controller goes
    console_.reset();
    notifier.stop();
    backup.stop();  // a backup or upload under way gives up, so its worker ends at once
    busy_.stop_all();
    // The callbacks capture this, so they leave the bus before the object ends; anything monitor
    // and scheduler may publish while stopping no longer reaches the window.
    for (const auto& [event, subscription] : subscriptions_) {
        bus.unsubscribe(event, subscription);
    }
    set_callback_error_handler({});
    engine.set_appearance_listener({});
    monitor.stop(true);
    scheduler.stop();
}

// The single-shot delays count from here and fire only once the event loop runs: first-run setup
// at 600 ms, the chart at 1500 ms, the server start at 3000 ms. Having this as receiver, a timer
// still pending is dropped when the window is destroyed.
void App::_arm_timers() {
    QTimer::singleShot(600, this, guarded([this] { first_run_setup(); }, "first-run timer"));
    monitor.start();
    QTimer::singleShot(1500, this, guarded([this] { perf_chart_loop(); }, "chart timer"));
    scheduler.start();
    backup.start();
    notifier.start();
    start_system_tray();
    _sync_autostart_ui_state();
    set_auto_start();
    cloud_actions_.check_stored_credentials();
    update_actions_.arm_auto_check();
    server_updates.start();
    if (is_truthy(config.get("auto_start_server", false))) {
        QTimer::singleShot(3000, this, guarded([this] { start_server(); }, "server autostart timer"));
    }
    if (is_truthy(config.get("web_enabled", false))) {
        start_web_server();
    }
}

void App::subscribe_events() {
    // Subscribes and remembers the event with its subscription, which the destructor needs to
    // unsubscribe.
    const auto on = [this](const char* event, EventBus::Callback callback) {
        subscriptions_.emplace_back(event, bus.subscribe(event, std::move(callback)));
    };
    // Every reaction only queues: services never wait for the window, and the queue keeps going
    // while a box is open.
    on(EV::LOG, [this](const Payload& payload) {
        // No ui_call is needed: log_message touches no widget and wakes the queue itself. A
        // payload without a message logs an empty text.
        log_message(payload.has("message") ? payload.get<std::string>("message") : std::string());
    });
    on(EV::SERVER_STATE, [this](const Payload& payload) {
        const bool running = payload.get<bool>("running");
        const bool stopping = payload.has("stopping") && payload.get<bool>("stopping");
        ui_call([this, running, stopping] {
            // stopping wins over running, because a server on its way down can still be running:
            // both true shows the stopping state. Without a stopping value only running decides.
            stopping ? set_stopping_ui() : running ? set_running_ui() : set_stopped_ui();
        });
    });
    on(EV::CRASH_LOOP, [this](const Payload& payload) {
        const bool paused = payload.get<bool>("paused");
        ui_call([this, paused] {
            if (dashboard_) {
                dashboard_->show_crash_loop(paused);
            }
        });
    });
    on(EV::SERVER_UPDATE_STATE,
       [this](const Payload&) { ui_call([this] { server_update_actions_.show_status(); }); });
    on(EV::AUTO_RESTART, [this](const Payload&) { ui_call([this] { start_server(); }); });
    on(REQUEST_RESTART, [this](const Payload&) { ui_call([this] { start_server(); }); });
    on(EV::MONITOR_TICK, [this](const Payload&) { ui_call([this] { safe_update_status(); }); });
    on(EV::SCHEDULE_START, [this](const Payload&) {
        ui_call([this] {
            // Asked when the queued call runs, not when the event came, so a server started in
            // between is not started again.
            if (!server.is_running()) {
                start_server();
            }
        });
    });
    on(EV::SCHEDULE_STOP, [this](const Payload&) { ui_call([this] { stop_server(); }); });
    on(EV::BACKUP_PROGRESS, [this](const Payload& p) {
        // The values are copied out of the payload here, since the reference may be gone by the
        // time the queued call runs.
        ui_call([this, at = qs(p.get<std::string>("location")), done = p.get<long long>("bytes_done"),
                 total = p.get<long long>("bytes_total")] {
            if (backup_page_) {
                backup_page_->show_upload_progress(at, done, total);
            }
        });
    });
    on(EV::REMOTE_BACKUP_DONE, [this](const Payload& p) {
        ui_call([this, at = qs(p.get<std::string>("location")), ok = p.get<bool>("ok"),
                 why = qs(p.get<std::string>("message"))] {
            if (backup_page_) {
                backup_page_->show_upload_result(at, ok, why);
            }
        });
    });
}

// add returns the finished line, and that same line goes to the operation log; no widget is
// touched here.
void App::log_message(const std::string& message) {
    const std::string line = log_book_.add(message);
    op_logger.write(line);
    queue_->wake();  // the panel takes its lines at the end of the drain, in one batch
}

void App::_flush_log_panel() {
    const std::vector<std::string> lines = log_book_.take_pending();
    if (dashboard_ && !lines.empty()) {
        dashboard_->log_panel()->append_lines(lines);
    }
}

void App::show_all_logs() {
    show_log_viewer(this, [this](std::function<void(const QString&)> show) {
        const std::string folder = op_logger._get_log_dir();
        const std::vector<std::string> recent = log_book_.recent();
        // Gathering the logs can take long, so a worker does it; folder and recent lines are
        // copied before it starts, and the returned closure hands the text to the viewer.
        busy_.run({},
                  [this, folder, recent, show = std::move(show)](std::stop_token) -> std::function<void()> {
                      op_logger.flush();  // the day's file with this run's newest lines in it
                      const QString text = collect_all_logs(folder, recent);
                      return [show, text] { show(text); };
                  });
    });
}

QString App::_collect_all_logs() {
    op_logger.flush();
    return collect_all_logs(op_logger._get_log_dir(), log_book_.recent());
}

void App::set_button_state(const std::string& key, const std::string& state) {
    // Any state other than "disabled" enables the button, an unknown word included.
    busy_.set_enabled(key, state != "disabled");
}

void App::browse_dir(WindowVariable* variable) {
    kit::browse_dir(*dialogs, this, variable);
}

void App::copy_to_clipboard(const QString& text) {
    kit::copy_to_clipboard(*dialogs, this, text);
}

// Last stop for exceptions from callbacks, so it must not throw itself. The log gets the short
// text; the box adds the last 800 characters of the trace, so a trace of 2000 loses its first
// 1200.
void App::report_callback_exception(const std::string& what, const std::string& trace) {
    try {
        log_message("❌ 界面操作异常: " + what);
        const QString full = qs(trace);
        dialogs->error(this, _q("错误"), qs(what) + "\n\n" + full.right(800));
    } catch (...) {
        // the report itself failed; the window goes on
    }
}

void App::_notice(const QString& text, bool ok) {
    if (dashboard_) {
        dashboard_->show_notice(text, ok);
    }
}

std::string App::_tray_picture() const {
    return QDir(qs(resource_dir)).filePath("icon_256.png").toStdString();
}

void App::start_system_tray() {
    const auto color = [this](const char* name) {
        return qs(engine.colors.count(name) ? engine.colors.at(name) : std::string());
    };
    tray = std::make_unique<TrayService>(
        QString::fromStdString(_tray_picture()),
        [this] {
            ui_call([this] {
                // showNormal brings back a hidden or minimised window; raise and activateWindow
                // then ask for it to be in front with the focus.
                showNormal();
                raise();
                activateWindow();
            });
        },
        [this] {
            // The icon goes first; quit is queued so that it runs from the queue and not inside
            // the tray's own callback.
            tray->stop();
            ui_call([] { QCoreApplication::quit(); });
        },
        std::pair{color("success"), color("primary")});
    tray->start();
}

void App::on_closing() {
    if (tray && tray->has_icon()) {
        hide();
        tray->set_visible(true);
    } else {
        // Nothing could bring a hidden window back.
        QCoreApplication::quit();
    }
}

void App::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps Qt from closing the window; on_closing alone decides between hiding
    // and quitting.
    event->ignore();
    on_closing();
}

void App::_choose_language(const std::vector<std::string>& args) {
    const Json stored = config.get("language", "");
    const std::string language =
        choose_start_language(args, stored.is_string() ? stored.get<std::string>() : "");
    set_language(language);
    // The language in use is stored at each start, wherever the choice came from.
    config.set("language", language);
    config.save();
}

void App::_ensure_install_root() {
    const Json root = config.get("install_path", "");
    // A missing, empty or non-text path is replaced by base_dir; a path already set is left alone.
    if (!root.is_string() || root.get<std::string>().empty()) {
        config.set("install_path", base_dir);
        config.save();
    }
}

void App::_set_icons() {
    const QDir resources(qs(resource_dir));
    if (resources.exists("icon.ico")) {
        setWindowIcon(QIcon(resources.filePath("icon.ico")));
    }
    set_icon_dir(resources.filePath("assets/icons").toStdString());
}

void App::set_title_note(std::string note) {
    // The note is kept untranslated and goes through _q each time the title is built.
    title_note_ = std::move(note);
    _update_title();
}

void App::_update_title() {
    const QString title = QStringLiteral("%1 %2").arg(APP_NAME, APP_VERSION);
    setWindowTitle(title_note_.empty() ? title : QStringLiteral("%1 — %2").arg(title, _q(title_note_)));
}

void App::_place_window() {
    setMinimumSize(1000, 700);
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) {
        return;  // no screen to measure: the system places it
    }
    setGeometry(main_window_geometry(primary->availableGeometry()));
}

// Centres a window of at most 1440 x 920 and lifts it by 20, leaving 40 in all on an axis where
// the screen is too small. A 1920 x 1080 area at the origin gives 1440 x 920 at (240, 60); 1366 x
// 768 gives 1326 x 728 at (20, 0). max keeps the offsets from going negative, so the window never
// starts left of or above the area.
QRect main_window_geometry(const QRect& screen) {
    const int width = std::min(1440, screen.width() - 40);
    const int height = std::min(920, screen.height() - 40);
    return {screen.x() + std::max((screen.width() - width) / 2, 0),
            screen.y() + std::max((screen.height() - height) / 2 - 20, 0), width, height};
}

bool App::save_config() {
    config.save_theme(engine.to_dict());
    // Success is judged by the state config keeps after the call: an empty failure text counts as
    // saved.
    const std::string failure = settings_save_failure();
    if (!failure.empty()) {
        log_message(_("保存配置失败: {}", failure));
    }
    return failure.empty();
}

// Whatever blocks saving is named first; only when nothing does is the last save error returned.
std::string App::settings_save_failure() const {
    const std::string blocked = config.save_blocked_by();
    return blocked.empty() ? config.last_save_error() : _(SAVE_BLOCKED, blocked);
}

void App::_sync_autostart_ui_state() {
    var("auto_start").set_flag(sync_autostart_state(config));
}

void App::set_auto_start() {
    // The orvane:: prefix is needed: inside the class the plain name finds this member, not the
    // free function.
    orvane::set_auto_start(config, autostart_command_, bus);
}

}  // namespace orvane
