#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config_manager.h"
#include "core/backup_manager.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/log_book.h"
#include "core/monitor.h"
#include "core/notifier.h"
#include "core/scheduler_service.h"
#include "core/server_manager.h"
#include "core/server_updates.h"
#include "core/updater.h"
#include "core/utils.h"
#include "core/web_console_host.h"
#include "ui/admin_actions.h"
#include "ui/backup_actions.h"
#include "ui/busy_actions.h"
#include "ui/cloud_actions.h"
#include "ui/dialogs/dialogs.h"
#include "ui/server_actions.h"
#include "ui/server_update_actions.h"
#include "ui/settings_actions.h"
#include "ui/settings_model.h"
#include "ui/tray.h"
#include "ui/ui_queue.h"
#include "ui/update_actions.h"
#include "ui/window_console.h"

class QStackedLayout;

namespace orvane {

class BackupPage;
class BlueprintsPage;
class ConfigPage;
class DashboardPage;
class HeaderBar;
class NavigationBar;
class Page;
class ThemeEngine;

// What differs between a user's run and a test's: everything has a production default.
struct AppSeams {
    std::vector<std::string> args = {};     // the command line after the program name
    std::unique_ptr<Dialogs> dialogs = {};  // null: real boxes (or the recorded ones)
    Clock* clock = nullptr;                 // null: the system clock
    ServerManagerOptions server = {};
    ServerUpdateOptions server_updates = {};  // when server updates are looked for, waited for
    std::string autostart_command = {};       // empty: this executable, as started
    DriveEndpoints cloud_drives = {};         // empty members: the cloud drives' own addresses
    // The self-update: packaged or development run, paths, update server. Its clock and its
    // folder default to the window's clock and data folder.
    UpdaterOptions updater = {};
    bool system_install = false;  // installed by the package manager, which brings new versions
};

// Where the window opens on a screen whose usable area is `screen`: at most 1440 x 920, 20 px
// above the centre.
QRect main_window_geometry(const QRect& screen);

// The main window: owns the core services for the whole run, builds the header, the navigation
// and the pages, wires the services' events to them, and switches pages. What the pages and
// actions do lives in their own classes; the operations here hand on to them.
class App : public QMainWindow {
    Q_OBJECT
public:
    App(ConfigManager& config, std::string base_dir, std::string resource_dir, EventBus& bus,
        AppSeams seams = {});
    ~App() override;

    ConfigManager& config;
    const std::string base_dir;
    const std::string resource_dir;
    EventBus& bus;
    std::string local_version;
    ThemeEngine& engine;
    std::unique_ptr<Dialogs> dialogs;
    Clock& clock;

    OperationLogger op_logger;
    ServerManager server;
    Monitor monitor;
    BackupService backup;
    SchedulerService scheduler;
    Updater updater;
    Notifier notifier;
    ServerUpdateService server_updates;
    std::unique_ptr<TrayService> tray;

    std::string current_view = "dashboard";
    std::optional<QDateTime> next_scheduled_restart_time;
    // Shows a folder in the file manager; false when nothing could. Empty: the desktop's own.
    std::function<bool(const QString& folder)> open_folder;

    // The parts of the window; a full rebuild replaces the widgets, never the models.
    HeaderBar* header() const;
    NavigationBar* navigation() const;
    DashboardPage* dashboard() const;
    ConfigPage* config_page() const;
    BackupPage* backup_page() const;
    BlueprintsPage* blueprints_page() const;
    Page* page(const std::string& key) const;
    QWidget* content_container() const;
    SettingsModel& settings() { return *settings_; }
    BusyActions& busy() { return busy_; }
    UiQueue& queue() { return *queue_; }
    WindowVariable& var(const std::string& key) const { return settings_->var(key); }

    // ---- shared facilities ----
    // Runs `work` on the window thread, in order, soon; never blocks. A failing callable is dropped.
    void ui_call(std::function<void()> work) { queue_->post(std::move(work)); }
    // Stamps, keeps, records and shows one line; any thread.
    void log_message(const std::string& message);
    std::vector<std::string> recent_logs() const { return log_book_.recent(); }
    void show_all_logs();
    QString _collect_all_logs();
    void set_button_state(const std::string& key, const std::string& state);
    void browse_dir(WindowVariable* variable);
    void copy_to_clipboard(const QString& text);
    // The one place where errors escaping a window callback end up.
    void report_callback_exception(const std::string& what, const std::string& trace);
    void start_system_tray();
    void on_closing();

    // ---- layouts, navigation, header (app_layout.cpp) ----
    void build_ui();
    void rebuild_nav();
    void switch_view(const std::string& key);
    void switch_layout(const std::string& key);
    void switch_appearance(const std::string& key);
    void switch_language(const std::string& code);
    void on_layout_option(const QString& text);
    void on_appearance_option(const QString& text);
    void on_language_option(const QString& text);
    void apply_custom_colors_live();

