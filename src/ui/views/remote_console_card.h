#pragma once

#include <QLineEdit>
#include <QWidget>

#include "ui/admin_context.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvane {

// The command line of the remote console: the arrow keys walk through the commands sent before.
class CommandLine final : public QLineEdit {
    Q_OBJECT
public:
    CommandLine(ConsoleTranscript& transcript, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ConsoleTranscript& transcript_;
    int position_ = -1;  // into the commands while walking them; -1: the line being typed
    QString typed_;      // what was typed before walking began
};

// "⌨️ 远程控制台": a command typed here runs on the watched server through its API (RunCommand)
// and its output shows below; no console window is needed on the server's machine.
class RemoteConsoleCard final : public QWidget {
    Q_OBJECT
public:
    RemoteConsoleCard(AdminContext context, QWidget* parent);

    // Runs what the command line holds.
    void run();
    // Brings the command line into view and gives it the keyboard.
    void focus_command();

    QLineEdit* command() const { return command_; }
    QPlainTextEdit* output() const { return output_; }
    QPushButton* run_button() const { return run_; }
    QLabel* target() const { return target_; }

private:
    void _show(const QStringList& lines);

    AdminContext c_;
    QLabel* target_ = nullptr;
    QPlainTextEdit* output_ = nullptr;
    CommandLine* command_ = nullptr;
    QPushButton* run_ = nullptr;
};

}  // namespace orvane
