// The dialogs of the self-update: a new version, up to date, the history, a manual update, and the
// progress of a running update.
#include "ui/dialogs/update_dialogs.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/utils.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// The update service's own fallback texts, which it leaves to the window to translate.
bool is_fallback_text(const std::string& text) {
    // The whole text must match: a real changelog that merely contains one of these phrases is not
    // a fallback.
    return text == "暂无更新日志" || text == "无法获取更新日志";
}

// Common start of the windows that close themselves. WA_DeleteOnClose frees the dialog after it is
// closed, so a pointer returned by the show functions must not be kept beyond that.
QDialog* new_dialog(QWidget* owner, const char* name, const QString& title) {
    auto* dialog = new QDialog(owner);
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    return dialog;
}

// The fixed size makes a long text scroll inside the area instead of stretching the dialog, whose
// size fix_size() takes from its content.
QPlainTextEdit* read_only_text(QWidget* parent, const char* name, const QString& text, QSize size) {
    auto* area = new QPlainTextEdit(parent);
    area->setObjectName(name);
    area->setReadOnly(true);
    area->setFont(monospace_font(11));
    area->setFixedSize(size);
    set_look(area,
             {.background = UI_LOG_BG, .text = UI_TEXT, .border = UI_BORDER, .border_width = 1, .radius = 6});
    area->setPlainText(text);
    return area;
}

QPushButton* close_button(QDialog* dialog) {
    QPushButton* close = kit::button(
        dialog, "close", _q("关闭"), {80, 30}, 12, [dialog] { dialog->close(); }, "update dialog close");
    kit::outline(close, 12);
    return close;
}

// The click comes after the function that built the dialog has returned, so the lambda holds its
// own copies of the context and the texts. The history window becomes a child of `dialog` and is
// deleted along with it.
QPushButton* history_button(const UpdateDialogContext& context, QDialog* dialog, const VersionTexts& merged) {
    QPushButton* history = kit::button(
        dialog, "show_history", _q("📋 历史更新日志"), {120, 30}, 12,
        [context, dialog, merged] { show_history_dialog(context, merged, dialog); }, "update history", 14);
    kit::outline(history, 12);
    return history;
}

// A row of buttons, centred.
QHBoxLayout* button_row(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addStretch(1);
    for (QPushButton* button : buttons) {
        row->addWidget(button);
    }
    row->addStretch(1);
    return row;
}

// A dialog whose size is what its content asks for.
void fix_size(QDialog* dialog) {
    // The layout has to be complete by now: the size hint is read once and then frozen, so a
    // widget added later would not enlarge the window.
    dialog->adjustSize();
    dialog->setFixedSize(dialog->sizeHint());
}

// Refuses to close before its update has ended: a closed window would look like a cancelled update.
class ProgressDialog final : public QDialog {
public:
    using QDialog::QDialog;
    // Set by UpdateProgressDialog::destroy() just before it closes the window; until then
    // closeEvent() ignores each request.
    bool may_close = false;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (may_close) {
            QDialog::closeEvent(event);
        } else {
            event->ignore();
        }
    }
    void keyPressEvent(QKeyEvent* event) override {
        // QDialog answers Escape with reject(), which would end the dialog, so the key is
        // swallowed here. Other keys keep their usual handling.
        if (event->key() != Qt::Key_Escape) {
            QDialog::keyPressEvent(event);
        }
    }
};

}  // namespace

// Starts from the local history and sets the remote entries on top, so versions known only locally
// stay. With local 1.0 and 1.1 and remote 1.1 and 1.2, the result covers all three and the remote
// text is applied last for 1.1.
VersionTexts _merge_logs(const VersionTexts& local_history, const VersionTexts& remote) {
    VersionTexts merged = local_history;
    for (const auto& [version, text] : remote) {
        merged.set(version, text);
    }
    return merged;
}

// Each entry gives three lines: a heading, its text and a blank one. The heading whose version
// equals `local_version` exactly, as text, also carries the marker for the current version.
QString history_text(const VersionTexts& merged, const std::string& local_version) {
    std::vector<std::pair<std::string, std::string>> entries(merged.begin(), merged.end());
    if (entries.empty()) {
        return _q("暂无历史更新日志");
    }
    // Newest first, compared by parsed version rather than as text, where "1.10" would sort below
    // "1.9". The stable sort keeps the merged order for versions that parse as equal.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return parse_version(a.first) > parse_version(b.first);
    });
    QStringList lines;
    for (const auto& [version, text] : entries) {
        const QString marker = version == local_version ? QStringLiteral(" ◀ ") + _q("当前版本") : QString();
        // Both places are filled in a single arg() call, so a percent sign in the version is not
        // mistaken for a placeholder.
        lines << QStringLiteral("━━━ %1%2 ━━━").arg(qs(version), marker);
        lines << qs(text);
        lines << QString();
    }
    return lines.join('\n');
}

