#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>

#include "core/updater.h"

class QLabel;
class QProgressBar;
class QWidget;

namespace orvane {

// What the update dialogs need of the window.
struct UpdateDialogContext {
    QWidget* window = nullptr;  // the main window: owner and centre of the dialogs
    std::string local_version;  // the running version: "current" in the texts, marked in the history
    std::function<void(const QString& address)> open_url;
};

// The local update history in file order, with the remote changelogs laid over it: a remote entry
// replaces the local one of the same version in place, the others follow.
VersionTexts _merge_logs(const VersionTexts& local_history, const VersionTexts& remote);
// The history dialog's text: newest version first, the running one marked; "暂无历史更新日志" when empty.
QString history_text(const VersionTexts& merged, const std::string& local_version);
// The new-version dialog's changelog: the merged entry, else the check's changelog, else
// "暂无更新日志"; the update service's fallback texts are shown in the interface language.
QString changelog_to_show(const VersionTexts& merged, const std::string& version,
                          const std::string& latest_changelog);

// Centres `dialog` over `owner` (on the screen without one), brings it to the front and makes it
// modal. Failures are ignored: a dialog placed by the system is still a dialog.
void _center(QWidget* dialog, QWidget* owner);

// Each shows its dialog without a nested event loop and returns it; it deletes itself when closed.
QDialog* show_update_dialog(const UpdateDialogContext& context, const std::string& version,
                            const std::string& latest_changelog, const VersionTexts& merged,
                            std::function<void()> update_now);
QDialog* show_update_dialog_latest(const UpdateDialogContext& context, const std::string& remote_version,
                                   const VersionTexts& merged);
// `owner`: the dialog it was opened from (the main window when null).
QDialog* show_history_dialog(const UpdateDialogContext& context, const VersionTexts& merged,
                             QWidget* owner = nullptr);
QDialog* show_manual_update_dialog(const UpdateDialogContext& context, const std::string& version,
                                   const std::string& address);

// "正在更新": the stage of a running update and its download progress. Every call does nothing
// once the dialog is gone. The user cannot close it: the update goes on whatever the dialog does.
class UpdateProgressDialog {
public:
    UpdateProgressDialog(QWidget* window, const std::string& version);
    ~UpdateProgressDialog();
    UpdateProgressDialog(const UpdateProgressDialog&) = delete;
    UpdateProgressDialog& operator=(const UpdateProgressDialog&) = delete;

    void set_progress(double percent);
    void set_text(const QString& text);
    void destroy();
    QDialog* dialog() const { return dialog_; }

private:
    QPointer<QDialog> dialog_;
    QPointer<QLabel> stage_;
    QPointer<QLabel> percent_;
    QPointer<QProgressBar> bar_;
};

}  // namespace orvane
