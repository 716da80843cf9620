#pragma once

#include <QDateTime>
#include <functional>
#include <string>

#include "ui/views/page.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

namespace orvane {

class ConfigManager;
class Dialogs;

struct BlueprintsPageContext {
    ConfigManager& config;
    Dialogs& dialogs;
    std::function<std::string()> session;  // the session being played, for its blueprint folder
    std::function<QDateTime()> now;        // for the names of copies that must not replace a file
    std::function<void(const std::string& line)> log;
    std::function<void()> save_config;
};

// "蓝图管理": the blueprint files of the server on this machine, copied in and deleted one by one.
class BlueprintsPage : public Page {
    Q_OBJECT
public:
    BlueprintsPage(BlueprintsPageContext context, QWidget* parent);

    // The folder listed and changed; empty when none can be found.
    std::string get_blueprint_dir() const;
    void browse_blueprint_dir();
    void toggle_blueprint_upload(bool on);
    void refresh_blueprint_list();
    void upload_blueprint_file();
    void delete_selected_blueprint();

    QPlainTextEdit* blueprint_listbox() const { return list_; }
    QLineEdit* folder_entry() const { return folder_; }
    QCheckBox* upload_switch() const { return upload_; }

private:
    BlueprintsPageContext c_;
    QCheckBox* upload_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QPlainTextEdit* list_ = nullptr;
};

}  // namespace orvane
