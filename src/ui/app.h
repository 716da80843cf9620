#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config_manager.h"
#include "core/backup_manager.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/monitor.h"
#include "core/scheduler_service.h"
#include "core/server_manager.h"
#include "core/utils.h"
#include "ui/dialogs/dialogs.h"
#include "ui/theme.h"
#include "ui/tray.h"
#include "ui/window_variable.h"

class QAbstractButton;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QTimer;
class QWidget;

namespace orvane {

// What differs between a user's run and a test's: everything has a production default.
struct AppSeams {
    std::vector<std::string> args = {};     // the command line after the program name
    std::unique_ptr<Dialogs> dialogs = {};  // null: real boxes (or the recorded ones)
    Clock* clock = nullptr;                 // null: the system clock
    ServerManagerOptions server = {};
    std::string autostart_command = {};  // empty: this executable, as started
};

// The look of a button made from an emoji-prefixed text: an image and the rest, or the whole text.
struct IconButtonOptions {
    QImage image;
    QString text;
};

// Where the window opens on a screen whose usable area is `screen`: at most 1440 x 920, 20 px
// above the centre.
QRect main_window_geometry(const QRect& screen);

// The main window controller: owns the window and, for the whole run, the core services.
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
    std::unique_ptr<TrayService> tray;

    std::string current_view = "dashboard";

    // Registries filled by the builders.
    std::map<std::string, QPointer<QAbstractButton>> nav_buttons;
    std::map<std::string, QPointer<QWidget>> content_frames;
    std::map<std::string, QPointer<QLabel>> status_labels;
    std::map<std::string, QPointer<QAbstractButton>> action_buttons;
    QPointer<QPushButton> start_btn, stop_btn, restart_btn;
    QPointer<QComboBox> layout_option, appear_option, lang_option;
    QPointer<QPushButton> export_cfg_btn, import_cfg_btn, save_btn;
    QPointer<QPlainTextEdit> log_textbox;
    QPointer<QLabel> next_backup_label, schedule_status_label, next_restart_label, restart_countdown_label;
    QPointer<QWidget> perf_chart_canvas;
    QPointer<QLabel> remote_ver_label;
    QPointer<QPlainTextEdit> backup_listbox;
    QPointer<QWidget> body_frame, nav_frame, sidebar_frame, content_container;
    QStackedLayout* content_stack = nullptr;

    // The settings model.
    std::map<std::string, WindowVariable*> vars;
    std::map<std::string, WindowVariable*> day_vars;
    WindowVariable& var(const std::string& key) const { return *vars.at(key); }

    // ---- shared facilities ----
    // Runs `work` on the window thread, in order, soon; never blocks. A failing callable is dropped.
    void ui_call(std::function<void()> work);
    void _drain_ui_queue();
    void subscribe_events();
    // Stamps, keeps, records and shows one line; any thread.
    void log_message(const std::string& message);
    std::vector<std::string> recent_logs() const;
    // The newest `count` lines for a freshly built panel; lines logged up to now are not appended
    // to it again.
    std::vector<std::string> take_recent_logs_for_panel(size_t count);
    void show_all_logs();
    QString _collect_all_logs() const;

    QWidget* make_card(QWidget* parent, const QString& title = {});
    QWidget* make_form_row(QWidget* parent, const QString& label, WindowVariable* variable,
                           const QString& widget_type = "entry", const Json& options = nullptr, int row = 0,
                           int column = 0);
    static IconButtonOptions icon_button_kw(const QString& text, int size = 16);
    // Puts the options on a button (image and words, or the whole text).
    static void apply_icon_options(QAbstractButton* button, const IconButtonOptions& options, int size);
    void set_button_state(const std::string& key, const std::string& state);
    void browse_dir(WindowVariable* variable);
    void copy_to_clipboard(const QString& text);
    void open_url(const QString& address);
    // The one place where errors escaping a window callback end up.
    void report_callback_exception(const std::string& what, const std::string& trace);

    void start_system_tray();
    void on_closing();

    // ---- layouts, navigation, header ----
    void build_ui();
    void build_sidebar(QWidget* parent, const Layout& layout);
    void build_top_nav(QWidget* parent, const Layout& layout);
    void rebuild_nav();
    void switch_view(const std::string& key);
    void switch_layout(const std::string& key);
    void switch_appearance(const std::string& key);
    void switch_language(const std::string& code);
    void on_layout_option(const QString& text);
    void on_appearance_option(const QString& text);
    void on_language_option(const QString& text);
    void apply_custom_colors_live();
    QPushButton* _make_delete_server_button(QWidget* parent, bool compact);

    // ---- settings model ----
    void init_variables();
    void sync_vars_from_config();
    void save_settings();
    // False when the file could not be written; the failure is in the log then.
    bool save_config();
    // Why the last write of the settings file failed, as the window shows it.
    std::string settings_save_failure() const;
    void export_config();
    void import_config();
    static bool validate_time_format(const QString& text);
    void update_schedule_status_label();

