// The UI queue, the bus handlers, and the log line path with its panel and viewer.
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/app.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"

namespace orvane {
namespace {

// Collects UI work and log lines under mutexes and hands them to the window in batches. Bus
// handlers queue work with ui_call, log_message queues numbered lines, and _drain_ui_queue runs
// the work, passes the lines to _append_to_panel and restarts its timer. The line numbers let a
// panel refilled from the recent lines skip those still waiting in the queue. The viewer reads the
// log files and the recent lines instead of the panel.
constexpr size_t kRecentLogLimit = 500;
constexpr int kPanelLineLimit = 600;

}  // namespace

// Returns without running the work, which comes up in a later drain, in queue order. Whatever the
// work captures must still be valid then.
void App::ui_call(std::function<void()> work) {
    try {
        const std::lock_guard lock(queue_mutex_);
        ui_queue_.push_back(std::move(work));
    } catch (...) {
        // out of memory: the work is lost, the caller goes on
    }
}

// Runs work until the queue is empty, including work that the items add meanwhile, and only then
// shows the log lines, so lines logged by that work appear in the same pass.
void App::_drain_ui_queue() {
    for (;;) {
        std::function<void()> work;
        {
            // The lock covers only the removal. The work runs without it, because it may call
            // ui_call or log_message, which take queue_mutex_ themselves.
            const std::lock_guard lock(queue_mutex_);
            if (ui_queue_.empty()) {
                break;
            }
            work = std::move(ui_queue_.front());
            ui_queue_.pop_front();
        }
        try {
            if (work) {
                work();
            }
        } catch (...) {
            // queued work reports its own failures; a stray error must not stop the next one
        }
    }
    std::vector<std::pair<unsigned long long, std::string>> lines;
    {
        const std::lock_guard lock(queue_mutex_);
        // The swap empties the shared list in one short step, so loggers do not wait while the
        // panel is updated.
        lines.swap(pending_panel_lines_);
    }
    _append_to_panel(lines);
    if (!closing_down_ && drain_timer_) {
        // Started again only after the batch is done, so 50 ms pass between drains however long
        // one takes. Once closing has begun it is not restarted.
        drain_timer_->start(50);
    }
}

// Handlers that touch the window go through ui_call instead of acting inside the publisher's call.
// The log handler calls log_message directly, since that does its own locking. Each subscription
// is kept with its event name.
void App::subscribe_events() {
    const auto on = [this](const char* event, EventBus::Callback callback) {
        subscriptions_.emplace_back(event, bus.subscribe(event, std::move(callback)));
    };
    on(EV::LOG, [this](const Payload& payload) {
        log_message(payload.has("message") ? payload.get<std::string>("message") : std::string());
    });
    on(EV::SERVER_STATE, [this](const Payload& payload) {
        // Read now and captured by value, because the payload is only a reference and the queued
        // work runs after this handler has returned.
        const bool running = payload.get<bool>("running");
        ui_call([this, running] { running ? set_running_ui() : set_stopped_ui(); });
    });
    on(EV::AUTO_RESTART, [this](const Payload&) { ui_call([this] { start_server(); }); });
    on(REQUEST_RESTART, [this](const Payload&) { ui_call([this] { start_server(); }); });
    on(EV::MONITOR_TICK, [this](const Payload&) { ui_call([this] { safe_update_status(); }); });
    on(EV::SCHEDULE_START, [this](const Payload&) {
        ui_call([this] {
            // Checked when the work runs, not when the event arrives, so a server started in
            // between is not started twice.
            if (!server.is_running()) {
                start_server();
            }
        });
    });
    on(EV::SCHEDULE_STOP, [this](const Payload&) { ui_call([this] { stop_server(); }); });
}

// Stamps the line, for example "[14:05:09] text", and sends it to the recent list, the operation
// log and the panel's queue. The panel shows it only at the next drain.
void App::log_message(const std::string& message) {
    const std::string line = "[" + QTime::currentTime().toString("HH:mm:ss").toStdString() + "] " + message;
    unsigned long long number = 0;
    {
        const std::lock_guard lock(recent_mutex_);
        recent_logs_.push_back(line);
        // Numbered under the same lock as the insertion, so the numbers follow the order of the
        // list.
        number = ++logged_lines_;
        if (recent_logs_.size() > kRecentLogLimit) {
            recent_logs_.pop_front();
        }
    }
    op_logger.write(line);
    try {
        // Taken after recent_mutex_ has been released; the two locks are never nested here, so
        // they cannot block each other.
        const std::lock_guard lock(queue_mutex_);
        pending_panel_lines_.emplace_back(number, line);
    } catch (...) {
        // the line is still in recent_logs and the operation log
    }
}

std::vector<std::string> App::recent_logs() const {
    const std::lock_guard lock(recent_mutex_);
    return {recent_logs_.begin(), recent_logs_.end()};
}

// Gives the last count lines for a new panel and marks everything logged so far as shown. With 500
// lines kept and a count of 100, first is 400; with 40 kept it is 0. One lock covers both steps,
// so no line can slip between them.
std::vector<std::string> App::take_recent_logs_for_panel(size_t count) {
    const std::lock_guard lock(recent_mutex_);
    panel_has_up_to_ = logged_lines_;
    const size_t first = recent_logs_.size() > count ? recent_logs_.size() - count : 0;
    return {recent_logs_.begin() + std::ptrdiff_t(first), recent_logs_.end()};
}

void App::_append_to_panel(const std::vector<std::pair<unsigned long long, std::string>>& numbered) {
    std::vector<std::string> lines;
    {
        const std::lock_guard lock(recent_mutex_);
        for (const auto& [number, line] : numbered) {
            if (number > panel_has_up_to_) {  // a rebuilt panel already shows the older ones
                lines.push_back(line);
            }
        }
    }
    // Without a panel the batch is dropped here; the lines remain in the recent list.
    if (lines.empty() || !log_textbox) {
        return;
    }
    try {
        QScrollBar* bar = log_textbox->verticalScrollBar();
        // The lower edge of the view at 98 % or more of the content counts as following the end.
        const int whole = bar->maximum() + bar->pageStep();
        // With a maximum of 900 and a page of 100, whole is 1000: a value of 880 gives 0.98 and
        // follows, 870 gives 0.97 and does not. The first test avoids dividing by zero.
        const bool near_bottom = whole <= 0 || double(bar->value() + bar->pageStep()) / whole >= 0.98;
        const int previous = bar->value();

        // In a batch of 700 lines the first 100 are skipped, as the trimming below would remove
        // them at once.
        const size_t first = lines.size() > size_t(kPanelLineLimit) ? lines.size() - kPanelLineLimit : 0;
        QStringList fresh;
        for (size_t i = first; i < lines.size(); ++i) {
            fresh << qs(lines[i]);
        }
        QTextCursor cursor(log_textbox->document());
        cursor.movePosition(QTextCursor::End);
        // The separator goes before the new text, so an empty panel must get none, or it would
        // begin with a blank line.
        const bool empty = log_textbox->document()->isEmpty();
        cursor.insertText((empty ? QString() : QStringLiteral("\n")) + fresh.join('\n'));

        // With 620 blocks the excess is 20: the selection runs from the start to the beginning of
        // block 21 and removes the 20 oldest lines with their line breaks.
        const int excess = log_textbox->document()->blockCount() - kPanelLineLimit;
        if (excess > 0) {
            QTextCursor head(log_textbox->document());
            head.movePosition(QTextCursor::Start);
            head.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
            head.removeSelectedText();
        }
        if (near_bottom) {
            bar->setValue(bar->maximum());
        } else {
            // Someone reading further up keeps their scroll position, limited to the range left
            // after trimming.
            bar->setValue(std::min(previous, bar->maximum()));
        }
    } catch (...) {
        // the panel is a view; the line is kept elsewhere
    }
}

// Joins the log files in name order, each under a heading, then the recent lines from memory,
// which appear even if no file can be read.
QString App::_collect_all_logs() const {
    QStringList out;
    const QString folder = qs(op_logger._get_log_dir());
    if (!folder.isEmpty()) {
        const QDir dir(folder);
        const QStringList names = dir.entryList({"operation_*.log"}, QDir::Files, QDir::Name);
        for (const QString& name : names) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QByteArray bytes = file.readAll();
            const QString text = QString::fromUtf8(bytes);
            // Decoding replaces invalid bytes, so encoding the text again gives different bytes
            // when the file was not valid UTF-8.
            if (text.toUtf8() != bytes) {
                continue;  // not UTF-8: skipped like an unreadable file
            }
            out << QStringLiteral("===== %1 =====").arg(name);
            QString trimmed = text;
            while (!trimmed.isEmpty() && trimmed.back().isSpace()) {
                trimmed.chop(1);
            }
            out << trimmed;
        }
    }
    const std::vector<std::string> recent = recent_logs();
    if (!recent.empty()) {
        out << QStringLiteral("===== %1 =====").arg(_q("当前会话"));
        for (const std::string& line : recent) {
            out << qs(line);
        }
    }
    return out.isEmpty() ? _q("暂无日志") : out.join('\n');
}

