#pragma once

#include <condition_variable>
#include <mutex>
#include <set>

#include "core/clock.h"

namespace orvane::test {

// Time that moves only when the test says so; sleepers wake when it passes their deadline.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2025, 3, 14), QTime(12, 0)))
        : now_(std::move(start)) {}

    QDateTime now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(const QDateTime& when) {
        {
            std::lock_guard lock(mutex_);
            now_ = when;
        }
        changed_.notify_all();
    }
    void advance(std::chrono::milliseconds by) { set(now().addMSecs(by.count())); }

    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        return _sleep_until(lock, now_.addMSecs(duration.count()), stop);
    }
    bool sleep_until(const QDateTime& when, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        return _sleep_until(lock, when, stop);
    }

    // Waits (in real time, bounded) until some thread sleeps until now + `length`: then advancing
    // by `length` is sure to wake it.
    bool wait_for_sleeper(std::chrono::milliseconds length, int timeout_ms = 10000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return deadlines_.count(now_.addMSecs(length.count())) > 0; });
    }

    // The same for `count` threads at once (another service may sleep just as long).
    bool wait_for_sleepers(std::chrono::milliseconds length, size_t count, int timeout_ms = 10000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return deadlines_.count(now_.addMSecs(length.count())) >= count; });
    }

private:
    bool _sleep_until(std::unique_lock<std::mutex>& lock, const QDateTime& when, std::stop_token stop) {
        const auto entry = deadlines_.insert(when);
        changed_.notify_all();
        const bool woke = changed_.wait(lock, stop, [&] { return now_ >= when; });
        deadlines_.erase(entry);
        return woke;
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    QDateTime now_;
    std::multiset<QDateTime> deadlines_;
};

}  // namespace orvane::test