// The merged entry for `version` wins, even when its text is empty; `latest_changelog` is used
// only if there is no such entry, and the fallback phrase if that is empty as well. Only the
// fallback phrases go through translation, while real changelogs are shown as written.
QString changelog_to_show(const VersionTexts& merged, const std::string& version,
                          const std::string& latest_changelog) {
    std::string text = "暂无更新日志";
    if (const std::string* entry = merged.find(version)) {
        text = *entry;
    } else if (!latest_changelog.empty()) {
        text = latest_changelog;
    }
    return is_fallback_text(text) ? _q(text) : qs(text);
}

// Centres the dialog on `owner`, or on the primary screen if there is no owner, and then shows it
// application-modal. Returns at once, without waiting for the dialog to close.
void _center(QWidget* dialog, QWidget* owner) {
    try {
        dialog->adjustSize();
        const QSize size = dialog->size();
        // Stands for "no position yet": without an owner it stays negative and leads to the screen
        // branch below.
        QPoint position(-1, -1);
        if (owner != nullptr) {
            const QRect frame = owner->geometry();
            // An owner at (100, 50) of 800 by 600 and a dialog of 500 by 300 give x = 100 + 150 =
            // 250 and y = 50 + 150 = 200.
            position = {frame.x() + (frame.width() - size.width()) / 2,
                        frame.y() + (frame.height() - size.height()) / 2};
        }
        // A dialog larger than its owner can also get a negative coordinate, for instance 0 + (400
        // - 500) / 2 = -50. Both coordinates are then taken from the screen, not just the negative
        // one.
        if (position.x() < 0 || position.y() < 0) {
            if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect area = screen->availableGeometry();
                position = {area.x() + (area.width() - size.width()) / 2,
                            area.y() + (area.height() - size.height()) / 2};
            }
        }
        // A dialog larger than the screen area could still start above or left of zero, which
        // would hide its title bar.
        dialog->move(std::max(position.x(), 0), std::max(position.y(), 0));
        // Qt applies a changed modality only when a window is shown, so this has to come before
        // show().
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    } catch (...) {
        // placement is a courtesy
    }
}

QDialog* show_update_dialog(const UpdateDialogContext& context, const std::string& version,
                            const std::string& latest_changelog, const VersionTexts& merged,
                            std::function<void()> update_now) {
    QDialog* dialog = new_dialog(context.window, "update_dialog", _q("新版本 ") + qs(version));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);

    auto* header = new QLabel(_q("📦 发现新版本 {}（当前: {}）", version, context.local_version), dialog);
    header->setObjectName("update_header");
    header->setAlignment(Qt::AlignHCenter);
    header->setContentsMargins(4, 0, 4, 0);
    set_font_px(header, 13, true);
    column->addWidget(header);
    column->addSpacing(8);
    column->addWidget(
        read_only_text(dialog, "changelog", changelog_to_show(merged, version, latest_changelog), {450, 250}),
        0, Qt::AlignHCenter);
    column->addSpacing(8);

    // The dialog is closed first, so that it no longer blocks the application when the update
    // starts. Qt defers the deletion to the event loop, which keeps this button and its lambda
    // alive while update_now() runs. An empty callback just closes the dialog.
    QPushButton* now = kit::button(
        dialog, "update_now", _q("立即更新"), {100, 30}, 12,
        [dialog, update_now = std::move(update_now)] {
            dialog->close();
            if (update_now) {
                update_now();
            }
        },
        "update now");
    column->addLayout(button_row({now, history_button(context, dialog, merged), close_button(dialog)}));
    fix_size(dialog);
    _center(dialog, context.window);
    return dialog;
}

QDialog* show_update_dialog_latest(const UpdateDialogContext& context, const std::string& remote_version,
                                   const VersionTexts& merged) {
    QDialog* dialog = new_dialog(context.window, "update_latest_dialog", _q("检查更新"));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(0);
    QString text = _q("✅ 当前已是最新版本 {}", context.local_version);
    // Without a known remote version the second line is left out, and the label names only the
    // local one.
    if (!remote_version.empty()) {
        text += '\n' + _q("远程版本: {}", remote_version);
    }
    auto* label = new QLabel(text, dialog);
    label->setObjectName("latest_text");
    label->setAlignment(Qt::AlignHCenter);
    set_font_px(label, 13);
    column->addWidget(label);
    column->addSpacing(12);
    column->addLayout(button_row({history_button(context, dialog, merged), close_button(dialog)}));
    fix_size(dialog);
    _center(dialog, context.window);
    return dialog;
}

QDialog* show_history_dialog(const UpdateDialogContext& context, const VersionTexts& merged, QWidget* owner) {
    // The owner decides which window the history belongs to and is deleted with; centring below
    // still uses the main window.
    QWidget* parent = owner != nullptr ? owner : context.window;
    QDialog* dialog = new_dialog(parent, "update_history_dialog", _q("历史更新日志"));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    column->addWidget(
        read_only_text(dialog, "history_text", history_text(merged, context.local_version), {500, 400}));
    column->addSpacing(12);
    column->addLayout(button_row({close_button(dialog)}));
    fix_size(dialog);
    _center(dialog, context.window);
    return dialog;
}