// Each call opens a separate viewer that does not block the window and deletes itself when closed.
// As a child window it is also closed by build_ui.
void App::show_all_logs() {
    auto* viewer = new QDialog(this);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setObjectName("log_viewer");
    viewer->setWindowTitle(_q("所有日志"));
    viewer->resize(780, 540);
    viewer->setModal(false);

    auto* column = new QVBoxLayout(viewer);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    auto* text = new QPlainTextEdit(viewer);
    text->setReadOnly(true);
    text->setFont(monospace_font(11));
    column->addWidget(text, 1);

    auto* buttons = new QHBoxLayout;
    auto* refresh = new QPushButton(viewer);
    apply_icon_options(refresh, icon_button_kw(_q("🔄 刷新"), 14), 14);
    refresh->setFixedSize(110, 30);
    set_font_px(refresh, 12);
    auto* close = new QPushButton(_q("关闭"), viewer);
    close->setFixedSize(100, 30);
    set_look(close, {.text = UI_TEXT,
                     .hover = UI_HOVER,
                     .border = UI_BORDER,
                     .border_width = 1,
                     .radius = 6,
                     .font_px = 12});
    buttons->addWidget(refresh);
    buttons->addStretch(1);
    buttons->addWidget(close);
    column->addLayout(buttons);

    const auto reload = [this, text] {
        text->setPlainText(_collect_all_logs());
        // Setting the text puts the view back at the top, so it is moved to the newest lines.
        text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
    };
    // The viewer is the context object, so the connection ends with it and reload cannot touch a
    // deleted text field.
    connect(refresh, &QPushButton::clicked, viewer, guarded(reload, "log viewer refresh"));
    connect(close, &QPushButton::clicked, viewer, &QDialog::close);
    reload();
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

}  // namespace orvane
