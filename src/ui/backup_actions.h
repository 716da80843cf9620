#pragma once

#include <QString>
#include <functional>
#include <string>

namespace orvane {

class BackupService;
class BusyActions;

struct BackupActionsContext {
    BackupService& backup;
    BusyActions& busy;
    std::function<void(const std::string& line)> log;
    std::function<void(const QString& text, bool ok)> notice;
};

// The window's backup actions; the copying runs beside the window.
class BackupActions {
public:
    explicit BackupActions(BackupActionsContext context) : c_(std::move(context)) {}

    // Its button ("backup") stays disabled until the run ends.
    void manual_backup();

private:
    BackupActionsContext c_;
};

}  // namespace orvane
