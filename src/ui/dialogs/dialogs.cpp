/*
 * Two implementations of the one interface through which the window asks and tells the user
 * things. One opens modal Qt boxes and blocks until they are answered; the other shows nothing,
 * appends what would have been shown to a file and answers at once with "no" or "cancel".
 * `make_dialogs` picks between them from an environment variable, and callers hold just a
 * `Dialogs` pointer, so they must treat an empty optional or false as an ordinary answer in both
 * cases. The open and save choosers share one helper that differs by mode.
 */
#include "ui/dialogs/dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QVBoxLayout>

namespace orvane {
namespace {

// Holds no state: each call builds its box, blocks in a nested event loop and returns the answer.
// Cancelling comes back as an empty optional, so an empty string or a zero remains a real answer.
class MessageBoxDialogs final : public Dialogs {
public:
    void info(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::information(parent, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::warning(parent, title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::critical(parent, title, text);
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override {
        // Anything but Yes counts as no, including closing the box with Escape.
        return QMessageBox::question(parent, title, text) == QMessageBox::Yes;
    }
    bool ask_yes_no_warning(QWidget* parent, const QString& title, const QString& text) override {
        // "No" is the default: Enter alone must not confirm a deletion.
        return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    }
    std::optional<int> ask_integer(QWidget* parent, const QString& title, const QString& prompt, int low,
                                   int high) override {
        bool ok = false;
        // `low` is passed twice, first as the value the box opens with and then as the minimum: a
        // range of 1 to 10 opens at 1, stays within 1 to 10 and steps by 1. The returned number
        // means nothing when `ok` is false, since a cancelled box also returns a value.
        const int value = QInputDialog::getInt(parent, title, prompt, low, low, high, 1, &ok);
        return ok ? std::optional(value) : std::nullopt;
    }
    std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                    bool password) override {
        bool ok = false;
        // OK on an empty field gives an empty string, not an empty optional, so a caller that
        // needs text has to check for both.
        const QString text = QInputDialog::getText(
            parent, title, prompt, password ? QLineEdit::Password : QLineEdit::Normal, {}, &ok);
        return ok ? std::optional(text) : std::nullopt;
    }
    std::optional<ListChoice> choose_from_list(QWidget* parent, const QString& title, const QString& prompt,
                                               const QStringList& items, const QString& tick_label) override {
        // Lives on the stack: `exec` below blocks until the choice is made, and the dialog takes
        // its child widgets with it when the method returns. The widgets are therefore read before
        // the return, never after.
        QDialog dialog(parent);
        dialog.setWindowTitle(title);
        dialog.resize(560, 380);
        auto* column = new QVBoxLayout(&dialog);
        auto* caption = new QLabel(prompt, &dialog);
        caption->setWordWrap(true);
        column->addWidget(caption);
        auto* list = new QListWidget(&dialog);
        list->addItems(items);
        // Preselects the first entry so that OK works without a click. With no items there is
        // nothing to select, the current row stays -1, and even OK then ends as a cancel.
        list->setCurrentRow(0);
        column->addWidget(list, 1);
        QCheckBox* tick = nullptr;
        // Without a label no box is created and `tick` stays null, which the result below reads as
        // not ticked.
        if (!tick_label.isEmpty()) {
            tick = new QCheckBox(tick_label, &dialog);
            column->addWidget(tick);
        }
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        // A double click on an entry counts as choosing it and pressing OK.
        QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
        column->addWidget(buttons);
        if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) {
            return std::nullopt;
        }
        return ListChoice{list->currentRow(), tick && tick->isChecked()};
    }
    std::optional<QString> choose_folder(QWidget* parent, const QString& title) override {
        const QString chosen = QFileDialog::getExistingDirectory(parent, title);
        // Qt reports a cancelled folder chooser as an empty string; it is turned into the empty
        // optional the interface promises.
        return chosen.isEmpty() ? std::nullopt : std::optional(chosen);
    }
    std::optional<QString> save_file(QWidget* parent, const FileRequest& request) override {
        return run(parent, request, QFileDialog::AcceptSave);
    }
    std::optional<QString> open_file(QWidget* parent, const FileRequest& request) override {
        return run(parent, request, QFileDialog::AcceptOpen);
    }

private:
    // Shared by `save_file` and `open_file`. A chooser object is used rather than Qt's static
    // helpers because the default suffix can be set on it.
    static std::optional<QString> run(QWidget* parent, const FileRequest& request,
                                      QFileDialog::AcceptMode mode) {
        QFileDialog chooser(parent, request.title);
        chooser.setAcceptMode(mode);
        // Saving has to accept a name that does not exist yet, while opening accepts just a file
        // that is there.
        chooser.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                            : QFileDialog::ExistingFile);
        chooser.setNameFilters(request.filters);
        // Added to a typed name that has no suffix: with "json", typing "backup" yields
        // "backup.json".
        chooser.setDefaultSuffix(request.default_suffix);
        if (!request.proposed_name.isEmpty()) {
            chooser.selectFile(request.proposed_name);
        }
        if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return chooser.selectedFiles().first();
    }
};

// Every method records first and then gives the refusing answer, so an unattended run never waits
// for a user and never confirms a deletion.
class RecordingDialogs final : public Dialogs {
public:
    explicit RecordingDialogs(QString path) : path_(std::move(path)) {}
    void info(QWidget*, const QString& title, const QString& text) override { record("info", title, text); }
    void warning(QWidget*, const QString& title, const QString& text) override {
        record("warning", title, text);
    }
    void error(QWidget*, const QString& title, const QString& text) override { record("error", title, text); }
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        record("question", title, text);
        return false;
    }
    bool ask_yes_no_warning(QWidget*, const QString& title, const QString& text) override {
        record("warning_question", title, text);
        return false;
    }
    std::optional<int> ask_integer(QWidget*, const QString& title, const QString& prompt, int, int) override {
        record("integer", title, prompt);
        return std::nullopt;
    }
    std::optional<QString> ask_text(QWidget*, const QString& title, const QString& prompt, bool) override {
        record("text", title, prompt);
        return std::nullopt;
    }
    std::optional<ListChoice> choose_from_list(QWidget*, const QString& title, const QString& prompt,
                                               const QStringList&, const QString&) override {
        record("list", title, prompt);
        return std::nullopt;
    }
    std::optional<QString> choose_folder(QWidget*, const QString& title) override {
        record("folder", title, QString());
        return std::nullopt;
    }
    std::optional<QString> save_file(QWidget*, const FileRequest& request) override {
        // The proposed name goes where other kinds put their text; for folders and files to open
        // that place stays empty, so each line has the same three parts.
        record("save_file", request.title, request.proposed_name);
        return std::nullopt;
    }
    std::optional<QString> open_file(QWidget*, const FileRequest& request) override {
        record("open_file", request.title, QString());
        return std::nullopt;
    }

private:
    // The file is opened and closed for each entry, so a line is on its way to disk before the
    // caller gets its answer, and appending keeps the earlier ones. Compact JSON escapes line
    // breaks inside a text, which keeps one entry on one line: a text of two lines is written as
    // ["info","Title","a\nb"]. If the file cannot be opened the entry is dropped and the answer
    // stays the same.
    void record(const QString& kind, const QString& title, const QString& text) {
        QFile file(path_);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write(QJsonDocument(QJsonArray{kind, title, text}).toJson(QJsonDocument::Compact) + "\n");
        }
    }
    QString path_;
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs() {
    // An unset variable and an empty one both read as an empty string here, and both give the real
    // boxes.
    const QString record_to = qEnvironmentVariable("ORVANE_HEADLESS_DIALOGS");
    if (!record_to.isEmpty()) {
        return std::make_unique<RecordingDialogs>(record_to);
    }
    return std::make_unique<MessageBoxDialogs>();
}

}  // namespace orvane
