#include "core/job_scheduler.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace orvane {
namespace {

constexpr int MINUTES_PER_DAY = 24 * 60;

bool reads(const QDateTime& moment, QDate date, QTime time) {
    return moment.isValid() && moment.date() == date && moment.time() == time;
}

// The first instant after a clock change that skipped `time` on `date`: one minute after the last
// reading before the gap. Invalid when no reading within a day before it exists.
QDateTime end_of_gap(QDate date, QTime time) {
    const int minute_of_day = time.hour() * 60 + time.minute();
    for (int back = 1; back <= MINUTES_PER_DAY; ++back) {
        const int minute = minute_of_day - back;
        const QDate day = minute < 0 ? date.addDays(-1) : date;
        const int wrapped = (minute + MINUTES_PER_DAY) % MINUTES_PER_DAY;
        const QDateTime before(day, QTime(wrapped / 60, wrapped % 60));
        if (reads(before, day, QTime(wrapped / 60, wrapped % 60))) {
            return before.addSecs(60);
        }
    }
    return {};
}

// The instants, earliest first, at which the local clock reads `time` on `date`. Qt resolves a
// skipped reading differently across versions (invalid or shifted), and picks only one reading of
// a repeated one, so both cases are settled here.
std::vector<QDateTime> local_moments(QDate date, QTime time) {
    const QDateTime moment(date, time);
    if (!reads(moment, date, time)) {
        const QDateTime after_gap = end_of_gap(date, time);
        return after_gap.isValid() ? std::vector{after_gap} : std::vector<QDateTime>{};
    }
    std::vector<QDateTime> found{moment};
    const int offset = moment.offsetFromUtc();
    const int offset_before = moment.addSecs(-12 * 3600).offsetFromUtc();
    const int offset_after = moment.addSecs(12 * 3600).offsetFromUtc();
    if (offset_before > offset) {
        const QDateTime earlier = moment.addSecs(offset - offset_before);
        if (reads(earlier, date, time)) {
            found.insert(found.begin(), earlier);
        }
    }
    if (offset > offset_after) {
        const QDateTime later = moment.addSecs(offset - offset_after);
        if (reads(later, date, time)) {
            found.push_back(later);
        }
    }
    return found;
}

// The first moment strictly after `after` at which it is `weekday` at `time`, on `from` or later.
QDateTime next_due(int weekday, QTime time, const QDateTime& after, QDate from) {
    QDate date = from.addDays((weekday - from.dayOfWeek() + 7) % 7);
    // Bounded only against a broken zone; the first or second week always answers.
    for (int week = 0; week < 60; ++week, date = date.addDays(7)) {
        for (const QDateTime& moment : local_moments(date, time)) {
            if (moment > after) {
                return moment;
            }
        }
    }
    return {};
}

void check(const JobScheduler::NewJob& job) {
    if (job.weekday < 1 || job.weekday > 7 || !job.time.isValid()) {
        throw std::invalid_argument("a job needs a weekday 1..7 and a valid time");
    }
}

}  // namespace

JobScheduler::JobScheduler(Clock& clock) : clock_(clock) {}

void JobScheduler::add(const std::string& group, int weekday, QTime time, Action action, std::string label) {
    NewJob job{weekday, time, std::move(action), std::move(label)};
    check(job);
    const QDateTime now = clock_.now().toLocalTime();
    std::lock_guard lock(mutex_);
    _add_locked(group, std::move(job), now);
}

void JobScheduler::remove_group(const std::string& group) {
    std::lock_guard lock(mutex_);
    std::erase_if(jobs_, [&](const Job& job) { return job.group == group; });
}

void JobScheduler::replace_group(const std::string& group, std::vector<NewJob> jobs) {
    // Checked before anything changes, so a bad job leaves the old timetable in place.
    std::for_each(jobs.begin(), jobs.end(), check);
    const QDateTime now = clock_.now().toLocalTime();
    std::lock_guard lock(mutex_);
    std::erase_if(jobs_, [&](const Job& job) { return job.group == group; });
    for (NewJob& job : jobs) {
        _add_locked(group, std::move(job), now);
    }
}

void JobScheduler::_add_locked(const std::string& group, NewJob job, const QDateTime& now) {
    // Whole minutes: the clock never reads a job's time with seconds attached.
    job.time = QTime(job.time.hour(), job.time.minute());
    const QDateTime due = next_due(job.weekday, job.time, now, now.date());
    jobs_.push_back({group, std::move(job), due});
}

int JobScheduler::run_pending() {
    const QDateTime now = clock_.now().toLocalTime();
    std::vector<std::pair<QDateTime, Action>> due;
    {
        std::lock_guard lock(mutex_);
        for (Job& job : jobs_) {
            if (!job.next_due.isValid() || job.next_due > now) {
                continue;
            }
            due.emplace_back(job.next_due, job.what.action);
            // From the day after the due date: a repeated reading of the same time stays unrun.
            job.next_due = next_due(job.what.weekday, job.what.time, now, job.next_due.date().addDays(1));
        }
    }
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [when, action] : due) {
        try {
            action();
        } catch (...) {
            // A failing job must not stop the others nor the poll.
        }
    }
    return int(due.size());
}

std::optional<QDateTime> JobScheduler::first_due() const {
    std::lock_guard lock(mutex_);
    std::optional<QDateTime> first;
    for (const Job& job : jobs_) {
        if (job.next_due.isValid() && (!first || job.next_due < *first)) {
            first = job.next_due;
        }
    }
    return first;
}

std::vector<JobScheduler::JobInfo> JobScheduler::jobs_in(const std::string& group) const {
    std::lock_guard lock(mutex_);
    std::vector<JobInfo> found;
    for (const Job& job : jobs_) {
        if (job.group == group) {
            found.push_back({job.what.weekday, job.what.time, job.what.label, job.next_due});
        }
    }
    return found;
}

}  // namespace orvane
