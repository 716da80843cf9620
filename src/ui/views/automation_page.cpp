/*
 * Lays out three cards: automation switches, the schedule, and webhook notices. The check boxes
 * and time fields are bound to variables of the settings model as they are created, so the page
 * has no code of its own to load or save them. The button for separate daily times calls
 * open_advanced, and the webhook card works from its own context.
 */
#include "ui/views/automation_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialogs/schedule_dialog.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/settings_model.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// The variable comes by reference, so the box is tied to the model's own variable and not to a
// copy.
QCheckBox* check(QWidget* parent, const char* name, const QString& text, WindowVariable& variable) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    variable.bind(box);
    return box;
}

// The fixed size keeps the start and end fields alike in the row they share.
QLineEdit* time_entry(QWidget* parent, const char* name, WindowVariable& variable) {
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(name);
    entry->setFixedSize(80, 30);
    variable.bind(entry);
    return entry;
}

}  // namespace

AutomationPage::AutomationPage(SettingsModel& model, std::function<void()> open_advanced,
                               WebhooksCardContext webhooks, QWidget* parent)
    : Page("automation", parent) {
    QWidget* switches = kit::make_card(column(), _q("🤖 自动化开关"));
    auto* first = new QVBoxLayout(switches);
    first->setContentsMargins(0, 0, 0, 0);
    first->setSpacing(3);
    // The object name and the model key are the same text but two separate strings; when a key is
    // renamed, the model lookup has to change with it.
    first->addWidget(check(switches, "auto_restart", _q("崩溃自动重启"), model.var("auto_restart")));
    first->addWidget(check(switches, "auto_start", _q("开机自启"), model.var("auto_start")));
    first->addWidget(
        check(switches, "auto_start_server", _q("启动时自动开启服务器"), model.var("auto_start_server")));

    QWidget* schedule = kit::make_card(column(), _q("⏱️ 定时开关机"));
    auto* rows = new QVBoxLayout(schedule);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    rows->addWidget(check(schedule, "schedule_enabled", _q("启用定时任务"), model.var("schedule_enabled")));
    rows->addWidget(
        check(schedule, "use_unified_schedule", _q("使用统一时间段"), model.var("use_unified_schedule")));

    auto* times = new QHBoxLayout;
    times->setSpacing(6);
    times->addWidget(kit::label(schedule, _q("启动:"), 11));
    times->addWidget(time_entry(schedule, "unified_start", model.var("unified_start")));
    times->addSpacing(15);
    times->addWidget(kit::label(schedule, _q("关闭:"), 11));
    times->addWidget(time_entry(schedule, "unified_end", model.var("unified_end")));
    // Takes up the spare width, so labels and fields stay together on the left.
    times->addStretch(1);
    rows->addLayout(times);

    auto* days = new QGridLayout;
    days->setHorizontalSpacing(16);
    days->setVerticalSpacing(6);
    int at = 0;
    for (const auto& [key, name] : SCHEDULE_DAYS) {
        // Four days to a row: index 3 goes to row 0, column 3, and index 5 to 5 / 4 = row 1, 5 % 4
        // = column 1. The day's key is both the object name and the lookup in the model.
        days->addWidget(check(schedule, key, _q(name), model.day(key)), at / 4, at % 4);
        ++at;
    }
    rows->addLayout(days);

    // The callback is moved into the button, so open_advanced must not be used after this.
    QPushButton* advanced = kit::button(schedule, "advanced_schedule", _q("高级设置 (每日独立时间)"), {0, 30},
                                        12, std::move(open_advanced), "advanced schedule");
    set_look(advanced, {.text = {{"#1e293b", "#e2e8f0"}},
                        .hover = {{"#e4eef8", "#1c2b3e"}},
                        .border = UI_BORDER,
                        .border_width = 1,
                        .radius = 6,
                        .font_px = 12,
                        .extra = "text-align: left; padding: 0px 10px;"});
    rows->addWidget(advanced, 0, Qt::AlignLeft);

    QWidget* notices = kit::make_card(column(), _q("🔔 通知 (Webhook)"));
    auto* notice_rows = new QVBoxLayout(notices);
    notice_rows->setContentsMargins(0, 0, 0, 0);
    // The context is moved into the card, and notices becomes the card's Qt parent and so its
    // owner.
    webhooks_ = new WebhooksCard(std::move(webhooks), notices);
    notice_rows->addWidget(webhooks_);
    finish();
}

}  // namespace orvane
