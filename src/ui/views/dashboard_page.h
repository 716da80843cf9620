#pragma once

#include <QDateTime>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config_manager.h"
#include "ui/admin_context.h"
#include "ui/dashboard_model.h"
#include "ui/server_update_model.h"
#include "ui/views/page.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace orvane {

class BusyActions;
class FitLabel;
class LogPanel;
class PerfChart;
class RemoteConsoleCard;
class ThemeEngine;

// What the dashboard's buttons and selector do; each runs on the window thread.
struct DashboardActions {
    std::function<void()> install_server, update_steamcmd, manual_backup, open_save_directory, show_all_logs,
        toggle_console_window, manage_monitored_servers;
    std::function<void(const QString& name)> select_server;
    // The go-ahead for the automatic update of a modded server.
    std::function<void()> allow_server_update;
};

// What the dashboard starts with.
struct DashboardStart {
    Json settings;  // the monitored servers and the schedule switch
    int max_players = 4;
    std::vector<std::string> log_lines;  // the newest lines of the run, for the live log
    bool console_supported = true;       // whether the server opens a console window here
};

// The page the window opens on: quick actions, the watched server, live tiles, the load chart,
// players, automation state and the live log. It only shows: every action is handed to it.
class DashboardPage : public Page {
    Q_OBJECT
public:
    DashboardPage(const ThemeEngine& engine, BusyActions& busy, DashboardActions actions,
                  const DashboardStart& start, AdminContext admin, QWidget* parent);

    // Tiles and players from one monitor pass.
    void show(const StatusReading& reading);
    void show_next_backup(const std::optional<QDateTime>& due);
    void show_schedule_state(bool on, const ThemeEngine& engine);
    void show_next_start(const NextStartView& next, const ThemeEngine& engine);
    // The selector's choices and the watched address, from the settings.
    void show_monitored_servers(const Json& settings);
    void show_console_state(bool shown);
    // A short result of a quick action, where the user is looking.
    void show_notice(const QString& text, bool ok);
    // Whether automatic restarts are paused after a crash loop.
    void show_crash_loop(bool paused);
    // A newer server build, the automatic update's state, and mods.
    void show_server_update(const ServerUpdateView& view);
    QWidget* server_update_card() const { return update_card_; }
    QLabel* server_update_title() const { return update_title_; }
    QLabel* server_update_detail() const { return update_detail_; }
    QLabel* server_mods() const { return update_mods_; }
    QPushButton* server_update_go_ahead() const { return update_go_ahead_; }
    QLabel* server_version_label() const { return server_version_; }
    QLabel* restart_state_label() const { return restart_state_; }
    void recolor(const ThemeEngine& engine);

    LogPanel* log_panel() const { return log_; }
    PerfChart* chart() const { return chart_; }
    QLabel* tile(const std::string& key) const;
    QComboBox* server_select() const { return server_select_; }
    QLabel* server_info() const { return server_info_; }
    QLabel* server_name() const { return server_name_; }
    QLabel* query_state() const { return query_state_; }
    RemoteConsoleCard* remote_console() const { return remote_console_; }
    QLabel* player_list() const { return player_list_; }
    QLabel* notice() const { return notice_; }
    QLabel* next_backup_label() const { return next_backup_; }
    QLabel* schedule_status_label() const { return schedule_status_; }
    QLabel* next_restart_label() const { return next_restart_; }
    QLabel* restart_countdown_label() const { return countdown_; }

private:
    void _add_quick_actions(const ThemeEngine& engine, BusyActions& busy, bool console_supported);
    void _add_server_update_card(const ThemeEngine& engine);
    void _add_monitor_card(const ThemeEngine& engine, const Json& settings);
    void _add_tiles(int max_players);
    void _add_chart();
    void _add_players();
    void _add_remote_console(AdminContext admin);
    void _add_automation_status(const ThemeEngine& engine);
    void _add_live_log(const std::vector<std::string>& lines);

    DashboardActions actions_;
    std::map<std::string, FitLabel*> tiles_;
    std::map<std::string, QString> tile_colors_;
    QPushButton* console_ = nullptr;
    QComboBox* server_select_ = nullptr;
    QLabel* server_info_ = nullptr;
    QLabel* server_name_ = nullptr;
    QLabel* query_state_ = nullptr;
    QString query_state_color_;
    RemoteConsoleCard* remote_console_ = nullptr;
    bool console_supported_ = true;
    QLabel* player_list_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* next_backup_ = nullptr;
    QLabel* schedule_status_ = nullptr;
    QLabel* next_restart_ = nullptr;
    QLabel* countdown_ = nullptr;
    QLabel* restart_state_ = nullptr;
    QLabel* server_version_ = nullptr;
    QWidget* update_card_ = nullptr;
    QLabel* update_title_ = nullptr;
    QLabel* update_detail_ = nullptr;
    QLabel* update_mods_ = nullptr;
    QPushButton* update_go_ahead_ = nullptr;
    PerfChart* chart_ = nullptr;
    LogPanel* log_ = nullptr;
};

// The selector's names of the monitored servers: an entry's name, or "#" and its position.
QStringList monitored_server_names(const Json& servers);

}  // namespace orvane
