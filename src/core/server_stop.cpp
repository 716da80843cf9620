#include <QString>
#include <algorithm>

#include "core/game_api.h"
#include "core/i18n.h"
#include "core/server_launch.h"
#include "core/server_manager.h"
#include "platform/folder_processes.h"

namespace orvane {
namespace {

// The session's own save, so the stop never overwrites an autosave or a save of the user's.
std::string stop_save_name(const std::string& session) {
    QString name;
    for (const QChar c : QString::fromStdString(session)) {
        name += c.isLetterOrNumber() || c == '_' || c == '-' || c == ' ' ? c : QChar('_');
    }
    name = name.trimmed().left(64);
    return ((name.isEmpty() ? QStringLiteral("Orvane") : name) + "_stop").toStdString();
}

// A call may wait its own time, but not past the stop's grace (and never less than a second).
std::chrono::milliseconds within(std::chrono::milliseconds wanted, qint64 left_ms) {
    return std::min(wanted, std::chrono::milliseconds(std::max<qint64>(left_ms, 1000)));
}

// Each of the supervisor's calls ends within its time, connecting and answering together.
GameApiAnswer call_within(const GameApiEndpoint& api, const std::string& function, const Json& args,
                          std::chrono::milliseconds limit, std::stop_token stop) {
    return call_game_api(api, function, args, limit, std::move(stop), limit);
}

}  // namespace

void ServerManager::stop(StopDone done) {
    _request_stop(true, std::move(done));
}

std::optional<StopOutcome> ServerManager::stop_and_wait(std::stop_token cancel) {
    struct Ending {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::optional<StopOutcome> outcome;
    };
    const auto ending = std::make_shared<Ending>();
    stop([ending](StopOutcome outcome) {
        {
            std::lock_guard lock(ending->mutex);
            ending->outcome = outcome;
        }
        ending->changed.notify_all();
    });
    std::unique_lock lock(ending->mutex);
    ending->changed.wait(lock, cancel, [&] { return ending->outcome.has_value(); });
    return ending->outcome;
}

void ServerManager::_request_stop(bool wanted, StopDone done) {
    if (wanted) {
        _log(_(">>> 正在停止服务器..."));
        {
            std::lock_guard lock(_restart_lock);
            manual_stop_requested_ = true;
            _pending_restart = false;
            if (const auto launch = _current_launch()) {
                launch->stopped = true;
            }
        }
        std::lock_guard lock(crash_mutex_);
        auto_start_expected_ = false;
    }
    {
        std::lock_guard lock(stop_mutex_);
        if (done) {
            stop_waiters_.push_back(std::move(done));
        }
        stop_wanted_ = stop_wanted_ || wanted;
        if (std::exchange(stop_running_, true)) {
            return;  // joins the stop under way
        }
    }
    launch_settled_.notify_all();  // a found server's watcher looks more often from now on
    if (!workers_.spawn([this](std::stop_token stop) { _run_stop(stop); })) {
        _finish_stop(StopOutcome::abandoned);
    }
}

void ServerManager::_run_stop(std::stop_token stop) {
    std::shared_ptr<Launch> launch = _current_launch();
    if (!launch || launch->exited) {
        // Also a server the manager lost track of, or one started beside it by hand.
        std::string root;
        {
            std::lock_guard lock(launch_mutex_);
            root = install_root_;
            if (process_ && process_->exited) {
                process_.reset();
            }
        }
        std::lock_guard serial(start_mutex_);
        launch = _adopt_running(root) ? _current_launch() : nullptr;
        if (!launch) {
            bus_.emit(EV::SERVER_STATE, {{"running", false}});
            return _finish_stop(StopOutcome::nothing_running);
        }
    }
    {
        std::lock_guard lock(stop_mutex_);
        if (stop_wanted_) {
            launch->stopped = true;  // also a launch that began after the stop was asked for
        }
    }
    const std::optional<StopOutcome> outcome = _stop_launch(launch, stop);
    _finish_stop(outcome.value_or(StopOutcome::abandoned));
}

std::optional<StopOutcome> ServerManager::_stop_launch(const std::shared_ptr<Launch>& launch,
                                                       std::stop_token stop) {
    // A launch being set up either shows its process in a moment or ends without one.
    for (int i = 0; i < 200 && !launch->started && !launch->settled; ++i) {
        if (!system_clock().sleep_for(std::chrono::milliseconds(50), stop)) {
            return std::nullopt;
        }
    }
    if (launch->settled && platform::processes_under(launch->server_dir).empty()) {
        return StopOutcome::nothing_running;
    }
    bus_.emit(EV::SERVER_STATE, {{"running", true}, {"stopping", true}});
    const int grace = bounded_setting(config_, "stop_grace_seconds", 30, 0, 3600);
    const QDateTime began = clock_.now();
    const QDateTime deadline = began.addSecs(grace);
    if (grace > 0) {
        const std::string saved_as = _save_and_shut_down(launch, deadline, stop);
        StopOutcome way = StopOutcome::saved;
        std::vector<long> asked;
        // A launch script may start its binary only now: that one is asked as it shows, once.
        const auto ask_new_ones = [&] {
            for (const long pid : platform::interrupt_processes_under(launch->server_dir, asked)) {
                asked.push_back(pid);
            }
        };
        if (saved_as.empty()) {
            ask_new_ones();
            way = asked.empty() ? StopOutcome::killed : StopOutcome::on_signal;
            if (way == StopOutcome::on_signal) {
                _log(_("📨 已向服务器发送停止信号"));
            }
        }
        const std::function<void()> each_look =
            way == StopOutcome::on_signal ? ask_new_ones : std::function<void()>();
        if (way != StopOutcome::killed &&
            _wait_for_end(launch, deadline, std::chrono::steady_clock::time_point::max(), stop, each_look)) {
            _log(way == StopOutcome::saved ? _("💾 已保存存档 {} 并关闭服务器", saved_as)
                                           : _("✅ 服务器收到停止信号后已结束"));
            return way;
        }
        if (stop.stop_requested()) {
            return std::nullopt;
        }
    }
    launch->killed = true;
    const platform::KillResult killed =
        platform::kill_processes_under(launch->server_dir, std::chrono::seconds(10));
    for (const std::string& program : killed.programs) {
        _log(_("✅ 已结束: {}", program));
    }
    if (killed.failed) {
        _log(_("❌ 无法结束服务器进程: {}", launch->server_dir));
    }
    const bool ended = _wait_for_end(launch, std::nullopt,
                                     std::chrono::steady_clock::now() + std::chrono::seconds(15), stop);
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    if (!ended) {
        // Something outlived SIGKILL (or its supervisor never noticed): the stop ends anyway, so
        // the window is not left waiting for ever.
        {
            std::lock_guard lock(launch_mutex_);
            if (process_ == launch) {
                process_.reset();
            }
        }
        bus_.emit(EV::SERVER_STATE, {{"running", false}});
    }
    _log(_("⚠️ 服务器在 {} 秒后被强制结束", std::max<qint64>(0, began.secsTo(clock_.now()))));
    return StopOutcome::killed;
}

std::string ServerManager::_save_and_shut_down(const std::shared_ptr<Launch>& launch,
                                               const QDateTime& deadline, std::stop_token stop) {
    const GameApiEndpoint api = local_game_api(config_.snapshot(), launch->game_port);
    if (api.token.empty()) {
        _log(_("ℹ️ 未设置 API Token，无法通过 API 保存，改为发送停止信号"));
        return {};
    }
    const auto left = [&] { return clock_.now().msecsTo(deadline); };
    const GameApiAnswer state =
        call_within(api, "QueryServerState", Json::object(), within(options_.api_timeout, left()), stop);
    if (!state.answered()) {
        _log(_("ℹ️ 无法通过 API 保存（{}），改为发送停止信号", state.failure()));
        return {};
    }
    const Json game = state.data().value("serverGameState", Json::object());
    const Json session = game.is_object() ? game.value("activeSessionName", Json("")) : Json("");
    const std::string save_name = stop_save_name(session.is_string() ? session.get<std::string>() : "");
    _log(_("💾 正在通过 API 保存存档 {}...", save_name));
    const GameApiAnswer saved = call_within(api, "SaveGame", Json{{"saveName", save_name}},
                                            within(options_.save_timeout, left()), stop);
    if (!saved.succeeded()) {
        _log(_("⚠️ 通过 API 保存失败（{}），改为发送停止信号", saved.failure()));
        return {};
    }
    const GameApiAnswer shutdown =
        call_within(api, "Shutdown", Json::object(), within(options_.api_timeout, left()), stop);
    // A server may go before its answer is out: only a refusal counts against it.
    if (shutdown.transferred && !shutdown.succeeded()) {
        _log(_("⚠️ 通过 API 关闭失败（{}），改为发送停止信号", shutdown.failure()));
        return {};
    }
    return save_name;
}

bool ServerManager::_wait_for_end(const std::shared_ptr<Launch>& launch, std::optional<QDateTime> deadline,
                                  std::chrono::steady_clock::time_point real_deadline, std::stop_token stop,
                                  const std::function<void()>& each_look) {
    // The end shows as the launch settling (its supervisor saw the exit) with nothing of the
    // server left; the grace runs on the manager's clock, the look for leftovers in real time.
    for (;;) {
        if (launch->settled && platform::processes_under(launch->server_dir).empty()) {
            return true;
        }
        if (each_look) {
            each_look();
        }
        if ((deadline && clock_.now() >= *deadline) || std::chrono::steady_clock::now() >= real_deadline) {
            return false;
        }
        std::unique_lock lock(stop_mutex_);
        const bool was_settled = launch->settled;
        launch_settled_.wait_for(lock, stop, std::chrono::milliseconds(100),
                                 [&] { return !was_settled && launch->settled.load(); });
        if (stop.stop_requested()) {
            return false;
        }
    }
}

void ServerManager::_finish_stop(StopOutcome outcome) {
    std::vector<StopDone> waiters;
    {
        std::lock_guard lock(stop_mutex_);
        waiters.swap(stop_waiters_);
        stop_running_ = false;
        stop_wanted_ = false;
    }
    for (const StopDone& done : waiters) {
        try {
            done(outcome);
        } catch (...) {
            // a caller's failure is its own; the stop has ended either way
        }
    }
}

}  // namespace orvane
