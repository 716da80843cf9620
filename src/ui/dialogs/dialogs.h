#pragma once

#include <QString>
#include <memory>

class QWidget;

namespace orvane {

// Every message box of the window goes through here, so that tests and unattended runs can
// answer them in advance.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // True for yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
};

// Real boxes; or, when ORVANE_HEADLESS_DIALOGS names a file, boxes that are not shown but
// appended to that file (one line: kind, title, text as JSON) and answered "no".
std::unique_ptr<Dialogs> make_dialogs();

}  // namespace orvane
