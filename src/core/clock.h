#pragma once

#include <QDateTime>
#include <chrono>
#include <stop_token>
#include <string>

namespace orvane {

// Where services take their time from, so that tests can drive days and delays by hand.
class Clock {
public:
    virtual ~Clock() = default;
    // Local wall time.
    virtual QDateTime now() const = 0;
    // Both return false when `stop` was requested before the time came.
    virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
    virtual bool sleep_until(const QDateTime& when, std::stop_token stop) = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
    bool sleep_until(const QDateTime& when, std::stop_token stop) override;
};

// The system clock moved by a fixed amount: a whole program run at another moment, so that a test
// of the program reaches a timetable's time in seconds instead of waiting for it.
class ShiftedClock final : public Clock {
public:
    // Reads `start` at the moment it is made.
    explicit ShiftedClock(const QDateTime& start);
    QDateTime now() const override;
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
    bool sleep_until(const QDateTime& when, std::stop_token stop) override;

private:
    qint64 shift_ms_;
};

// The process-wide system clock.
Clock& system_clock();

// The local wall time, cheaply: the offset from UTC is asked of the system once a minute (asking at
// every call reads the time-zone file each time), so a change of the clocks shows within a minute.
QDateTime local_now();
// "HH:MM:SS" of the local wall time, for log lines; as cheap.
std::string local_time_of_day();

}  // namespace orvane
