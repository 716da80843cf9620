#pragma once

#include <functional>
#include <string>

class QWidget;

namespace orvane {

class ConfigManager;
class Dialogs;
class SettingsModel;

struct SettingsActionsContext {
    ConfigManager& config;
    SettingsModel& model;
    Dialogs& dialogs;
    QWidget* window;
    std::function<void(const std::string& line)> log;
    std::function<bool()> save_config;  // the theme section, then the whole file; false when it failed
    std::function<std::string()> save_failure;  // why the last write of the file failed
    std::function<void()> after_save;           // the services that follow saved values
    std::function<void()> after_import;         // the theme and a rebuild of the window
};

// The header's "💾 保存", "📤 导出配置" and "📥 导入配置".
class SettingsActions {
public:
    explicit SettingsActions(SettingsActionsContext context) : c_(std::move(context)) {}

    void save();
    void export_file();
    void import_file();

private:
    SettingsActionsContext c_;
};

}  // namespace orvane
