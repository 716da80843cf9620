#include "ui/dialogs/dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>

namespace orvane {
namespace {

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
        return QMessageBox::question(parent, title, text) == QMessageBox::Yes;
    }
    bool ask_yes_no_warning(QWidget* parent, const QString& title, const QString& text) override {
        // "No" is the default: Enter alone must not confirm a deletion.
        return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    }
    std::optional<QString> choose_folder(QWidget* parent) override {
        const QString chosen = QFileDialog::getExistingDirectory(parent);
        return chosen.isEmpty() ? std::nullopt : std::optional(chosen);
    }
    std::optional<QString> save_file(QWidget* parent, const FileRequest& request) override {
        return run(parent, request, QFileDialog::AcceptSave);
    }
    std::optional<QString> open_file(QWidget* parent, const FileRequest& request) override {
        return run(parent, request, QFileDialog::AcceptOpen);
    }

private:
    static std::optional<QString> run(QWidget* parent, const FileRequest& request,
                                      QFileDialog::AcceptMode mode) {
        QFileDialog chooser(parent, request.title);
        chooser.setAcceptMode(mode);
        chooser.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                            : QFileDialog::ExistingFile);
        chooser.setNameFilters(request.filters);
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
    std::optional<QString> choose_folder(QWidget*) override {
        record("folder", QString(), QString());
        return std::nullopt;
    }
    std::optional<QString> save_file(QWidget*, const FileRequest& request) override {
        record("save_file", request.title, request.proposed_name);
        return std::nullopt;
    }
    std::optional<QString> open_file(QWidget*, const FileRequest& request) override {
        record("open_file", request.title, QString());
        return std::nullopt;
    }

private:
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
    const QString record_to = qEnvironmentVariable("ORVANE_HEADLESS_DIALOGS");
    if (!record_to.isEmpty()) {
        return std::make_unique<RecordingDialogs>(record_to);
    }
    return std::make_unique<MessageBoxDialogs>();
}

}  // namespace orvane
