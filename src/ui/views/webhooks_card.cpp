/*
 * Shows the configured webhooks as read-only text and lets the user add, edit, delete or test one.
 * The "webhooks" array in the configuration is the only store: every action reads it anew, and an
 * entry is known only by its position there. Edit, delete and test first ask _pick for that
 * position, then check it against the array before using it. A change is followed by save_config
 * and then refresh_list, so file and list keep in step. The test posts through BusyActions and
 * reports in the function that its work returns.
 */
#include "ui/views/webhooks_card.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/webhook.h"
#include "ui/busy_actions.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/webhook_dialog.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/widget_kit.h"

namespace orvane {

// Builds the line from whatever the settings hold: an entry that is no object counts as an empty
// one, a missing "enabled" counts as on, and a "url" that is no string is passed on as empty text.
QString webhook_line(const Json& webhook) {
    const Json entry = webhook.is_object() ? webhook : Json::object();
    const Json url = entry.value("url", Json(""));
    const Json kind = entry.value("kind", Json(WEBHOOK_DISCORD));
    QString line =
        is_truthy(entry.value("enabled", Json(true))) ? QStringLiteral("✓ ") : QStringLiteral("✗ ");
    // Only the exact JSON kind reads as JSON; a missing or unknown kind is shown as DISCORD.
    line += (kind == Json(WEBHOOK_JSON) ? QStringLiteral("JSON") : QStringLiteral("DISCORD")) + " ";
    line += qs(webhook_host(url.is_string() ? url.get<std::string>() : std::string()));
    QStringList wanted;
    // The labels follow the order of NOTIFICATION_KINDS, not the order in which the entry stores
    // its events.
    for (const NotificationKind& notification : NOTIFICATION_KINDS) {
        if (webhook_event_chosen(entry, notification.key)) {
            wanted << _q(notification.label);
        }
    }
    return line + " · " + (wanted.isEmpty() ? _q("（未选择事件）") : wanted.join(_q("、")));
}

WebhooksCard::WebhooksCard(WebhooksCardContext context, QWidget* parent)
    : QWidget(parent), c_(std::move(context)) {
    setObjectName("webhooks_card");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    QLabel* about = kit::label(this,
                               _q("服务器崩溃、卡死、备份失败等事件会发送到这些地址（Discord 的 "
                                  "Webhook，或任何接收 JSON 的地址）。"),
                               11, true);
    about->setWordWrap(true);
    stack->addWidget(about);
    list_ = new QPlainTextEdit(this);
    list_->setObjectName("webhooks");
    list_->setReadOnly(true);
    list_->setFixedHeight(80);
    set_font_px(list_, 11);
    stack->addWidget(list_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // `names` and `handlers` are matched by position, so both need the same order and length. The
    // first name of a pair serves as object name and as the label given to the callback guard.
    const std::pair<const char*, const char*> names[] = {
        {"add_webhook", "➕ 添加"}, {"edit_webhook", "✏️ 编辑"}, {"delete_webhook", "🗑️ 删除"}};
    const std::function<void()> handlers[] = {[this] { add_webhook(); }, [this] { edit_webhook(); },
                                              [this] { delete_webhook(); }};
    for (size_t at = 0; at < std::size(names); ++at) {
        QPushButton* button = kit::button(this, names[at].first, _q(names[at].second), {70, 28}, 10,
                                          handlers[at], names[at].first, 13);
        kit::outline(button, 10);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    QPushButton* test = kit::button(
        this, "test_webhook", _q("🔔 发送测试"), {0, 28}, 11, [this] { send_test(); }, "send test webhook",
        14);
    test->setMinimumWidth(110);
    // This key must be the one send_test passes to busy.run, since it is what links the button to
    // that work.
    c_.busy.bind("webhook_test", test);
    buttons->addWidget(test);
    stack->addLayout(buttons);
    refresh_list();
}

// A "webhooks" value that is no array is shown like an empty list.
void WebhooksCard::refresh_list() {
    const Json webhooks = c_.config.get("webhooks", Json::array());
    QStringList lines;
    if (webhooks.is_array()) {
        for (const Json& webhook : webhooks) {
            lines << webhook_line(webhook);
        }
    }
    list_->setPlainText(lines.isEmpty() ? _q("（尚未添加 Webhook）") : lines.join('\n'));
}

// With one webhook the answer is 0 at once. With three the user is asked for 1 to 3, and an answer
// of 2 returns index 1. An empty list, after a warning, and a cancelled question both give -1, so
// callers must test for a negative index.
int WebhooksCard::_pick(const QString& title) {
    const Json webhooks = c_.config.get("webhooks", Json::array());
    if (!webhooks.is_array() || webhooks.empty()) {
        c_.dialogs.warning(this, _q("提示"), _q("尚未添加 Webhook"));
        return -1;
    }
    if (webhooks.size() == 1) {
        return 0;
    }
    QStringList lines;
    for (size_t at = 0; at < webhooks.size(); ++at) {
        lines << QStringLiteral("%1. %2").arg(at + 1).arg(webhook_line(webhooks[at]));
    }
    const int count = int(webhooks.size());
    const std::optional<int> chosen = c_.dialogs.ask_integer(
        this, title, lines.join('\n') + "\n\n" + _q("请输入序号 (1-{}):", count), 1, count);
    return chosen ? *chosen - 1 : -1;
}

void WebhooksCard::add_webhook() {
    // An empty object and no index stand for a new entry. The callback only saves and redraws, so
    // putting the entry into the configuration is left to the dialog.
    webhook_dialog(this, c_.config, c_.dialogs, Json::object(), std::nullopt, [this] {
        c_.save_config();
        refresh_list();
    });
}

void WebhooksCard::edit_webhook() {
    const int index = _pick(_q("编辑 Webhook"));
    const Json webhooks = c_.config.get("webhooks", Json::array());
    // This array comes from a later read than the one _pick used, so the index is checked against
    // its size before it is used.
    if (index < 0 || !webhooks.is_array() || size_t(index) >= webhooks.size()) {
        return;
    }
    webhook_dialog(this, c_.config, c_.dialogs, webhooks[size_t(index)], index, [this] {
        c_.save_config();
        refresh_list();
    });
}

void WebhooksCard::delete_webhook() {
    const int index = _pick(_q("删除 Webhook"));
    // The confirmation is asked only once an index was chosen; a cancelled _pick ends here without
    // a second question.
    if (index < 0 || !c_.dialogs.ask_yes_no(this, _q("确认删除"), _q("确定要删除这个 Webhook 吗？"))) {
        return;
    }
    // The bounds are checked again inside the edit, on the data actually being changed, because
    // erasing past the end would be undefined.
    c_.config.edit([index](Json& data) {
        Json& list = data["webhooks"];
        if (list.is_array() && size_t(index) < list.size()) {
            list.erase(list.begin() + index);
        }
    });
    c_.save_config();
    refresh_list();
}

void WebhooksCard::send_test() {
    const int index = _pick(_q("发送测试通知"));
    const Json webhooks = c_.config.get("webhooks", Json::array());
    if (index < 0 || !webhooks.is_array() || size_t(index) >= webhooks.size()) {
        return;
    }
    // The work gets its own copies of the entry and host, so it does not read the configuration
    // while it runs.
    const Json webhook = webhooks[size_t(index)];
    // Indexing a const Json needs an existing key; the value() test before it makes sure that
    // "url" is there and is a string.
    const std::string host = webhook_host(
        webhook.value("url", Json("")).is_string() ? webhook["url"].get<std::string>() : std::string());
    // The work has two stages: the outer function only posts, with the stop token handed on, and
    // the function it returns does the logging and the dialogs. Keep widget access in the second
    // one.
    c_.busy.run({"webhook_test"}, [this, webhook, host](std::stop_token stop) -> std::function<void()> {
        const WebhookMessage message{"test",
                                     _("🔔 这是一条 Orvane 测试通知：收到它，说明这个 Webhook 设置正确。"), 1,
                                     QDateTime::currentDateTime()};
        const auto [ok, why] = post_webhook(webhook, message, stop);
        return [this, ok, why, host] {
            if (ok) {
                c_.log(_("🔔 测试通知已发送到 {}", host));
                c_.dialogs.info(this, _q("发送测试"), _q("测试通知已发送到 {}。", host));
            } else {
                c_.log(_("❌ 测试通知发送失败（{}）: {}", host, why));
                c_.dialogs.error(this, _q("发送测试"), _q("测试通知发送失败（{}）:\n{}", host, why));
            }
        };
    });
}

}  // namespace orvane
