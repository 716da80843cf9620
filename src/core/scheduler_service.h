#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/config_manager.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/job_scheduler.h"

namespace orvane {

// The keys of `custom_schedule_days`, Monday first.
inline constexpr std::array<const char*, 7> WEEK_DAYS = {"monday", "tuesday",  "wednesday", "thursday",
                                                         "friday", "saturday", "sunday"};

// Starts and stops the server on a weekly timetable by publishing "schedule_start" and
// "schedule_stop"; the window does the starting and stopping.
class SchedulerService {
public:
    static constexpr const char* JOB_GROUP = "custom_schedule_tasks";

    SchedulerService(EventBus& bus, const ConfigManager& config, Clock& clock = system_clock());
    ~SchedulerService();
    SchedulerService(const SchedulerService&) = delete;
    SchedulerService& operator=(const SchedulerService&) = delete;

    // Replaces this service's jobs with the ones the settings ask for; gives how many there are.
    int rebuild();
    // Rebuilds, and reports the count when the schedule is on.
    void apply();
    // Starts the poll loop and applies; nothing when already running.
    void start();
    // Ends the poll loop (waits for it unless called from it) and removes the jobs.
    void stop();
    bool running() const { return running_.load(); }

    std::vector<JobScheduler::JobInfo> jobs() const { return jobs_.jobs_in(JOB_GROUP); }

    // The job actions.
    void _on_start();
    void _on_stop();
    // One pass of the loop: runs the jobs that are due.
    void _poll();

private:
    void _loop(std::stop_token stop);
    void _log(const std::string& message) const;
    std::string _moment_text() const;

    EventBus& bus_;
    const ConfigManager& config_;
    Clock& clock_;
    JobScheduler jobs_;
    std::atomic<bool> running_{false};
    // Ends the loop's wait when the timetable changed, so that it waits for the new first job.
    std::mutex replan_mutex_;
    std::stop_source replan_;
    std::mutex thread_mutex_;
    std::jthread _thread;
};

}  // namespace orvane
