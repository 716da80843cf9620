#include "ui/dialogs/webhook_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>

#include "core/webhook.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/list_entry_dialog.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

std::string text_member(const Json& object, const char* key) {
    const Json value = object.value(key, Json(""));
    return value.is_string() ? value.get<std::string>() : std::string();
}

class WebhookDialog final : public ListEntryDialog {
public:
    WebhookDialog(QWidget* parent, ConfigManager& config, Dialogs& dialogs, const Json& webhook,
                  std::optional<int> index, std::function<void()> on_saved)
        : ListEntryDialog(parent, {"webhook_dialog", _q("Webhook 通知"), {480, 420}, "webhooks"}, config,
                          dialogs, webhook, index, std::move(on_saved)) {
        QVBoxLayout* column = this->column();
        column->addWidget(kit::label(this, _q("地址:"), 11));
        url_ = new QLineEdit(this);
        url_->setObjectName("webhook_url");
        url_->setFixedHeight(32);
        const bool stored = !text_member(old_, "url").empty();
        url_->setPlaceholderText(stored ? _q("已保存（留空则保持不变）")
                                        : QStringLiteral("https://discord.com/api/webhooks/…"));
        column->addWidget(url_);
        column->addSpacing(4);
        column->addWidget(kit::label(this, _q("格式:"), 11));
        kind_ = new QComboBox(this);
        kind_->setObjectName("webhook_kind");
        kind_->setFixedHeight(32);
        kind_->addItem(QStringLiteral("Discord"), QString::fromLatin1(WEBHOOK_DISCORD));
        kind_->addItem(_q("通用 JSON（POST）"), QString::fromLatin1(WEBHOOK_JSON));
        kind_->setCurrentIndex(text_member(old_, "kind") == WEBHOOK_JSON ? 1 : 0);
        set_popup_look(kind_, 12);
        column->addWidget(kind_);
        enabled_ = new QCheckBox(_q("启用"), this);
        enabled_->setObjectName("webhook_enabled");
        enabled_->setChecked(is_truthy(old_.value("enabled", Json(true))));
        column->addWidget(enabled_);
        column->addSpacing(4);
        column->addWidget(kit::label(this, _q("发送以下事件:"), 11));
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(4);
        int at = 0;
        for (const NotificationKind& kind : NOTIFICATION_KINDS) {
            auto* box = new QCheckBox(_q(kind.label), this);
            box->setObjectName(QStringLiteral("webhook_event_") + QString::fromLatin1(kind.key));
            box->setChecked(webhook_event_chosen(old_, kind.key));
            grid->addWidget(box, at / 2, at % 2);
            events_[kind.key] = box;
            ++at;
        }
        column->addLayout(grid);
        column->addStretch(1);

        add_buttons("save_webhook", "cancel_webhook", "webhook");
    }

private:
    void save() override {
        std::string url = url_->text().trimmed().toStdString();
        if (url.empty()) {
            url = text_member(old_, "url");
        }
        if (const std::string problem = webhook_address_problem(url); !problem.empty()) {
            dialogs_.warning(this, _q("提示"), qs(problem));
            return;  // stays open for the fix
        }
        Json events = Json::array();
        for (const NotificationKind& kind : NOTIFICATION_KINDS) {
            if (events_.at(kind.key)->isChecked()) {
                events.push_back(kind.key);
            }
        }
        Json fresh{{"url", url},
                   {"kind", kind_->currentData().toString().toStdString()},
                   {"enabled", enabled_->isChecked()},
                   {"events", events}};
        store(std::move(fresh));
    }

    QLineEdit* url_ = nullptr;
    QComboBox* kind_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    std::map<std::string, QCheckBox*> events_;
};

}  // namespace

QDialog* webhook_dialog(QWidget* parent, ConfigManager& config, Dialogs& dialogs, const Json& webhook,
                        std::optional<int> index, std::function<void()> on_saved) {
    auto* dialog = new WebhookDialog(parent, config, dialogs, webhook, index, std::move(on_saved));
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

}  // namespace orvane
