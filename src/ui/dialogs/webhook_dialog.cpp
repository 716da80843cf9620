/*
 * Shows a modal form for one webhook entry and writes the result into the "webhooks" array of the
 * configuration. The constructor fills the widgets from a copy of the entry. Save reads them back,
 * checks the address, replaces or appends the entry, runs the callback and closes; cancelling
 * leaves the configuration untouched.
 */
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
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// Needs a JSON object, since value() throws on other types; the constructor makes sure old_ is
// one. A missing key or a non-string value, such as a number, gives an empty string instead of an
// exception.
std::string text_member(const Json& object, const char* key) {
    const Json value = object.value(key, Json(""));
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Holds config and dialogs by reference, so both must outlive the window. Its child widgets belong
// to it through Qt's parent link.
class WebhookDialog final : public QDialog {
public:
    // Anything but an object becomes an empty one, which gives the defaults of a new webhook:
    // Discord format, switched on, no stored address.
    WebhookDialog(QWidget* parent, ConfigManager& config, Dialogs& dialogs, const Json& webhook,
                  std::optional<int> index, std::function<void()> on_saved)
        : QDialog(parent),
          config_(config),
          dialogs_(dialogs),
          old_(webhook.is_object() ? webhook : Json::object()),
          index_(index),
          on_saved_(std::move(on_saved)) {
        setObjectName("webhook_dialog");
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(_q("Webhook 通知"));
        resize(480, 420);
        setModal(true);

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 14);
        column->setSpacing(6);
        column->addWidget(kit::label(this, _q("地址:"), 11));
        url_ = new QLineEdit(this);
        url_->setObjectName("webhook_url");
        url_->setFixedHeight(32);
        // Only the placeholder tells that an address is stored; the field itself starts empty, and
        // _save() takes an empty field as "keep the old one".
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
        // The indexes follow the two addItem calls above: 1 is the JSON format, and a missing or
        // different kind falls back to 0, Discord.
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
        // Fills two columns row by row: the fourth box has at = 3 and lands in row 1, column 1.
        int at = 0;
        for (const NotificationKind& kind : NOTIFICATION_KINDS) {
            auto* box = new QCheckBox(_q(kind.label), this);
            box->setObjectName(QStringLiteral("webhook_event_") + QString::fromLatin1(kind.key));
            box->setChecked(webhook_event_chosen(old_, kind.key));
            grid->addWidget(box, at / 2, at % 2);
            // Keyed by the event's own key, because _save() looks each box up with at(), which
            // throws on a missing key.
            events_[kind.key] = box;
            ++at;
        }
        column->addLayout(grid);
        column->addStretch(1);

        auto* buttons = new QHBoxLayout;
        QPushButton* save = kit::button(
            this, "save_webhook", _q("保存"), {80, 30}, 12, [this] { _save(); }, "save webhook");
        QPushButton* cancel = kit::button(
            this, "cancel_webhook", _q("取消"), {80, 30}, 12, [this] { reject(); }, "cancel webhook");
        kit::outline(cancel);
        buttons->addWidget(save);
        buttons->addStretch(1);
        buttons->addWidget(cancel);
        column->addLayout(buttons);
    }

private:
    void _save() {
        std::string url = url_->text().trimmed().toStdString();
        // The kept address passes through the same check below as a typed one.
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
        // The data value of the selected item is stored, not its label, so the saved kind doesn't
        // depend on the interface language.
        Json fresh{{"url", url},
                   {"kind", kind_->currentData().toString().toStdString()},
                   {"enabled", enabled_->isChecked()},
                   {"events", events}};
        config_.edit([&](Json& data) {
            Json& list = data["webhooks"];
            // operator[] creates a missing member as null; that or any other non-array value is
            // replaced by an empty list, and the entry is then appended.
            if (!list.is_array()) {
                list = Json::array();
            }
            // The index is compared with the list as it is at saving, not at opening: index 2 in a
            // list of two entries appends instead of writing past the end.
            if (index_ && *index_ >= 0 && size_t(*index_) < list.size()) {
                list[size_t(*index_)] = std::move(fresh);
            } else {
                list.push_back(std::move(fresh));
            }
        });
        // Runs after the edit, so the callback finds the new entry in the configuration.
        if (on_saved_) {
            on_saved_();
        }
        accept();
    }

    ConfigManager& config_;
    Dialogs& dialogs_;
    Json old_;
    std::optional<int> index_;
    std::function<void()> on_saved_;
    QLineEdit* url_ = nullptr;
    QComboBox* kind_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    std::map<std::string, QCheckBox*> events_;
};

}  // namespace

// Returns at once, while the dialog is still open. The dialog deletes itself on closing, so a
// caller must not use the pointer after that.
QDialog* webhook_dialog(QWidget* parent, ConfigManager& config, Dialogs& dialogs, const Json& webhook,
                        std::optional<int> index, std::function<void()> on_saved) {
    auto* dialog = new WebhookDialog(parent, config, dialogs, webhook, index, std::move(on_saved));
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

}  // namespace orvane
