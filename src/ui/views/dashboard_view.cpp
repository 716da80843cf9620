#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/app.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/views/pages.h"

namespace orvane::dashboard_view {
namespace {

constexpr size_t kLinesAtBuild = 100;

const Look kOutline{.text = {{"#1e293b", "#e2e8f0"}}, .hover = {{"#e4eef8", "#1c2b3e"}},
                    .border = UI_BORDER, .border_width = 1, .radius = 8, .font_px = 12,
                    .extra = "padding: 0px 12px;"};

void add_quick_actions(App& app, QWidget* column) {
    QWidget* body = app.make_card(column, _q("⚡ 快捷操作"));
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* logs = new QPushButton(body);
    App::apply_icon_options(logs, App::icon_button_kw(_q("📋 所有日志"), 16), 16);
    logs->setMinimumHeight(34);
    set_look(logs, kOutline);
    QObject::connect(logs, &QPushButton::clicked, logs, guarded([&app] { app.show_all_logs(); }, "all logs"));
    row->addWidget(logs);
    row->addStretch(1);
}

void add_live_log(App& app, QWidget* column) {
    QWidget* body = app.make_card(column, _q("📋 实时日志"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* log = new QPlainTextEdit(body);
    log->setObjectName("live_log");
    log->setReadOnly(true);
    log->setFixedHeight(180);
    QFont mono(QStringLiteral("Consolas"));
    mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    log->setFont(mono);
    set_look(log, {.background = UI_LOG_BG, .text = UI_TEXT, .radius = 8, .extra = "padding: 4px;"});
    QStringList lines;
    for (const std::string& line : app.take_recent_logs_for_panel(kLinesAtBuild)) {
        lines << qs(line);
    }
    log->setPlainText(lines.join('\n'));
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    layout->addWidget(log);
    app.log_textbox = log;
}

}  // namespace

void build(App& app, QWidget* container) {
    QWidget* column = make_page(app, container, "dashboard");
    add_title_card(app, column, "dashboard");
    add_quick_actions(app, column);
    add_live_log(app, column);
    static_cast<QVBoxLayout*>(column->layout())->addStretch(1);
}

}  // namespace orvane::dashboard_view
