#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "config/config_manager.h"
#include "core/game_api.h"

class QDialog;
class QWidget;

namespace orvane {

class Dialogs;

// What the dialogs need of the window.
struct MonitoredServersContext {
    ConfigManager& config;
    Dialogs& dialogs;
    std::function<void(const std::string& line)> log;
    std::function<void()> watched_changed;  // the watched entry now names another server
    std::function<void()> closed;           // the monitor card shows what the dialog left
    // "🔑 获取 Token" of the editor: claims or logs in to the server as typed, and hands back the
    // verified token on the window thread.
    std::function<void(const GameApiEndpoint& target, QWidget* parent,
                       std::function<void(const QString& token)> done)>
        get_token;
};

// The list of servers the monitor can watch: its management window and the editor of one entry.
// Both are modal but shown without a nested event loop, so they return at once and delete
// themselves when closed.
namespace server_dialog {

QDialog* manage(QWidget* parent, const MonitoredServersContext& context);

// `entry` null: a new entry, appended on save; otherwise the entry at `index`, replaced on save.
// `on_saved` runs after the settings file was written.
QDialog* _edit_entry(const MonitoredServersContext& context, QWidget* parent, const Json& entry,
                     std::optional<int> index, std::function<void()> on_saved);

}  // namespace server_dialog
}  // namespace orvane
