#include "ui/views/log_panel.h"

#include <QScrollBar>
#include <QStringList>
#include <QTextCursor>

namespace orvane {
namespace {

QString joined(const std::vector<std::string>& lines, size_t first) {
    QStringList out;
    for (size_t at = first; at < lines.size(); ++at) {
        out << QString::fromStdString(lines[at]);
    }
    return out.join('\n');
}

}  // namespace

LogPanel::LogPanel(const std::vector<std::string>& initial, QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName("live_log");
    setReadOnly(true);
    // A log is never undone: recording every insertion and trim would only cost memory.
    setUndoRedoEnabled(false);
    // The document drops its oldest blocks itself, without laying out what it drops.
    setMaximumBlockCount(LINE_LIMIT);
    setPlainText(joined(initial, 0));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogPanel::append_lines(const std::vector<std::string>& lines) {
    if (lines.empty()) {
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    // The lower edge of the view at 98 % or more of the content counts as following the end.
    const int whole = bar->maximum() + bar->pageStep();
    const bool near_bottom = whole <= 0 || double(bar->value() + bar->pageStep()) / whole >= 0.98;
    const int previous = bar->value();

    const size_t first = lines.size() > size_t(LINE_LIMIT) ? lines.size() - LINE_LIMIT : 0;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const bool empty = document()->isEmpty();
    cursor.insertText((empty ? QString() : QStringLiteral("\n")) + joined(lines, first));
    bar->setValue(near_bottom ? bar->maximum() : std::min(previous, bar->maximum()));
}

}  // namespace orvane
