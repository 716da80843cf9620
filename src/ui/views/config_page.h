#pragma once

#include <QString>
#include <functional>

#include "config/config_manager.h"
#include "ui/admin_context.h"
#include "ui/views/page.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvane {

class BusyActions;
class Dialogs;
class SessionsCard;
class SettingsModel;

// What the web console card does; each runs on the window thread.
struct WebConsoleCardActions {
    // The user's click on the switch, with the port as typed.
    std::function<void(bool on, const QString& port)> toggle;
    std::function<void(const QString& password)> save_password;
};

// What the server cards' buttons do; each runs on the window thread.
struct ServerCardActions {
    std::function<void()> check_updates;  // a look for a newer server build now
    std::function<void()> check_ports;    // whether the server answers on its ports
};

// What the page's administration of the server needs: the context of its sessions card and the
// "🔑 获取 Token" of the token field.
struct ConfigAdmin {
    AdminContext context;
    std::function<void(QWidget* parent)> get_token;
};

// "服务器配置": the launch, port, update and game settings (stored by "💾 保存"), the port check,
// the watched server's sessions, saves and options (through its API), and the web console card
// (acts at once).
class ConfigPage : public Page {
    Q_OBJECT
public:
    ConfigPage(SettingsModel& model, Dialogs& dialogs, const Json& settings, bool web_running,
               WebConsoleCardActions web, ConfigAdmin admin, ServerCardActions server, QWidget* parent);

    // The web console's state in the status label.
    void show_web_state(bool running);
    // What the port check found, one line per port.
    void show_port_check(const QString& report, bool all_answered);

    QLabel* forward_hint() const { return forward_hint_; }
    QLabel* port_check_result() const { return port_check_result_; }
    QAbstractButton* web_switch() const { return web_switch_; }
    QLineEdit* web_port() const { return web_port_; }
    QLineEdit* web_password() const { return web_password_; }
    QLabel* web_status() const { return web_status_; }
    QLabel* token_command() const { return token_command_; }
    QPushButton* get_token_button() const { return get_token_; }
    SessionsCard* sessions_card() const { return sessions_; }

private:
    void _add_basic_card(SettingsModel& model, Dialogs& dialogs, BusyActions& busy);
    void _add_ports_card(SettingsModel& model, BusyActions& busy);
    void _add_update_card(SettingsModel& model, BusyActions& busy);
    void _add_sessions_card(const AdminContext& context);
    void _add_game_card(SettingsModel& model);
    void _add_web_card(const Json& settings, bool web_running);

    WebConsoleCardActions web_;
    ServerCardActions server_;
    QLabel* forward_hint_ = nullptr;
    QLabel* port_check_result_ = nullptr;
    QAbstractButton* web_switch_ = nullptr;
    QLineEdit* web_port_ = nullptr;
    QLineEdit* web_password_ = nullptr;
    QLabel* web_status_ = nullptr;
    QLabel* token_command_ = nullptr;
    QPushButton* get_token_ = nullptr;
    SessionsCard* sessions_ = nullptr;
    std::function<void(QWidget* parent)> get_token_action_;
};

}  // namespace orvane
