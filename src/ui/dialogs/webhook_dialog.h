#pragma once

#include <functional>
#include <optional>

#include "config/config_manager.h"

class QDialog;
class QWidget;

namespace orvane {

class Dialogs;

// "Webhook": a webhook's address, format, switch and the events it wants. A stored address is not
// shown again (it is the webhook's secret): left empty, it stays. With an index inside
// `webhooks` that entry is replaced on save, else one is appended; `on_saved` then stores and
// shows the list. Modal, shown without a nested event loop.
QDialog* webhook_dialog(QWidget* parent, ConfigManager& config, Dialogs& dialogs, const Json& webhook,
                        std::optional<int> index, std::function<void()> on_saved);

}  // namespace orvane
