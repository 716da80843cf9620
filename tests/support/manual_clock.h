#pragma once

#include <condition_variable>
#include <mutex>

#include "core/clock.h"

namespace orvane::test {

// Time that moves only when the test says so; sleepers wake when it passes their deadline.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start) : now_(std::move(start)) {}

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
        return sleep_until(now().addMSecs(duration.count()), stop);
    }
    bool sleep_until(const QDateTime& when, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        return changed_.wait(lock, stop, [&] { return now_ >= when; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    QDateTime now_;
};

}  // namespace orvane::test
