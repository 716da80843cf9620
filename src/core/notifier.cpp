/*
 * Turns bus events into texts in a bounded queue, which one worker thread posts to the webhooks.
 * The handlers set up by _subscribe call notify, which queues under mutex_ and trips wake_; _loop
 * drains the queue, lets _due hold back repeats, passes the rest to _send and sleeps until a held
 * message is due. mutex_ guards queue_, wake_, thread_ and last_update_version_; the send windows
 * and failure records need no lock because the worker alone touches them.
 */
#include "core/notifier.h"

#include "core/i18n.h"

namespace orvane {
namespace {

std::string text_field(const Payload& payload, const char* name) {
    return payload.has(name) ? payload.get<std::string>(name) : std::string();
}

}  // namespace

Notifier::Notifier(EventBus& bus, const ConfigManager& config, Clock& clock)
    : bus_(bus), config_(config), clock_(clock) {}

// The handlers and the worker both hold `this`, so they have to be gone before the members are
// destroyed.
Notifier::~Notifier() {
    stop();
}

bool Notifier::running() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
}

void Notifier::start() {
    {
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) {
            return;
        }
        thread_ = std::jthread([this](std::stop_token stop) { _loop(stop); });
    }
    // Reached only by the call that created the worker, so a repeated start cannot register the
    // handlers twice.
    _subscribe();
}

void Notifier::stop() {
    for (const auto& [event, subscription] : subscriptions_) {
        bus_.unsubscribe(event, subscription);
    }
    subscriptions_.clear();
    // The thread is moved out under the lock but joined without it: the worker takes mutex_ on
    // every round, and joining with it held would deadlock. With no worker running, the empty
    // jthread makes the rest a no-op. Events still queued stay in queue_.
    std::jthread ending;
    {
        std::lock_guard lock(mutex_);
        ending = std::move(thread_);
    }
    ending.request_stop();
    if (ending.joinable()) {
        ending.join();
    }
}

void Notifier::_log(const std::string& line) const {
    bus_.emit(EV::LOG, {{"message", line}});
}

void Notifier::notify(const std::string& event_kind, const std::string& text) {
    // The same lock covers the push and the wake request, because _loop swaps wake_ while
    // draining. When 256 events are waiting, the new one is dropped and the older ones stay.
    std::lock_guard lock(mutex_);
    if (queue_.size() >= MAX_QUEUED) {
        return;  // the worker is stuck on a receiver; what it has is plenty to tell
    }
    queue_.push_back({event_kind, text});
    wake_.request_stop();
}

void Notifier::_subscribe() {
    // The event name is kept beside its subscription because stop needs both to unsubscribe.
    const auto on = [this](const char* event, EventBus::Callback callback) {
        subscriptions_.emplace_back(event, bus_.subscribe(event, std::move(callback)));
    };
    // Each handler only queues, on whatever thread emits.
    on(EV::AUTO_RESTART, [this](const Payload& p) {
        // A payload without a reason counts as a crash.
        const std::string reason = p.has("reason") ? p.get<std::string>("reason") : std::string("crash");
        if (reason == "crash") {  // a hang has its own message; the game's own restart is no news
            notify("crash_restart", _("⚠️ 服务器异常退出，已自动重启"));
        }
    });
    on(EV::CRASH_LOOP, [this](const Payload& p) {
        if (p.get<bool>("paused")) {
            notify(
                "crash_loop",
                _("⛔ 服务器 10 分钟内 3 次意外结束，疑似崩溃循环：已暂停自动重启，请检查服务器后手动启动"));
        }
    });
    on(EV::HANG_RESTART, [this](const Payload& p) {
        notify("hang_restart", _("⚠️ 服务器已 {} "
                                 "分钟无应答（HealthCheck），判定为卡死：正在安全重启...",
                                 p.get<int>("minutes")));
    });
    on(EV::BACKUP_DONE, [this](const Payload& p) {
        if (!p.get<bool>("ok")) {
            notify("backup_failed", _("❌ 备份失败: {}", _(text_field(p, "message"))));
        }
    });
    on(EV::REMOTE_BACKUP_DONE, [this](const Payload& p) {
        if (!p.get<bool>("ok")) {
            // Shares the kind of a failed local backup, and so its window: an upload that fails 20
            // s after a reported backup failure is held back and counted.
            notify("backup_failed",
                   _("❌ 上传到 {} 失败: {}", text_field(p, "location"), text_field(p, "message")));
        }
    });
    on(EV::SCHEDULE_START, [this](const Payload&) { notify("schedule_start", _("⏰ 已按计划启动服务器")); });
    on(EV::SCHEDULE_STOP, [this](const Payload&) { notify("schedule_stop", _("⏰ 已按计划关闭服务器")); });
    on(EV::UPDATE_AVAILABLE, [this](const Payload& p) {
        const std::string version = text_field(p, "version");
        {
            // The lock ends before notify is called, since notify takes the same non-recursive
            // mutex.
            std::lock_guard lock(mutex_);
            if (version == last_update_version_) {
                return;  // every check finds it again
            }
            last_update_version_ = version;
        }
        notify("update_available", _("🆕 Orvane 有新版本可用: {}", version));
    });
    // Told once per build by the service itself.
    on(EV::SERVER_UPDATE_AVAILABLE, [this](const Payload& p) {
        notify("server_update",
               _("🆕 服务器有更新：已安装 build {}，最新 build {}（{}）", text_field(p, "installed"),
                 text_field(p, "newest"), text_field(p, "branch")));
    });
    on(EV::SERVER_UPDATED, [this](const Payload& p) { notify("server_update", text_field(p, "message")); });
    on(EV::PLAYER_JOIN, [this](const Payload& p) {
        const std::string name = text_field(p, "name");
        const int count = p.get<int>("count");
        notify("player_join", name.empty() ? _("👤 玩家加入，当前在线: {}", count)
                                           : _("👤 玩家 {} 加入，当前在线: {}", name, count));
    });
    on(EV::PLAYER_LEAVE, [this](const Payload& p) {
        const std::string name = text_field(p, "name");
        const int count = p.get<int>("count");
        notify("player_leave", name.empty() ? _(" 玩家离开，当前在线: {}", count)
                                            : _("👋 玩家 {} 离开，当前在线: {}", name, count));
    });
}

