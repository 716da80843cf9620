#pragma once

#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace orvane::test {

// Polls, in real time and bounded, until the condition holds; false when it never did.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout_ms) {
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

}  // namespace orvane::test
