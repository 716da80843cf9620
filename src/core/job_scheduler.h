#pragma once

#include <QDateTime>
#include <QTime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace orvane {

// Weekly jobs at a local time of day, run by whoever polls `run_pending`.
//
// Timing: a new job is first due at the next moment strictly after its creation at which the
// local clock reads its weekday and time (created at exactly that moment, it waits a week). Once
// run, it is due on the same weekday and time of a later week, the first such moment after the
// run: a moment passed while nobody polled runs once at the next poll, missed weeks are dropped.
// A time skipped by a clock change stands for the first moment after the change; a time the
// change repeats runs once, at its first reading.
class JobScheduler {
public:
    using Action = std::function<void()>;

    struct NewJob {
        int weekday = 1;  // 1 Monday .. 7 Sunday
        QTime time;
        Action action;
        std::string label;  // what the job does, for listings only
    };
    struct JobInfo {
        int weekday = 1;
        QTime time;
        std::string label;
        QDateTime next_due;  // local time
    };

    explicit JobScheduler(Clock& clock);

    // Throws std::invalid_argument for a weekday outside 1..7 or an invalid time.
    void add(const std::string& group, int weekday, QTime time, Action action, std::string label = {});
    void remove_group(const std::string& group);
    // Removes the group's jobs and adds these in one step, so a poll never sees half a timetable.
    void replace_group(const std::string& group, std::vector<NewJob> jobs);

    // Runs every job due by the clock, earliest first, outside the lock; an action that throws is
    // passed over. Gives how many ran.
    int run_pending();

    // In the order they were added.
    std::vector<JobInfo> jobs_in(const std::string& group) const;
    // When the first job is due next; none without jobs.
    std::optional<QDateTime> first_due() const;

private:
    struct Job {
        std::string group;
        NewJob what;
        QDateTime next_due;
    };
    void _add_locked(const std::string& group, NewJob job, const QDateTime& now);

    Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<Job> jobs_;
};

}  // namespace orvane
