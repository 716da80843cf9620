#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>
#include <string>

namespace orvane {

// Receives every error that escapes a window callback: its text and the best account of where it
// came from that C++ can give (the exception's type and the callback's place).
using CallbackErrorHandler = std::function<void(const std::string& what, const std::string& trace)>;
void set_callback_error_handler(CallbackErrorHandler handler);

// Hands the current exception to the handler; with none set it is written to standard error.
void report_current_exception(const QString& where);

// `callback`, with whatever it throws reported instead of unwinding through Qt.
std::function<void()> guarded(std::function<void()> callback, QString where);

// The program's QApplication: an error that still escapes an event handler is reported, not fatal.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace orvane
