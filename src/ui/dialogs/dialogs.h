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

// One entry chosen from a list, with the answer to an optional tick box under it.
struct ListChoice {
    int index = 0;
    bool ticked = false;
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
    // A whole number from `low` to `high`, or none when the user cancelled.
    virtual std::optional<int> ask_integer(QWidget* parent, const QString& title, const QString& prompt,
                                           int low, int high) = 0;
    // One line of text (masked for a password), or none when the user cancelled.
    virtual std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                            bool password = false) = 0;
    // One of `items` (a tick box under the list when `tick_label` is not empty), or none when the
    // user cancelled.
    virtual std::optional<ListChoice> choose_from_list(QWidget* parent, const QString& title,
                                                       const QString& prompt, const QStringList& items,
                                                       const QString& tick_label) = 0;
    // The chosen path, or none when the user cancelled.
    virtual std::optional<QString> choose_folder(QWidget* parent, const QString& title = {}) = 0;
    virtual std::optional<QString> save_file(QWidget* parent, const FileRequest& request) = 0;
    virtual std::optional<QString> open_file(QWidget* parent, const FileRequest& request) = 0;
};

// Real boxes; or, when ORVANE_HEADLESS_DIALOGS names a file, boxes that are not shown but
// appended to that file (one line: kind, title, text as JSON) and answered "no" or "cancel".
std::unique_ptr<Dialogs> make_dialogs();

}  // namespace orvane
