#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QWidget;

namespace orvane {

// Every message box of the window goes through here, so that tests and unattended runs can
// answer them in advance.
// A file to ask for: what the chooser shows.
struct FileRequest {
    QString title;
    QStringList filters;  // e.g. "JSON (*.json)"
    QString default_suffix;
    QString proposed_name;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // True for yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // The same question with a warning icon, for what cannot be undone.
    virtual bool ask_yes_no_warning(QWidget* parent, const QString& title, const QString& text) = 0;
    // The chosen path, or none when the user cancelled.
    virtual std::optional<QString> choose_folder(QWidget* parent) = 0;
    virtual std::optional<QString> save_file(QWidget* parent, const FileRequest& request) = 0;
    virtual std::optional<QString> open_file(QWidget* parent, const FileRequest& request) = 0;
};

// Real boxes; or, when ORVANE_HEADLESS_DIALOGS names a file, boxes that are not shown but
// appended to that file (one line: kind, title, text as JSON) and answered "no" or "cancel".
std::unique_ptr<Dialogs> make_dialogs();

}  // namespace orvane
