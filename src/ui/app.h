#pragma once

#include <QMainWindow>
#include <string>
#include <vector>

#include "config/config_manager.h"
#include "core/events.h"
#include "ui/theme.h"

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

private:
    void _choose_language(const std::vector<std::string>& args);
    void _ensure_install_root();
    void _place_window();
    void _set_icons();
};

}  // namespace orvane
