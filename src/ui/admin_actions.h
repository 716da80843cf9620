#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "core/game_api.h"
#include "ui/admin_context.h"

namespace orvane {

class BusyActions;
class ConfigManager;
class Dialogs;
class SettingsModel;

struct AdminActionsContext {
    ConfigManager& config;
    SettingsModel& model;  // the configuration page's token field and game port
    Dialogs& dialogs;
    BusyActions& busy;
    QWidget* window;  // the parent of boxes whose own parent went away meanwhile
    std::function<void(const std::string& line)> log;
    // A token was stored: the monitor should ask the server at once.
    std::function<void()> token_stored;
};

// The window's administration of game servers through their API: obtaining a token (claiming a
// fresh server or logging in with the admin password) and the context the console and
// sessions cards work in. The admin password is asked for, sent to the server, and forgotten.
class AdminActions {
public:
    explicit AdminActions(AdminActionsContext context) : c_(std::move(context)) {}

    // "🔑 获取 Token" of the configuration page: the server on this machine at the game port as
    // the page shows it; the token is kept as `api_token` (and in the monitored entries naming
    // this machine at that port) and shown in the page's field.
    void get_local_token(QWidget* parent);
    // "🔑 获取 Token" of the monitored-server editor: the server as typed there. `done` gets the
    // verified token on the window thread; keeping it is the caller's part.
    void get_token_for(const GameApiEndpoint& target, QWidget* parent,
                       std::function<void(const QString& token)> done);
    // The watched entry takes a token the web console obtained; window thread.
    bool store_watched_token(const std::string& token);

    AdminContext context();

private:
    void _ask_and_obtain(const GameApiEndpoint& target, QPointer<QWidget> parent, bool unclaimed,
                         std::function<void(const QString& token)> done);
    QWidget* _parent(const QPointer<QWidget>& parent) const { return parent ? parent.data() : c_.window; }

    AdminActionsContext c_;
    ConsoleTranscript transcript_;
};

// A save name the server takes as one file in its save folder; an empty text when it is fine,
// else what to fix.
QString save_name_problem(const QString& name);

}  // namespace orvane
