#include "core/clock.h"

#include <condition_variable>
#include <mutex>

namespace orvane {

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTime();
}

bool SystemClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    return !woken.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

bool SystemClock::sleep_until(const QDateTime& when, std::stop_token stop) {
    const qint64 ms = QDateTime::currentDateTime().msecsTo(when);
    return sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0), stop);
}

ShiftedClock::ShiftedClock(const QDateTime& start) : shift_ms_(QDateTime::currentDateTime().msecsTo(start)) {}

QDateTime ShiftedClock::now() const {
    return QDateTime::currentDateTime().addMSecs(shift_ms_);
}

bool ShiftedClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    return system_clock().sleep_for(duration, std::move(stop));
}

bool ShiftedClock::sleep_until(const QDateTime& when, std::stop_token stop) {
    const qint64 ms = now().msecsTo(when);
    return sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0), std::move(stop));
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace orvane
