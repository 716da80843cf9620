#pragma once

#include <QString>
#include <functional>
#include <string>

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
    // Brings a backup of a local location back into the save folder, after backing up the current
    // saves the normal way so that the restore can itself be undone. Refused while the server runs.
    void restore_backup();

private:
    BackupActionsContext c_;
};

}  // namespace orvane
