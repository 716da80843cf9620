#pragma once

#include <functional>
#include <optional>

#include "config/config_manager.h"

class QDialog;
class QWidget;

namespace orvane {

class App;

// The list of servers the monitor can watch: its management window and the editor of one entry.
// Both are modal but shown without a nested event loop, so they return at once and delete
// themselves when closed.
namespace server_dialog {

QDialog* manage(App& app);

// `entry` null: a new entry, appended on save; otherwise the entry at `index`, replaced on save.
// `on_saved` runs after the settings file was written.
QDialog* _edit_entry(App& app, QWidget* parent, const Json& entry, std::optional<int> index,
                     std::function<void()> on_saved);

}  // namespace server_dialog
}  // namespace orvane
