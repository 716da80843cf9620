#pragma once

#include <functional>

#include "config/config_manager.h"
#include "ui/views/cloud_card.h"
#include "ui/views/page.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace orvane {

class BusyActions;
class ConfigManager;
class Dialogs;
class SettingsModel;

// "备份管理": the backup policy and save folder (stored by "💾 保存"), the backup locations (edited
// in the settings held in memory) with the uploads to the remote ones, restoring a backup, and the
// cloud card.
class BackupPage : public Page {
    Q_OBJECT
public:
    BackupPage(SettingsModel& model, ConfigManager& config, Dialogs& dialogs, BusyActions& busy,
               std::function<void()> restore, CloudCardActions cloud, QWidget* parent);

    void refresh_backup_locations_display();
    void add_backup_location();
    void edit_selected_backup_location();
    void delete_selected_backup_location();
    // The chosen location's index counted from 0, or -1.
    int _pick_backup_location_index(const QString& title);

    // A remote location's upload as it goes (bytes), then how it ended; any number of locations take
    // turns on the one line.
    void show_upload_progress(const QString& location, long long done, long long total);
    void show_upload_result(const QString& location, bool ok, const QString& message);

    QPlainTextEdit* backup_listbox() const { return listbox_; }
    QLabel* transfer_label() const { return transfer_label_; }
    QProgressBar* transfer_bar() const { return transfer_bar_; }
    CloudCard* cloud_card() const { return cloud_; }

private:
    void _add_policy_card(SettingsModel& model);
    void _add_save_path_card(SettingsModel& model, Dialogs& dialogs);
    void _add_locations_card(BusyActions& busy, std::function<void()> restore);

    ConfigManager& config_;
    Dialogs& dialogs_;
    QPlainTextEdit* listbox_ = nullptr;
    QLabel* transfer_label_ = nullptr;
    QProgressBar* transfer_bar_ = nullptr;
    CloudCard* cloud_ = nullptr;
};

}  // namespace orvane
