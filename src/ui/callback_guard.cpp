/*
 * Turns exceptions that would leave a window callback into reports. guarded() wraps a single
 * callback and GuardedApplication::notify covers event delivery; both call
 * report_current_exception from inside their catch block. That builds the text and trace, offers
 * them to the installed handler and falls back to standard error.
 */
#include "ui/callback_guard.h"

#include <cxxabi.h>
#include <QEvent>
#include <QMetaEnum>
#include <cstdio>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace orvane {
namespace {

std::mutex handler_mutex;
// A function-local static, so it exists on first use however early that is. Callers hold
// handler_mutex.
CallbackErrorHandler& handler() {
    static CallbackErrorHandler stored;
    return stored;
}

std::string current_exception_type() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        return "unknown";
    }
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as the deleter. If it fails, the
    // mangled name is returned.
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? readable.get() : type->name();
}

std::string current_exception_text() {
    try {
        // Rethrowing is how the current exception's object is reached; with no exception being
        // handled this would end in std::terminate.
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

QString describe_event(QObject* receiver, QEvent* event) {
    const QMetaEnum types = QMetaEnum::fromType<QEvent::Type>();
    // Null for a value the enum does not name, such as a custom event type; the number is printed
    // then. A result looks like: QPushButton "save" handling MouseButtonPress.
    const char* type = types.valueToKey(event->type());
    QString place = QString::fromLatin1(receiver->metaObject()->className());
    if (!receiver->objectName().isEmpty()) {
        place += QStringLiteral(" \"%1\"").arg(receiver->objectName());
    }
    return QStringLiteral("%1 handling %2")
        .arg(place, type ? QString::fromLatin1(type) : QString::number(event->type()));
}

}  // namespace

void set_callback_error_handler(CallbackErrorHandler new_handler) {
    const std::lock_guard lock(handler_mutex);
    handler() = std::move(new_handler);
}

void report_current_exception(const QString& where) {
    const std::string what = current_exception_text();
    const std::string trace = "Traceback (C++ keeps no call stack of a thrown exception):\n  in " +
                              where.toStdString() + "\n" + current_exception_type() + ": " + what;
    CallbackErrorHandler target;
    {
        // Copied under the lock but called outside it, so a handler that installs another handler
        // does not deadlock.
        const std::lock_guard lock(handler_mutex);
        target = handler();
    }
    if (target) {
        try {
            target(what, trace);
            return;
        } catch (...) {
            // reporting must never take the window down; fall through to standard error
        }
    }
    std::fprintf(stderr, "%s\n", trace.c_str());
}

std::function<void()> guarded(std::function<void()> callback, QString where) {
    return [callback = std::move(callback), where = std::move(where)] {
        try {
            callback();
        } catch (...) {
            report_current_exception(where);
        }
    };
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_current_exception(describe_event(receiver, event));
        // The event counts as not handled.
        return false;
    }
}

}  // namespace orvane
