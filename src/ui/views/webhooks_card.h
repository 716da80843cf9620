#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "config/config_manager.h"

class QPlainTextEdit;

namespace orvane {

class BusyActions;
class Dialogs;

struct WebhooksCardContext {
    ConfigManager& config;
    Dialogs& dialogs;
    BusyActions& busy;
    std::function<void(const std::string& line)> log;
    // Writes the settings file; false when it could not (the log says why).
    std::function<bool()> save_config;
};

// "🔔 通知 (Webhook)": the webhooks told of crashes, failed backups and the like, added, edited and
// removed here (and stored at once), and a test message to one of them.
class WebhooksCard : public QWidget {
    Q_OBJECT
public:
    WebhooksCard(WebhooksCardContext context, QWidget* parent);

    void refresh_list();
    void add_webhook();
    void edit_webhook();
    void delete_webhook();
    // Posts a test message to the chosen webhook beside the window; a box says how it went.
    void send_test();

    QPlainTextEdit* listbox() const { return list_; }

private:
    // The chosen webhook's index counted from 0 (no question when there is one), or -1.
    int _pick(const QString& title);

    WebhooksCardContext c_;
    QPlainTextEdit* list_ = nullptr;
};

// A webhook as the list shows it: "✓ DISCORD discord.com · 崩溃并自动重启、备份失败".
QString webhook_line(const Json& webhook);

}  // namespace orvane
