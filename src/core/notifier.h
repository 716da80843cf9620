#pragma once

#include <QDateTime>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/config_manager.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/webhook.h"

namespace orvane {

// Tells the webhooks of the `webhooks` setting what happened to the server while nobody watched:
// crashes, crash loops, hangs, failed backups, the timetable's starts and stops, a new version,
// players coming and going. The bus handlers only queue; one worker of its own sends, so the
// supervision never waits for a slow receiver. At most one message per kind of event a minute:
// what happens meanwhile is counted into the next one, sent when the minute is over. A webhook that
// fails is logged once, and again only when it works once more.
class Notifier {
public:
    static constexpr int WINDOW_SECONDS = 60;
    static constexpr size_t MAX_QUEUED = 256;

    Notifier(EventBus& bus, const ConfigManager& config, Clock& clock = system_clock());
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Subscribes to the bus and starts the worker; nothing when already running.
    void start();
    // Unsubscribes and ends the worker (a send under way is abandoned).
    void stop();
    bool running() const;

    // Queues an event of a kind of NOTIFICATION_KINDS with its message; any thread, never blocks.
    void notify(const std::string& event_kind, const std::string& text);

private:
    struct Event {
        std::string kind;
        std::string text;
    };
    struct Window {
        QDateTime last_sent;
        std::optional<std::string> pending_text;  // the latest event held back
        int pending = 0;                          // events held back
    };
    void _subscribe();
    void _loop(std::stop_token stop);
    // What is due now: the queued events let through and the windows that ended with events held.
    std::vector<WebhookMessage> _due(std::vector<Event> events, const QDateTime& now);
    std::optional<QDateTime> _next_deadline() const;
    void _send(const WebhookMessage& message, std::stop_token stop);
    void _log(const std::string& line) const;

    EventBus& bus_;
    const ConfigManager& config_;
    Clock& clock_;
    std::vector<std::pair<std::string, EventBus::Subscription>> subscriptions_;
    mutable std::mutex mutex_;
    std::deque<Event> queue_;
    std::stop_source wake_;                  // requested when there is something new for the worker
    std::map<std::string, Window> windows_;  // worker only
    std::set<std::string> failing_;          // webhook hosts that failed last time; worker only
    std::string last_update_version_;        // told once per version
    std::jthread thread_;
};

}  // namespace orvane
