#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/server_manager.h"

class QWidget;

namespace orvane {

class BusyActions;
class Clock;
class ConfigManager;
class Dialogs;
class SettingsModel;

// What the server's actions need of the window: its boxes and what it shows.
struct ServerActionsContext {
    ServerManager& server;
    ConfigManager& config;
    SettingsModel& model;
    Dialogs& dialogs;
    BusyActions& busy;
    Clock& clock;
    QWidget* window;  // the parent of boxes
    std::function<void(const std::string& line)> log;
    std::function<void(bool running)> show_running;
    std::function<void()> save_config;
    std::function<void(const QString& text, bool ok)> notice;
    std::function<void(bool shown)> show_console_state;
    // Before a server update by hand: whether to go on (a modded server asks first). Empty: go on.
    std::function<bool()> confirm_update;
    // Shows a folder in the file manager; false when nothing could. Empty: the desktop's own.
    const std::function<bool(const QString& folder)>* open_folder = nullptr;
};

// The server's buttons: start, stop, restart, console, install and SteamCMD, delete, save folder.
// Window thread; long work runs through the busy actions.
class ServerActions {
public:
    explicit ServerActions(ServerActionsContext context) : c_(std::move(context)) {}

    // The start arguments from the fields as they are now (not as saved); throws on a field that
    // holds no number.
    ServerStartArgs start_args() const;
    // A start that shows its refusal in a box.
    void start();
    // A start that tells its refusal instead (the web console): (success, catalogue key or the
    // system's words). A server that runs already counts as started.
    std::pair<bool, std::string> start_quietly();
    void stop();
    void restart();
    void toggle_console();
    bool console_shown() const { return console_shown_; }
    void install();
    void update_steamcmd();
    void delete_confirm();
    void open_save_directory();

private:
    void _install_confirmed();
    void _fetch_steamcmd(const std::string& folder);
    // True when no server runs; otherwise asks to stop it, and runs `then` again once it ended.
    bool _stopped_first(const char* key, void (ServerActions::*then)());
    std::optional<std::string> _install_root_or_refuse();
    void _show_steamcmd_result(bool success, const std::string& message, const char* failure_title);
    std::function<void()> _delete_installation(const std::string& root, std::stop_token stop);

    ServerActionsContext c_;
    bool console_shown_ = false;
};

}  // namespace orvane