    // ---- server actions (app_server.cpp) ----
    // The start arguments from the fields as they are now (not as saved); throws on a field that
    // holds no number.
    ServerStartArgs _start_kwargs_from_vars() const;
    void start_server();
    void stop_server();
    void restart_server();
    void set_running_ui();
    void set_stopped_ui();
    void toggle_console_window();
    void install_server();
    void update_steamcmd();
    void _steamcmd_done(bool success, const std::string& message);
    void delete_server_confirm();
    void open_save_directory();
    bool console_shown() const { return console_shown_; }
    // Shows a folder in the file manager; false when nothing could. Empty: the desktop's own.
    std::function<bool(const QString& folder)> open_folder;
    // Ends the background work of these actions; the first thing the destructor does.
    void _stop_server_actions();

private:
    // Cut off when the window starts going away: the queue it feeds goes before the services whose
    // workers call back.
    struct WorkerHandoff {
        explicit WorkerHandoff(App* owner) : app(owner) {}
        std::mutex mutex;
        App* app;
    };
    // Queues work for the window thread from any thread, unless the window is going away.
    std::function<void(std::function<void()>)> _handoff() const;
    void _fetch_steamcmd(const std::string& folder);
    // The install root of the page, or an error box when it is empty.
    std::optional<std::string> _install_root_or_refuse();
    // Shows how SteamCMD work ended, then enables its button again.
    ServerManager::Completion _reenabling_completion(const std::string& button);
    void _delete_installation(const std::string& root, std::stop_token stop);

    bool console_shown_ = false;
    std::shared_ptr<WorkerHandoff> worker_handoff_ = std::make_shared<WorkerHandoff>(this);
    WorkerThreads server_action_workers_;

public:
    // ---- end of server actions ----

    // ---- dashboard (app_dashboard.cpp) ----
    // What the monitor published, as one status refresh reads it.
    struct StatusReading {
        Json state = Json::object();
        int player_count = 0;
        int max_players = 0;
        std::string save_name = {};
        double cpu_usage = 0.0;
        double memory_usage = 0.0;
    };
    struct TileValue {
        QString text = {};
        std::optional<ColorPair> color = std::nullopt;  // none: the colour stays as it is
    };
    // The ten tiles' values by tile key.
    static std::map<std::string, TileValue> status_tile_values(const StatusReading& reading);
    // The players card's text: names, a count, or why there is neither.
    static QString player_list_text(const Json& state, int player_count);
    // The earliest scheduled start after `now` within the coming eight days, if any day has one.
    static std::optional<QDateTime> next_scheduled_start(const Json& settings, const QDateTime& now);
    // Whole seconds left, as the countdown shows them.
    static QString countdown_text(long long seconds);

    void safe_update_status();
    void calculate_next_restart_info();
    void draw_perf_chart();
    void perf_chart_loop();
    // The player limit shown: the server's own when it told one, else the setting.
    int max_players() const;
    void manual_backup();

    std::optional<QDateTime> next_scheduled_restart_time;
    QPointer<QWidget> player_list_card;
    QPointer<QLabel> player_list_label;
    QPointer<QAbstractButton> manual_backup_button;
    // Set from the press until its worker (one of the server actions' workers) ends.
    std::atomic<bool> manual_backup_running{false};
    // ---- end of dashboard ----

    // ---- monitored servers (app_monitor.cpp) ----
    // The monitor card's selector and address; the dashboard fills them.
    QPointer<QComboBox> server_select;
    QPointer<QLabel> server_info_label;
    void on_server_select(const QString& name);
    void refresh_monitor_card();
    void manage_monitored_servers();
    // ---- end of monitored servers ----

    // ---- provided with later pages' own work (app_hooks.cpp) ----
    void first_run_setup();
    void _auto_update_check();

    // Autostart entry at logon (app.cpp).
    void _sync_autostart_ui_state();
    void set_auto_start();

    // The web console's variables exist once the configuration page built them.
    QPointer<QAbstractButton> web_enabled_switch;
    QPointer<QLineEdit> web_port_entry, web_password_entry;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _choose_language(const std::vector<std::string>& args);
    void _ensure_install_root();
    void _place_window();
    void _set_icons();
    void _arm_timers();
    void _append_to_panel(const std::vector<std::pair<unsigned long long, std::string>>& lines);
    std::string _tray_picture() const;

    std::string autostart_command_;
    std::vector<std::pair<std::string, EventBus::Subscription>> subscriptions_;

    mutable std::mutex recent_mutex_;
    std::deque<std::string> recent_logs_;
    unsigned long long logged_lines_ = 0;  // numbers every line, under recent_mutex_
    unsigned long long panel_has_up_to_ = 0;

    std::mutex queue_mutex_;
    std::deque<std::function<void()>> ui_queue_;
    // Lines for the panel, appended in one go per drain so that a flood never stalls the window.
    std::vector<std::pair<unsigned long long, std::string>> pending_panel_lines_;
    QTimer* drain_timer_ = nullptr;
    bool closing_down_ = false;
};

}  // namespace orvane
