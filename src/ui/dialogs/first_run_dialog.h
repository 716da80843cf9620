#pragma once

#include <functional>
#include <string>

class QDialog;
class QWidget;

namespace orvane {

class ConfigManager;
class Dialogs;
class SettingsModel;

// What the first-run dialog needs of the window.
struct FirstRunContext {
    ConfigManager& config;
    SettingsModel& model;
    Dialogs& dialogs;
    QWidget* window;  // the main window: the dialog is centred on it, and the final box shown over it
    std::function<void(const std::string& line)> log;
    std::function<void()> save_config;
    std::function<void()> after_import;  // the theme and a rebuild of the window
};

// Opens "首次运行设置" unless `first_run_completed` is set; null then. Modal, shown without a
// nested event loop; deletes itself when closed.
QDialog* first_run_setup(const FirstRunContext& context);

}  // namespace orvane
