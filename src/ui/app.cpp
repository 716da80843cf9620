#include "ui/app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <algorithm>

#include "app/version.h"
#include "core/i18n.h"

namespace orvane {

App::App(ConfigManager& config, ThemeEngine& theme, std::string base_dir, std::string resource_dir,
         EventBus& bus, const std::vector<std::string>& args)
    : config(config),
      theme(theme),
      base_dir(std::move(base_dir)),
      resource_dir(std::move(resource_dir)),
      bus(bus),
      local_version(APP_VERSION) {
    _choose_language(args);
    _ensure_install_root();
    setWindowTitle(QString("%1 %2").arg(APP_NAME, APP_VERSION));
    _place_window();
    _set_icons();
    start_system_tray();
}

void App::start_system_tray() {
    const QString picture = QDir(QString::fromStdString(resource_dir)).filePath("icon_256.png");
    const auto color = [this](const char* name, const char* fallback) {
        const auto found = theme.colors.find(name);
        return QString::fromStdString(found != theme.colors.end() ? found->second : fallback);
    };
    tray = std::make_unique<TrayService>(
        picture,
        [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    showNormal();
                    raise();
                    activateWindow();
                },
                Qt::QueuedConnection);
        },
        [this] {
            tray->stop();
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        },
        std::pair{color("success", "#22C55E"), color("primary", "#38BDF8")});
    tray->start();
}

void App::on_closing() {
    if (tray && tray->has_icon()) {
        hide();
        tray->set_visible(true);
    } else {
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
    const QDir resources(QString::fromStdString(resource_dir));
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
    const QRect screen = primary->availableGeometry();
    const int width = std::min(1440, screen.width() - 40);
    const int height = std::min(920, screen.height() - 40);
    // The window sits 20 px above the centre (of the screen's usable area, wherever it begins).
    setGeometry(screen.x() + std::max((screen.width() - width) / 2, 0),
                screen.y() + std::max((screen.height() - height) / 2 - 20, 0), width, height);
}

}  // namespace orvane
