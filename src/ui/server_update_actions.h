#pragma once

#include <QPointer>
#include <functional>
#include <string>

#include "core/server_updates.h"

class QWidget;

namespace orvane {

class BusyActions;
class ConfigManager;
class ConfigPage;
class DashboardPage;
class Dialogs;
class SettingsModel;

struct ServerUpdateActionsContext {
    ServerUpdateService& updates;
    const ConfigManager& config;
    SettingsModel& model;
    Dialogs& dialogs;
    BusyActions& busy;
    QWidget* window;  // the parent of boxes
    // The pages that show the results, when they exist (they are rebuilt with the window).
    std::function<DashboardPage*()> dashboard;
    std::function<ConfigPage*()> config_page;
};

// The window's side of server updates and ports: the dashboard's update card and its go-ahead,
// the configuration page's checks, and the question before an update by hand of a modded server.
// Window thread; the checks run beside it with their buttons disabled.
class ServerUpdateActions {
public:
    explicit ServerUpdateActions(ServerUpdateActionsContext context) : c_(std::move(context)) {}

    // What the service knows now, on the dashboard.
    void show_status();
    void check_now();
    void allow_modded_update();
    // Whether the server answers on its ports, from this machine, for the ports as typed.
    void check_ports();
    // Before an update by hand: true when the server runs no mods, or the user goes on anyway.
    bool confirm_update_despite_mods();

private:
    ServerUpdateActionsContext c_;
};

}  // namespace orvane
