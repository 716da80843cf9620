#include "ui/dialogs/dialogs.h"

#include <QFile>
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
