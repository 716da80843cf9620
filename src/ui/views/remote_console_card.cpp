/*
 * Sends typed console commands to the watched server and shows what comes back, with arrow-key
 * recall of earlier commands. Enter and the button both lead to run(), which hands the request to
 * the busy runner; the closure it returns then adds the result through _show() or, if the card is
 * gone, straight to the transcript. The transcript reached through AdminContext holds both the
 * command history and the output lines, so a newly built card starts with the earlier output.
 */
#include "ui/views/remote_console_card.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/game_admin.h"
#include "ui/busy_actions.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/theme.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

constexpr const char* kRunKey = "remote_command";

// The command's first word: what the log may tell (its arguments may hold a password).
std::string command_name(const QString& command) {
    return command.trimmed().section(QLatin1Char(' '), 0, 0).toStdString();
}

}  // namespace

CommandLine::CommandLine(ConsoleTranscript& transcript, QWidget* parent)
    : QLineEdit(parent), transcript_(transcript) {}

// Up and Down are taken over only while there is history; other keys keep the normal line editing.
// With three commands, Up from a fresh line goes to index 2, 1, 0 and stays at 0; Down then goes
// to 1, 2 and back to -1, the typed text.
void CommandLine::keyPressEvent(QKeyEvent* event) {
    const QStringList& commands = transcript_.commands;
    if ((event->key() != Qt::Key_Up && event->key() != Qt::Key_Down) || commands.isEmpty()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // The unfinished text is saved only on leaving it, so further steps through the history do not
    // overwrite it.
    if (position_ < 0) {
        typed_ = text();
    }
    if (event->key() == Qt::Key_Up) {
        position_ = position_ < 0 ? int(commands.size()) - 1 : std::max(0, position_ - 1);
    } else if (position_ >= 0) {
        position_ = position_ + 1 < commands.size() ? position_ + 1 : -1;
    }
    setText(position_ < 0 ? typed_ : commands[position_]);
    if (position_ < 0) {
        typed_.clear();
    }
}

RemoteConsoleCard::RemoteConsoleCard(AdminContext context, QWidget* parent)
    : QWidget(parent), c_(std::move(context)) {
    setObjectName("remote_console");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    target_ = kit::label(this, {}, 11, true);
    target_->setObjectName("console_target");
    column->addWidget(target_);

    output_ = new QPlainTextEdit(this);
    output_->setObjectName("console_output");
    output_->setReadOnly(true);
    output_->setUndoRedoEnabled(false);
    output_->setMaximumBlockCount(ConsoleTranscript::MOST_LINES);
    output_->setFixedHeight(150);
    output_->setFont(monospace_font(11));
    output_->setPlaceholderText(
        _q("命令的输出显示在这里。命令通过服务器的 API 执行，需要管理员权限的 API Token。"));
    set_look(output_, {.background = UI_LOG_BG, .text = UI_TEXT, .radius = 8, .extra = "padding: 4px;"});
    // Lines kept from an earlier card are shown again; the block limit set above uses the
    // transcript's own constant.
    output_->setPlainText(c_.transcript.lines.join('\n'));
    column->addWidget(output_);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    command_ = new CommandLine(c_.transcript, this);
    command_->setObjectName("console_command");
    command_->setFont(monospace_font(12));
    command_->setFixedHeight(30);
    command_->setPlaceholderText(_q("输入控制台命令后按回车（↑/↓ 查看历史）"));
    line->addWidget(command_, 1);
    run_ = kit::button(
        this, "console_run", _q("▶ 执行"), {0, 30}, 12, [this] { run(); }, "run console command");
    run_->setMinimumWidth(80);
    kit::outline(run_);
    line->addWidget(run_);
    column->addLayout(line);
    connect(command_, &QLineEdit::returnPressed, this, guarded([this] { run(); }, "run console command"));
    c_.busy.bind(kRunKey, run_);
    target_->setText(_q("发送到: {}", c_.target_label().toStdString()));
}

void RemoteConsoleCard::run() {
    const QString command = command_->text().trimmed();
    // Enter reaches this method without the button, so the busy check is made here and not left to
    // the button.
    if (command.isEmpty() || c_.busy.busy(kRunKey)) {
        return;
    }
    // The target is read afresh for each command, and the work uses this copy, so a later change
    // of target does not redirect a command already started.
    const GameApiEndpoint target = c_.target();
    const QString label = c_.target_label();
    target_->setText(_q("发送到: {}", label.toStdString()));
    // The command enters the history before the token check, so one that could not be sent can
    // still be recalled with Up.
    c_.transcript.add_command(command);
    command_->clear();
    if (target.token.empty()) {
        _show({QStringLiteral("> ") + command, _q("❌ 没有 API Token：请先在「服务器配置」或「⚙️ "
                                                  "管理」中点击「🔑 获取 Token」")});
        return;
    }
    c_.log(_("⌨️ 远程控制台命令: {}（{}）", command_name(command), label.toStdString()));
    // The card may go with a rebuilt page while the command runs: the transcript outlives it.
    c_.busy.run({kRunKey},
                [target, command, transcript = &c_.transcript,
                 card = QPointer<RemoteConsoleCard>(this)](std::stop_token stop) -> std::function<void()> {
                    const CommandOutcome ran = GameAdmin(target, stop).run_command(command.toStdString());
                    QStringList lines{QStringLiteral("> ") + command};
                    if (ran.outcome) {
                        const QString output = qs(ran.output);
                        lines << (output.isEmpty() ? _q("（命令已执行，没有输出）") : output);
                    } else {
                        lines << _q("❌ {}", ran.outcome.text());
                    }
                    // Just one branch stores the lines: _show() adds them to the transcript
                    // itself, so adding them here as well would double them.
                    return [lines, transcript, card] {
                        if (card) {
                            card->_show(lines);
                        } else {
                            transcript->add_lines(lines);
                        }
                    };
                });
}

void RemoteConsoleCard::_show(const QStringList& lines) {
    c_.transcript.add_lines(lines);
    output_->appendPlainText(lines.join('\n'));
    // The view jumps to the newest line even when the user had scrolled up.
    output_->verticalScrollBar()->setValue(output_->verticalScrollBar()->maximum());
}

void RemoteConsoleCard::focus_command() {
    // Only the nearest scroll area above the card is moved; without one, the command line still
    // gets the focus.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->ensureWidgetVisible(this);
            break;
        }
    }
    command_->setFocus(Qt::OtherFocusReason);
}

}  // namespace orvane