QDialog* show_manual_update_dialog(const UpdateDialogContext& context, const std::string& version,
                                   const std::string& address) {
    QDialog* dialog = new_dialog(context.window, "manual_update_dialog", _q("大版本更新提示"));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 18);
    column->setSpacing(0);
    auto* text = new QLabel(
        _q("检测到大版本更新：{} → {}\n\n由于本次更新更换了程序打包格式，\n无法通过自动更新完成升级。"
           "\n\n请点击下方按钮下载更新包，解压后将全部文件\n覆盖到当前程序目录即可完成更新。",
           context.local_version, version),
        dialog);
    text->setObjectName("manual_text");
    text->setAlignment(Qt::AlignLeft);
    set_font_px(text, 13);
    column->addWidget(text);
    column->addSpacing(14);
    const QString target = qs(address);
    // Copied out of the context because the click comes after this function has returned. The
    // click does not close the dialog, so the download can be opened again; with an empty function
    // it does nothing.
    const auto open = context.open_url;
    QPushButton* download = kit::button(
        dialog, "download_package", _q("📥 下载更新包"), {130, 30}, 12,
        [open, target] {
            if (open) {
                open(target);
            }
        },
        "manual update download", 14);
    column->addLayout(button_row({download, close_button(dialog)}));
    fix_size(dialog);
    _center(dialog, context.window);
    return dialog;
}

// Builds and shows the window, then leaves it to set_progress(), set_text() and destroy(). This
// object is only a handle: the widgets belong to the dialog, which deletes itself after destroy()
// has closed it.
UpdateProgressDialog::UpdateProgressDialog(QWidget* window, const std::string& version) {
    auto* dialog = new ProgressDialog(window);
    dialog->setObjectName("update_progress_dialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(_q("正在更新"));
    // Removes the button from the title bar, while closeEvent() covers the remaining ways to
    // close, such as a system shortcut. Changing window flags hides a visible window, so it is
    // done before _center() shows it.
    dialog->setWindowFlag(Qt::WindowCloseButtonHint, false);
    dialog->setFixedSize(430, 165);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 18, 24, 18);
    column->setSpacing(0);

    auto* title = new QLabel(_q("正在更新至 {}", version), dialog);
    title->setObjectName("progress_title");
    title->setAlignment(Qt::AlignHCenter);
    set_font_px(title, 14, true);
    column->addWidget(title);
    column->addSpacing(6);
    auto* stage = new QLabel(_q("准备中..."), dialog);
    stage->setObjectName("progress_stage");
    stage->setAlignment(Qt::AlignHCenter);
    stage->setWordWrap(true);
    set_font_px(stage, 11);
    column->addWidget(stage);
    column->addSpacing(10);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* bar = new QProgressBar(dialog);
    bar->setObjectName("progress_bar");
    // A thousand steps let the bar move by tenths of a percent, finer than the whole numbers of
    // the label.
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedHeight(12);
    row->addWidget(bar, 1);
    auto* percent = new QLabel(QStringLiteral("0%"), dialog);
    percent->setObjectName("progress_percent");
    percent->setFixedWidth(44);
    set_font_px(percent, 11);
    row->addWidget(percent);
    column->addLayout(row);
    column->addStretch(1);

    dialog_ = dialog;
    stage_ = stage;
    percent_ = percent;
    bar_ = bar;
    _center(dialog, window);
}

// Dropping the handle ends the window too, so the progress display cannot outlive its update and
// stay locked.
UpdateProgressDialog::~UpdateProgressDialog() {
    destroy();
}

// `percent` runs from 0 to 100. The bar rounds and the label rounds down: 45.67 becomes 457 of
// 1000 steps and "45%", and 99.9 still reads "99%", so the label does not announce the end early.
void UpdateProgressDialog::set_progress(double percent) {
    if (!bar_ || !percent_) {
        return;
    }
    const double fraction = std::clamp(percent / 100.0, 0.0, 1.0);
    bar_->setValue(int(std::lround(fraction * 1000)));
    percent_->setText(QStringLiteral("%1%").arg(static_cast<long long>(std::floor(percent))));
}

// Replaces the line under the title; a longer message wraps within the window's fixed width.
void UpdateProgressDialog::set_text(const QString& text) {
    if (stage_) {
        stage_->setText(text);
    }
}

// The one way to close the progress window from code. It may be called repeatedly, as the
// destructor does after an explicit call: dialog_ is then empty and nothing happens.
void UpdateProgressDialog::destroy() {
    // The cast is sound because the constructor stores nothing but a ProgressDialog in dialog_.
    if (auto* dialog = static_cast<ProgressDialog*>(dialog_.data())) {
        // Must precede close(), or closeEvent() would ignore the request and the window would stay
        // open.
        dialog->may_close = true;
        dialog->close();
    }
    dialog_.clear();
}

}  // namespace orvane
