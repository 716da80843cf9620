#pragma once

#include <QString>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "config/config_manager.h"

class QWidget;

namespace orvane {

class BackupService;
class BusyActions;
class ConfigManager;
class Dialogs;
class ServerManager;

struct BackupActionsContext {
    BackupService& backup;
    ServerManager& server;
    const ConfigManager& config;
    Dialogs& dialogs;
    BusyActions& busy;
    QWidget* window;  // the parent of boxes
    std::function<void(const std::string& line)> log;
    std::function<void(const QString& text, bool ok)> notice;
};

// The window's backup actions; the copying runs beside the window.
class BackupActions {
public:
    explicit BackupActions(BackupActionsContext context) : c_(std::move(context)) {}

    // Its button ("backup") stays disabled until the run ends; `done`, when given, hears how it
    // ended, on the window thread (false at once when a backup is already under way).
    void manual_backup(std::function<void(bool ok)> done = {});
    // Brings a backup of a local or remote location back into the save folder, after backing up the
    // current saves the normal way so that the restore can itself be undone. A remote backup is
    // downloaded whole into a temporary folder first. Refused while the server runs.
    void restore_backup();

private:
    struct Offer;
    // Every backup of the enabled locations, newest first; remote ones are asked for (a location
    // that does not answer is logged and left out).
    std::vector<Offer> _offers(const Json& settings, std::stop_token stop) const;
    void _choose_and_restore(const Json& settings, std::vector<Offer> offers);
    std::pair<bool, std::string> _restore_remote(const Offer& chosen, const std::string& save_dir,
                                                 const std::string& config_dir, bool with_config,
                                                 std::stop_token stop) const;

    BackupActionsContext c_;
};

}  // namespace orvane
