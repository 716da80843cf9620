#include "ui/app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "app/version.h"
#include "core/autostart_sync.h"
#include "core/i18n.h"
#include "platform/executable_path.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"

namespace orvane {
namespace {

std::string own_autostart_command() {
    const QStringList arguments = QCoreApplication::arguments();
    return autostart_command(platform::executable_path(),
                             arguments.isEmpty() ? std::string() : arguments.first().toStdString());
}

}  // namespace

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
      autostart_command_(seams.autostart_command.empty() ? own_autostart_command()
                                                         : std::move(seams.autostart_command)) {
    _choose_language(seams.args);
    _ensure_install_root();
    setWindowTitle(QStringLiteral("%1 %2").arg(APP_NAME, APP_VERSION));
    _place_window();
    _set_icons();
    set_callback_error_handler([this](const std::string& what, const std::string& trace) {
        report_callback_exception(what, trace);
    });
    engine.set_appearance_listener([this](bool) {
        refresh_looks(this);
        if (perf_chart_canvas) {
            perf_chart_canvas->update();
        }
    });

    init_variables();
    subscribe_events();
    server.adopt_running();  // a server left running by an earlier run shows in the log and the buttons
    build_ui();
    switch_view("dashboard");
    _arm_timers();
}

App::~App() {
    _stop_server_actions();  // their workers hand work to the queue below, which goes first
    closing_down_ = true;
    for (const auto& [event, subscription] : subscriptions_) {
        bus.unsubscribe(event, subscription);
    }
    set_callback_error_handler({});
    engine.set_appearance_listener({});
    monitor.stop(true);
    backup.stop();
    scheduler.stop();
}

void App::_arm_timers() {
    drain_timer_ = new QTimer(this);
    drain_timer_->setSingleShot(true);
    connect(drain_timer_, &QTimer::timeout, this, [this] { _drain_ui_queue(); });
    drain_timer_->start(50);

    QTimer::singleShot(600, this, guarded([this] { first_run_setup(); }, "first-run timer"));
    monitor.start();
    QTimer::singleShot(1500, this, guarded([this] { perf_chart_loop(); }, "chart timer"));
    scheduler.start();
    backup.start();
    start_system_tray();
    _sync_autostart_ui_state();
    set_auto_start();
    QTimer::singleShot(10000, this, guarded([this] { _auto_update_check(); }, "update-check timer"));
    if (is_truthy(config.get("auto_start_server", false))) {
        QTimer::singleShot(3000, this, guarded([this] { start_server(); }, "server autostart timer"));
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
                showNormal();
                raise();
                activateWindow();
            });
        },
        [this] {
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
    event->ignore();
    on_closing();
}

void App::_choose_language(const std::vector<std::string>& args) {
    const Json stored = config.get("language", "");
    const std::string language =
        choose_start_language(args, stored.is_string() ? stored.get<std::string>() : "");
    set_language(language);
    config.set("language", language);
    config.save();
}

void App::_ensure_install_root() {
    const Json root = config.get("install_path", "");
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

void App::_place_window() {
    setMinimumSize(1000, 700);
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) {
        return;  // no screen to measure: the system places it
    }
    setGeometry(main_window_geometry(primary->availableGeometry()));
}

QRect main_window_geometry(const QRect& screen) {
    const int width = std::min(1440, screen.width() - 40);
    const int height = std::min(920, screen.height() - 40);
    return {screen.x() + std::max((screen.width() - width) / 2, 0),
            screen.y() + std::max((screen.height() - height) / 2 - 20, 0), width, height};
}

void App::_sync_autostart_ui_state() {
    const bool on = sync_autostart_state(config);
    if (vars.count("auto_start")) {
        var("auto_start").set_flag(on);
    }
}

void App::set_auto_start() {
    orvane::set_auto_start(config, autostart_command_, bus);
}

}  // namespace orvane
