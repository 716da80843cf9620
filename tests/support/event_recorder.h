/*
 * Turns events of a bus into short texts and keeps them in arrival order for a test to query or
 * wait on. The constructor subscribes handlers that all end in add(), and the queries read the
 * same list under the same mutex, so publishing and checking may happen on different threads. The
 * handlers hold a pointer to the recorder, so it has to stay alive for as long as the bus may
 * publish.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.h"
#include "support/wait.h"

namespace orvane::test {

// Everything the services publish, as one timeline of short texts:
// "log:<message>", "state:true" (also while stopping), "auto_restart", "join:<n>", "leave:<n>",
// "request_restart:<path>", "schedule_start", "schedule_stop", "crash_loop:true".
class EventRecorder {
public:
    explicit EventRecorder(EventBus& bus) {
        bus.subscribe(EV::LOG, [this](const Payload& p) { add("log:" + p.get<std::string>("message")); });
        bus.subscribe(EV::SERVER_STATE, [this](const Payload& p) {
            add(p.get<bool>("running") ? "state:true" : "state:false");
        });
        bus.subscribe(EV::AUTO_RESTART, [this](const Payload&) { add("auto_restart"); });
        bus.subscribe(EV::CRASH_LOOP, [this](const Payload& p) {
            add(p.get<bool>("paused") ? "crash_loop:true" : "crash_loop:false");
        });
        bus.subscribe(EV::PLAYER_JOIN,
                      [this](const Payload& p) { add("join:" + std::to_string(p.get<int>("count"))); });
        bus.subscribe(EV::PLAYER_LEAVE,
                      [this](const Payload& p) { add("leave:" + std::to_string(p.get<int>("count"))); });
        bus.subscribe(EV::SCHEDULE_START, [this](const Payload&) { add("schedule_start"); });
        bus.subscribe(EV::SCHEDULE_STOP, [this](const Payload&) { add("schedule_stop"); });
        // Path, port and parameters are joined with colons: "/srv", 7777 and "-log" give
        // "request_restart:/srv:7777:-log". A test that knows only the path can use has_prefix().
        bus.subscribe(REQUEST_RESTART, [this](const Payload& p) {
            add("request_restart:" + p.get<std::string>("install_path") + ":" +
                std::to_string(p.get<int>("game_port")) + ":" + p.get<std::string>("custom_params"));
        });
    }

    // Returns a copy, so the caller can walk it while further events arrive.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Compares whole texts, so "join:1" does not count "join:12".
    int count(const std::string& event) const {
        std::lock_guard lock(mutex_);
        return int(std::count(events_.begin(), events_.end(), event));
    }
    bool has(const std::string& event) const { return count(event) > 0; }
    bool has_prefix(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        return std::any_of(events_.begin(), events_.end(),
                           [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }
    // Index of the first event equal to `event` at or after `from`, or -1.
    int index_of(const std::string& event, int from = 0) const {
        // Passing the index of one event plus one as `from` checks that another came after it.
        // `from` must not be negative.
        std::lock_guard lock(mutex_);
        for (int i = from; i < int(events_.size()); ++i) {
            if (events_[size_t(i)] == event) {
                return i;
            }
        }
        return -1;
    }
    // The condition runs without the mutex held, so it may call count() or has(), which take it
    // themselves. The `test::` prefix is needed because this member hides the free function.
    bool wait_until(const std::function<bool()>& condition, int timeout_ms = 15000) const {
        return test::wait_until(condition, timeout_ms);
    }
    // Counts from the start of the timeline or the last clear(), so an event that is already there
    // satisfies the wait at once.
    bool wait_for(const std::string& event, int times = 1, int timeout_ms = 15000) const {
        return wait_until([&] { return count(event) >= times; }, timeout_ms);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Mutable so that the const queries can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace orvane::test
