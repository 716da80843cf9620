#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "config/config_manager.h"
#include "core/events.h"
#include "ui/theme.h"
#include "ui/tray.h"

namespace orvane {

// The main window controller: owns the window and, for the whole run, the core services.
class App : public QMainWindow {
    Q_OBJECT
public:
    App(ConfigManager& config, ThemeEngine& theme, std::string base_dir, std::string resource_dir,
        EventBus& bus, const std::vector<std::string>& args);

    ConfigManager& config;
    ThemeEngine& theme;
    const std::string base_dir;
    const std::string resource_dir;
    EventBus& bus;
    std::string local_version;
    std::unique_ptr<TrayService> tray;

    void start_system_tray();
    // Closing hides the window to the tray; without a tray nothing could bring it back, so it ends
    // the program instead. A running dedicated server keeps running either way.
    void on_closing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _choose_language(const std::vector<std::string>& args);
    void _ensure_install_root();
    void _place_window();
    void _set_icons();
};

}  // namespace orvane