void Notifier::_loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::vector<Event> events;
        std::stop_token wake;
        {
            std::lock_guard lock(mutex_);
            events.assign(queue_.begin(), queue_.end());
            queue_.clear();
            // Replaced in the same locked step as the drain. An event queued during the sends
            // below trips this new source, so its stop_callback fires as soon as it is constructed
            // and the wait ends at once instead of overlooking the event.
            wake_ = std::stop_source();  // what is queued from here on wakes the wait below
            wake = wake_.get_token();
        }
        for (const WebhookMessage& message : _due(std::move(events), clock_.now())) {
            _send(message, stop);
        }
        // The clock takes a single token, so the end of the worker and the arrival of an event are
        // merged into one.
        std::stop_source either;
        const std::stop_callback stopping(stop, [&] { either.request_stop(); });
        const std::stop_callback woken(wake, [&] { either.request_stop(); });
        if (const auto deadline = _next_deadline()) {
            clock_.sleep_until(*deadline, either.get_token());
        } else {
            // With nothing held back there is no deadline; the wait ends early through either
            // token, and waking after a day merely runs an empty round.
            clock_.sleep_for(std::chrono::hours(24), either.get_token());
        }
    }
}

// For example, a kind sent at second 0 and seen again at 10 and 20 is held twice. At 60 the second
// loop sends the text from 20 with a count of 2; had a third event been drained at 60 first, that
// one would go out with a count of 3.
std::vector<WebhookMessage> Notifier::_due(std::vector<Event> events, const QDateTime& now) {
    std::vector<WebhookMessage> due;
    for (Event& event : events) {
        Window& window = windows_[event.kind];
        // A kind seen for the first time has an invalid last_sent and is sent immediately.
        if (window.last_sent.isValid() && window.last_sent.secsTo(now) < WINDOW_SECONDS) {
            window.pending_text = std::move(event.text);
            ++window.pending;
            continue;
        }
        // The window is over: this message also stands for what was held back in it.
        due.push_back({event.kind, std::move(event.text), window.pending + 1, now});
        window = Window{now, std::nullopt, 0};
    }
    for (auto& [kind, window] : windows_) {
        // A window restarted in the loop above has pending 0 and is not sent a second time.
        // pending_text is set whenever pending is above 0, because the two change together.
        if (window.pending > 0 && window.last_sent.secsTo(now) >= WINDOW_SECONDS) {
            due.push_back({kind, *window.pending_text, window.pending, now});
            window = Window{now, std::nullopt, 0};
        }
    }
    return due;
}

std::optional<QDateTime> Notifier::_next_deadline() const {
    std::optional<QDateTime> next;
    for (const auto& [kind, window] : windows_) {
        if (window.pending > 0) {
            // Only windows that hold something back count; an idle one has nothing to send when it
            // ends.
            const QDateTime ends = window.last_sent.addSecs(WINDOW_SECONDS);
            if (!next || ends < *next) {
                next = ends;
            }
        }
    }
    return next;
}

void Notifier::_send(const WebhookMessage& message, std::stop_token stop) {
    // Read for each message, so the list is not cached between sends.
    const Json webhooks = config_.get("webhooks", Json::array());
    if (!webhooks.is_array()) {
        return;
    }
    for (const Json& webhook : webhooks) {
        if (stop.stop_requested() || !webhook_wants(webhook, message.event_kind)) {
            continue;
        }
        const std::string url =
            webhook.value("url", Json("")).is_string() ? webhook["url"].get<std::string>() : "";
        const auto [ok, why] = post_webhook(webhook, message, stop);
        // An abandoned post is neither a failure nor a recovery, so it leaves before failing_ is
        // changed.
        if (stop.stop_requested()) {
            return;
        }
        // A receiver that is down would otherwise fill the log with one line per event.
        if (!ok && failing_.insert(url).second) {
            _log(_("⚠️ 通知发送失败（{}）: {}；恢复之前不再提示", webhook_host(url),
                   why));
        } else if (ok && failing_.erase(url) > 0) {
            _log(_("✅ 通知已恢复（{}）", webhook_host(url)));
        }
    }
}

}  // namespace orvane
