/*
 * Supplies local wall time and sleeps that a stop token can end. local_now and local_time_of_day
 * share one process-wide LocalOffset, whose mutex guards both the cached offset and the cached
 * text. SystemClock reads the time through that cache; ShiftedClock adds its shift to Qt's current
 * time and hands sleeps to system_clock(), so durations stay real. Both sleep_until versions work
 * out a duration once and end in sleep_for.
 */
#include "core/clock.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace orvane {
namespace {

struct LocalOffset {
    std::mutex mutex;
    qint64 valid_until_ms = 0;  // the next full minute, UTC
    int seconds = 0;
    qint64 stamp_second = -1;  // the second `stamp` was made for
    char stamp[9] = {};
};

LocalOffset& local_offset() {
    static LocalOffset offset;
    return offset;
}

// The offset for `utc_ms`, asked again at every new minute.
int offset_for(LocalOffset& offset, qint64 utc_ms) {
    // The second test catches a system clock set back before the cached minute. At 125000 ms the
    // limit becomes (2 + 1) * 60000 = 180000, valid from 120000 on.
    if (utc_ms >= offset.valid_until_ms || utc_ms < offset.valid_until_ms - 60000) {
        offset.seconds = QDateTime::fromMSecsSinceEpoch(utc_ms, Qt::LocalTime).offsetFromUtc();
        offset.valid_until_ms = (utc_ms / 60000 + 1) * 60000;
    }
    return offset.seconds;
}

}  // namespace

QDateTime local_now() {
    const qint64 utc_ms = QDateTime::currentMSecsSinceEpoch();
    LocalOffset& offset = local_offset();
    int seconds = 0;
    {
        const std::lock_guard lock(offset.mutex);
        seconds = offset_for(offset, utc_ms);
    }
    return QDateTime::fromMSecsSinceEpoch(utc_ms, Qt::OffsetFromUTC, seconds);
}

std::string local_time_of_day() {
    const qint64 utc_ms = QDateTime::currentMSecsSinceEpoch();
    LocalOffset& offset = local_offset();
    const std::lock_guard lock(offset.mutex);
    const qint64 local_second = utc_ms / 1000 + offset_for(offset, utc_ms);
    if (local_second != offset.stamp_second) {
        // C++ keeps the sign in %, so the addition brings seconds before 1970 into range: -1
        // becomes 86399, shown as 23:59:59.
        const qint64 of_day = ((local_second % 86400) + 86400) % 86400;
        std::snprintf(offset.stamp, sizeof(offset.stamp), "%02d:%02d:%02d", int(of_day / 3600),
                      int(of_day / 60 % 60), int(of_day % 60));
        offset.stamp_second = local_second;
    }
    return std::string(offset.stamp, 8);
}

QDateTime SystemClock::now() const {
    return local_now();
}

bool SystemClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate stays false, so a spurious wake-up goes on waiting and wait_for returns false
    // on timeout and stop alike. stop_requested() then tells the two apart.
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
    // Measured on the shifted time: with a clock one day ahead, a moment five seconds after now()
    // takes five seconds.
    const qint64 ms = now().msecsTo(when);
    return sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0), std::move(stop));
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace orvane
