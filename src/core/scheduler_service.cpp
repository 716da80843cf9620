/*
 * Runs the weekly timetable: rebuild() turns the settings into start and stop jobs in one job
 * group, and a background thread sleeps until the earliest is due, runs it and lets it publish its
 * event. A rebuild swaps the jobs first and then wakes the thread through `replan_`, so that it
 * waits for the new first job. start() and stop() guard the thread object with `thread_mutex_`,
 * and stop() may be called from inside a job. The bus, the settings and the clock are held by
 * reference and must outlive the service.
 */
#include "core/scheduler_service.h"

#include <optional>

#include "core/i18n.h"
#include "core/schedule_time.h"

namespace orvane {
namespace {

// Log lines name weekdays in English whatever the interface language.
constexpr std::array<const char*, 7> WEEKDAY_NAMES = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                      "Friday", "Saturday", "Sunday"};

constexpr const char* START_SKIPPED =
    "⚠️ {} 的定时启动时间 \"{}\" 不是有效的 HH:MM，已跳过当天的定时启动";
constexpr const char* STOP_SKIPPED =
    "⚠️ {} 的定时停止时间 \"{}\" 不是有效的 HH:MM，已跳过当天的定时停止";

std::optional<QTime> time_of_day(const Json& value) {
    const std::optional<TimeOfDay> time = parse_schedule_time(value);
    return time ? std::optional(QTime(time->hour, time->minute)) : std::nullopt;
}

// A value that is not text is shown as JSON, so a stored number 1700 still appears in the warning
// as 1700.
std::string shown(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// A day that is missing or malformed counts as enabled with the default times. With the schedule
// on, separate day times in use and no days stored, the week therefore gets 14 jobs.
Json day_entry(const Json& days, const char* key) {
    const auto found = days.find(key);
    if (found != days.end() && found->is_object()) {
        return *found;
    }
    return {{"enabled", true}, {"start", "17:00"}, {"end", "02:00"}};
}

}  // namespace

SchedulerService::SchedulerService(EventBus& bus, const ConfigManager& config, Clock& clock)
    : bus_(bus), config_(config), clock_(clock), jobs_(clock) {}

SchedulerService::~SchedulerService() {
    stop();
}

int SchedulerService::rebuild() {
    std::vector<JobScheduler::NewJob> planned;
    std::vector<std::string> skipped;
    if (is_truthy(config_.get("schedule_enabled", false))) {
        const bool unified = is_truthy(config_.get("use_unified_schedule", true));
        Json days = config_.get("custom_schedule_days", Json::object());
        if (!days.is_object()) {
            days = Json::object();
        }
        const Json unified_start = unified ? config_.get("unified_start_time", "17:00") : Json();
        const Json unified_end = unified ? config_.get("unified_end_time", "02:00") : Json();
        for (int day = 0; day < int(WEEK_DAYS.size()); ++day) {
            const Json entry = day_entry(days, WEEK_DAYS[size_t(day)]);
            // The day's own switch counts in unified mode too; only its times are replaced by the
            // unified ones.
            if (!is_truthy(entry.value("enabled", Json(true)))) {
                continue;
            }
            const char* name = WEEKDAY_NAMES[size_t(day)];
            const Json start = unified ? unified_start : entry.value("start", Json("17:00"));
            const Json end = unified ? unified_end : entry.value("end", Json("02:00"));
            // A bad time loses only its own job; the rest of the week still runs.
            if (const auto at = time_of_day(start)) {
                // WEEK_DAYS counts from 0 and the job's day from 1, so Monday is 1 and Sunday 7.
                planned.push_back({day + 1, *at, [this] { _on_start(); }, "start"});
            } else {
                skipped.push_back(_(START_SKIPPED, name, shown(start)));
            }
            if (const auto at = time_of_day(end)) {
                planned.push_back({day + 1, *at, [this] { _on_stop(); }, "stop"});
            } else {
                skipped.push_back(_(STOP_SKIPPED, name, shown(end)));
            }
        }
    }
    const int count = int(planned.size());
    // This runs with an empty plan as well, which is how switching the schedule off removes the
    // old jobs. It has to come before the wake-up below, or the loop could read the old timetable
    // and go back to sleep on it.
    jobs_.replace_group(JOB_GROUP, std::move(planned));
    {
        std::lock_guard lock(replan_mutex_);
        replan_.request_stop();
    }
    // Sent with no lock held, so a listener that calls rebuild() again cannot block on
    // replan_mutex_.
    for (const std::string& line : skipped) {
        _log(line);
    }
    return count;
}

void SchedulerService::apply() {
    const int count = rebuild();
    if (is_truthy(config_.get("schedule_enabled", false))) {
        _log(_("✅ 定时任务已启用 ({} 个)", count));
    }
}

void SchedulerService::start() {
    {
        std::lock_guard lock(thread_mutex_);
        // The exchange lets one caller through; a second start() returns here without applying the
        // settings again.
        if (running_.exchange(true)) {
            return;
        }
        // Still joinable only after a stop() from inside a job, which leaves the thread object in
        // place.
        if (_thread.joinable()) {
            // A loop told to stop from inside its own job ends by itself once that job returns.
            if (_thread.get_id() == std::this_thread::get_id()) {
                _thread.detach();
            } else {
                _thread.join();
            }
        }
        _thread = std::jthread([this](std::stop_token stop) { _loop(stop); });
    }
    apply();
}

void SchedulerService::stop() {
    running_ = false;
    // Declared outside the lock so that the join happens after its release; a job still running on
    // the loop can then take thread_mutex_ itself instead of deadlocking with the wait. Without a
    // thread the moved object is empty and the join is skipped, so a repeated stop() does no harm.
    std::jthread finished;
    {
        std::lock_guard lock(thread_mutex_);
        _thread.request_stop();
        // From inside a job the loop cannot wait for itself; it ends after that job instead.
        if (_thread.get_id() != std::this_thread::get_id()) {
            finished = std::move(_thread);
        }
    }
    if (finished.joinable()) {
        finished.join();
    }
    jobs_.remove_group(JOB_GROUP);
}

void SchedulerService::_loop(std::stop_token stop) {
    // Asleep until the first job is due, not polling every second: an idle program stays idle. A
    // minute at most, so that a change of the clocks is seen soon; a new timetable wakes it.
    while (!stop.stop_requested()) {
        // The new source is published before the jobs are read. A rebuild that lands between
        // first_due() and the sleep has then already stopped this very source, and the wake-up is
        // not lost.
        std::stop_source replanned;
        {
            std::lock_guard lock(replan_mutex_);
            replan_ = replanned;
        }
        _poll();
        const QDateTime now = clock_.now();
        const std::optional<QDateTime> due = jobs_.first_due();
        // With a job due in 20 seconds the wait is 20 seconds; with one due in three hours, or
        // none, it is 60.
        const QDateTime until = due && *due < now.addSecs(60) ? *due : now.addSecs(60);
        // The sleep watches a single token, so a stop of the thread is passed on to it. If the
        // stop came earlier, the callback runs at once while it is being constructed.
        const std::stop_callback outer(stop, [&replanned] { replanned.request_stop(); });
        clock_.sleep_until(until, replanned.get_token());
    }
}

void SchedulerService::_poll() {
    // An exception leaving the thread's function would end the whole program.
    try {
        jobs_.run_pending();
    } catch (...) {
        // Polling goes on whatever one pass ran into.
    }
}

void SchedulerService::_on_start() {
    _log(_("⏰ 定时启动 ({})", _moment_text()));
    bus_.emit(EV::SCHEDULE_START);
}

void SchedulerService::_on_stop() {
    _log(_("⏰ 定时停止 ({})", _moment_text()));
    bus_.emit(EV::SCHEDULE_STOP);
}

void SchedulerService::_log(const std::string& message) const {
    bus_.emit(EV::LOG, {{"message", message}});
}

std::string SchedulerService::_moment_text() const {
    const QDateTime now = clock_.now().toLocalTime();
    // Qt numbers the days 1 (Monday) to 7, the table 0 to 6.
    return std::string(WEEKDAY_NAMES[size_t(now.date().dayOfWeek() - 1)]) + " " +
           now.time().toString("HH:mm").toStdString();
}

}  // namespace orvane