    // ---- settings ----
    void sync_vars_from_config() { settings_->sync_from(config); }
    void save_settings() { settings_actions_.save(); }
    // False when the file could not be written; the failure is in the log then.
    bool save_config();
    // Why the last write of the settings file failed, as the window shows it.
    std::string settings_save_failure() const;
    void export_config() { settings_actions_.export_file(); }
    void import_config() { settings_actions_.import_file(); }
    void update_schedule_status_label();

    // ---- server actions ----
    void start_server() { server_actions_.start(); }
    std::pair<bool, std::string> start_server_quietly() { return server_actions_.start_quietly(); }
    void stop_server() { server_actions_.stop(); }
    void restart_server() { server_actions_.restart(); }
    void set_running_ui();
    void set_stopped_ui();
    void set_stopping_ui();
    void toggle_console_window() { server_actions_.toggle_console(); }
    bool console_shown() const { return server_actions_.console_shown(); }
    void install_server() { server_actions_.install(); }
    void update_steamcmd() { server_actions_.update_steamcmd(); }
    void delete_server_confirm() { server_actions_.delete_confirm(); }
    void open_save_directory() { server_actions_.open_save_directory(); }
    void manual_backup(std::function<void(bool ok)> done = {}) {
        backup_actions_.manual_backup(std::move(done));
    }

    // ---- dashboard (app_events.cpp) ----
    void safe_update_status();
    void calculate_next_restart_info();
    void draw_perf_chart();
    void perf_chart_loop();
    // The player limit shown: the server's own when it told one, else the setting.
    int max_players() const;
    // The watched server is the one this program runs: on this machine, at the game port.
    bool watching_local_server() const;
    void on_server_select(const QString& name);
    // Watches the entry at `index` of `monitored_servers`; false when there is none.
    bool select_monitored_index(int index);
    void refresh_monitor_card();
    void manage_monitored_servers();

    // ---- pages' own actions ----
    void first_run_setup();
    void open_advanced_schedule_settings();
    void restore_backup() { backup_actions_.restore_backup(); }
    AdminActions& admin() { return admin_actions_; }
    // The web console: the card's switch and password, and the console itself.
    void toggle_web_server(bool on, const QString& port);
    void save_web_password(const QString& password);
    void start_web_server();
    void stop_web_server();
    bool web_server_running() const;
    // ---- self-update (update_actions.h) ----
    UpdateActions& updates() { return update_actions_; }
    void check_controller_update(bool silent = false) { update_actions_.check_controller_update(silent); }
    void _auto_update_check(bool retry = true) { update_actions_._auto_update_check(retry); }
    void start_update(const std::string& version) { update_actions_.start_update(version); }

    // A word after the title ("演示" for the demo), in the interface language.
    void set_title_note(std::string note);

    // Autostart entry at logon.
    void _sync_autostart_ui_state();
    void set_auto_start();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void subscribe_events();
    void _choose_language(const std::vector<std::string>& args);
    void _ensure_install_root();
    void _place_window();
    void _update_title();
    void _set_icons();
    void _arm_timers();
    void _flush_log_panel();
    void _notice(const QString& text, bool ok);
    int _max_players(int detected) const;
    Page* _make_page(const std::string& key, QWidget* parent);
    std::string _tray_picture() const;

    std::string autostart_command_;
    std::string title_note_;
    QElapsedTimer last_chart_draw_;
    std::vector<std::pair<std::string, EventBus::Subscription>> subscriptions_;
    LogBook log_book_;
    std::unique_ptr<UiQueue> queue_;
    BusyActions busy_;
    SettingsModel* settings_;  // a child of the window
    ServerActions server_actions_;
    BackupActions backup_actions_;
    CloudActions cloud_actions_;
    SettingsActions settings_actions_;
    AdminActions admin_actions_;
    UpdateActions update_actions_;
    ServerUpdateActions server_update_actions_;
    std::unique_ptr<WindowConsole> console_;
    std::unique_ptr<WebConsoleHost> web_host_;

    QPointer<HeaderBar> header_;
    QPointer<NavigationBar> navigation_;
    QPointer<DashboardPage> dashboard_;
    QPointer<ConfigPage> config_page_;
    QPointer<BackupPage> backup_page_;
    QPointer<BlueprintsPage> blueprints_page_;
    QPointer<QWidget> body_frame_;
    QPointer<QWidget> content_container_;
    QStackedLayout* content_stack_ = nullptr;
    std::map<std::string, QPointer<Page>> pages_;
};

}  // namespace orvane
