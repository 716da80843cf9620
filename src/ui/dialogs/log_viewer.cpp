/*
 * Gathers the operation logs into one text and shows it in a window that does not block the rest
 * of the program. The viewer does not read files itself: it calls the collector it was given,
 * which answers later through a callback with the finished text. The first load and the refresh
 * button take the same path. As the window may be closed before the answer comes, the callback
 * holds guarded pointers to the widgets it fills.
 */
#include "ui/dialogs/log_viewer.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QVBoxLayout>

#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/widget_kit.h"

namespace orvane {

// Takes all its input as arguments and touches no widget, which lets it run off the window thread.
// An empty folder name skips the files and leaves the lines of the current session.
QString collect_all_logs(const std::string& log_folder, const std::vector<std::string>& recent) {
    QStringList out;
    const QString folder = qs(log_folder);
    if (!folder.isEmpty()) {
        const QDir dir(folder);
        // Sorted by name, so the order of the days follows from how the date is written in the
        // file name.
        const QStringList names = dir.entryList({"operation_*.log"}, QDir::Files, QDir::Name);
        for (const QString& name : names) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                // One file that cannot be opened does not cost the user the others.
                continue;
            }
            const QByteArray bytes = file.readAll();
            const QString text = QString::fromUtf8(bytes);
            // Decoding replaces invalid bytes with a substitute character, so encoding the text
            // again gives different bytes exactly when something was lost: a lone byte FF would
            // come back as EF BF BD.
            if (text.toUtf8() != bytes) {
                continue;  // not UTF-8: skipped like an unreadable file
            }
            out << QStringLiteral("===== %1 =====").arg(name);
            QString trimmed = text;
            // Log files usually end in a line break; left in place, it would add a blank line
            // before the next heading when the parts are joined.
            while (!trimmed.isEmpty() && trimmed.back().isSpace()) {
                trimmed.chop(1);
            }
            out << trimmed;
        }
    }
    if (!recent.empty()) {
        out << QStringLiteral("===== %1 =====").arg(_q("当前会话"));
        for (const std::string& line : recent) {
            out << qs(line);
        }
    }
    // Headings count as content: a log file that is empty still shows up by name, and the
    // placeholder appears just when there is neither a file nor a recent line.
    return out.isEmpty() ? _q("暂无日志") : out.join('\n');
}

QDialog* show_log_viewer(QWidget* parent, LogCollector collect) {
    auto* viewer = new QDialog(parent);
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
    kit::set_icon_text(refresh, _q("🔄 刷新"), 14);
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

    // Reading every day file can take a while: it runs beside the window, which stays responsive.
    const auto reload = [collect = std::move(collect), text = QPointer<QPlainTextEdit>(text), refresh] {
        // Off until the answer arrives, so one viewer never has two collections running whose
        // answers could come in the wrong order. A collector that never calls back would leave it
        // off.
        refresh->setEnabled(false);
        // Both widgets belong to the viewer and go with it when it closes; the guarded pointers
        // then turn null and a late answer is dropped.
        collect([text, refresh = QPointer<QPushButton>(refresh)](const QString& collected) {
            if (text) {
                text->setPlainText(collected);
                // Jumps to the newest lines at the bottom. It has to follow `setPlainText`,
                // because the scroll range depends on the new text.
                text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
            }
            if (refresh) {
                refresh->setEnabled(true);
            }
        });
    };
    // Set before the first `reload`, so that a collector that answers at once is not overwritten
    // by the placeholder.
    text->setPlainText(_q("加载中..."));
    QObject::connect(refresh, &QPushButton::clicked, viewer, guarded(reload, "log viewer refresh"));
    QObject::connect(close, &QPushButton::clicked, viewer, &QDialog::close);
    reload();
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}

}  // namespace orvane
