/*
 * Runs the whole update cycle on one thread: `_loop` sleeps until the nearest of three due times
 * (check, automatic try, look for mods) or until a caller wakes it. Public calls and bus handlers
 * hand it work by setting a flag under `mutex_` and firing `wake_`; the loop takes the flags and
 * does the slow work itself. A check fills `status_`, and every check is followed by an automatic
 * try, which may wait, or go on to stop, back up, install and restart. Readers get copies of
 * `status_`, and changes are announced on the bus after the lock is released.
 */
#include "core/server_updates.h"

#include <QFileInfo>
#include <condition_variable>

#include "core/game_api.h"
#include "core/i18n.h"
#include "core/server_launch.h"
#include "core/utils.h"

namespace orvane {
namespace {

using Automatic = ServerUpdateStatus::Automatic;

// Once a month at the least often; a larger number counts as the default.
constexpr int kLongestCheckHours = 24 * 30;

// An empty time means "not planned" and loses to a real one; two empty ones stay empty, which the
// loop's sleep takes as nothing due.
std::optional<QDateTime> earliest(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
    if (!a) {
        return b;
    }
    return b && *b < *a ? b : a;
}

}  // namespace

ServerUpdateService::ServerUpdateService(EventBus& bus, const ConfigManager& config, Clock& clock,
                                         ServerManager& server, BackupService& backup,
                                         ServerUpdateOptions options)
    : bus_(bus), config_(config), clock_(clock), server_(server), backup_(backup), options_(options) {
    _reread_installed();  // the installed build shows from the start
    installed_subscription_ = bus_.subscribe(EV::SERVER_INSTALLED, [this](const Payload&) {
        _reread_installed();
        _publish();
    });
    // Only a running server that is not stopping counts as a start; an event without "stopping" is
    // taken as not stopping. The handler just leaves a flag, since polling the query port belongs
    // to the service's thread.
    started_subscription_ = bus_.subscribe(EV::SERVER_STATE, [this](const Payload& p) {
        if (p.get<bool>("running") && !(p.has("stopping") && p.get<bool>("stopping"))) {
            std::lock_guard lock(mutex_);
            server_started_ = true;
            wake_.request_stop();
        }
    });
}

ServerUpdateService::~ServerUpdateService() {
    // The thread has to be joined before anything else goes, because it uses the members and the
    // bus until its last pass.
    stop();
    bus_.unsubscribe(EV::SERVER_INSTALLED, installed_subscription_);
    bus_.unsubscribe(EV::SERVER_STATE, started_subscription_);
}

void ServerUpdateService::start() {
    // A joined thread is no longer joinable, so a second call while running does nothing, but a
    // start after `stop()` works again.
    if (!thread_.joinable()) {
        thread_ = std::jthread([this](std::stop_token stop) { _loop(stop); });
    }
}

void ServerUpdateService::stop() {
    // The stop request also ends a sleep in progress, through the callback in `_sleep_until`. On a
    // thread that was never started it does nothing.
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ServerUpdateService::apply() {
    std::lock_guard lock(mutex_);
    // Flag and wake-up go together under the lock. If the loop is busy instead of asleep, the
    // wake-up hits an old source and is lost, but the flag makes the next `_sleep_until` return at
    // once.
    settings_applied_ = true;
    wake_.request_stop();
}

void ServerUpdateService::check_now(std::function<void()> done) {
    std::lock_guard lock(mutex_);
    check_asked_ = true;
    if (done) {
        // Requests that come in before the loop takes the flag share one check, and each of their
        // callbacks is called after it.
        check_waiters_.push_back(std::move(done));
    }
    wake_.request_stop();
}

void ServerUpdateService::allow_modded_update() {
    std::lock_guard lock(mutex_);
    if (status_.newest) {
        // The approval names one build, not updates in general: approve 101, and 102 has to be
        // approved anew. With no newest build known, an earlier approval stays as it was, yet a
        // try is still asked for.
        approved_build_ = *status_.newest;
    }
    go_ahead_asked_ = true;
    wake_.request_stop();
}

ServerUpdateStatus ServerUpdateService::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool ServerUpdateService::_sleep_until(const std::optional<QDateTime>& when, std::stop_token stop) {
    // A stop source cannot be reset once requested, so each sleep gets a fresh one.
    std::stop_source wake;
    {
        std::lock_guard lock(mutex_);
        // The flags are tested under the same lock that installs `wake_`. A request therefore
        // either is seen here or finds the new source to fire; without that, one arriving in
        // between would be slept through.
        if (check_asked_ || settings_applied_ || go_ahead_asked_ || server_started_) {
            return !stop.stop_requested();
        }
        wake_ = wake;
    }
    // If the service was stopped already, this callback runs right here in its constructor, and
    // the sleep below starts with its token requested.
    const std::stop_callback forward(stop, [&wake] { wake.request_stop(); });
    // Nothing due: asleep until something wakes it (a year is as good as for ever here).
    clock_.sleep_until(when ? *when : clock_.now().addDays(365), wake.get_token());
    return !stop.stop_requested();
}

void ServerUpdateService::_loop(std::stop_token stop) {
    // Read again on every pass, so a saved change needs no restart of the thread.
    const auto check_hours = [this] {
        return int(bounded_setting(config_, "server_update_check_hours", 6, 0, kLongestCheckHours));
    };
    std::optional<QDateTime> next_check;
    if (check_hours() > 0) {
        next_check = clock_.now().addMSecs(options_.first_check_delay.count());
    }
    std::optional<QDateTime> next_try;
    std::optional<QDateTime> next_mods_look;
    while (_sleep_until(earliest(earliest(next_check, next_try), next_mods_look), stop)) {
        bool asked = false;
        bool applied = false;
        bool go_ahead = false;
        bool started = false;
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(mutex_);
            // Flags and waiters are taken in one locked step. A request made during the check
            // below sets them afresh and gets a pass of its own, and the callbacks later run
            // without the lock, so they may call back into the service.
            asked = std::exchange(check_asked_, false);
            applied = std::exchange(settings_applied_, false);
            go_ahead = std::exchange(go_ahead_asked_, false);
            started = std::exchange(server_started_, false);
            waiters.swap(check_waiters_);
        }
        const QDateTime now = clock_.now();
        const int hours = check_hours();
        if (applied) {
            // A new interval counts from the last check; the first one still comes at its time.
            const std::optional<QDateTime> last = status().checked_at;
            // Last check at 10:00, interval cut from 24 to 6 hours and saved at 18:00: the next
            // check falls on 16:00, already past, so it runs in this very pass. With no check made
            // yet, the planned first one is kept, or one is due now if checks had been off.
            next_check = hours == 0 ? std::nullopt
                         : last     ? std::optional(last->addSecs(qint64(hours) * 3600))
                                    : std::optional(next_check.value_or(now));
            next_try = now;  // the automatic update may just have been turned on or off
        }
        if (asked || (next_check && now >= *next_check)) {
            _check(stop, asked);
            // Counted from the start of the pass, not from the end of the check. A check asked for
            // by hand also moves the interval on, and with 0 hours none is planned after it.
            next_check = hours > 0 ? std::optional(now.addSecs(qint64(hours) * 3600)) : std::nullopt;
            next_try = now;
        }
        for (const std::function<void()>& done : waiters) {
            done();
        }
        if (go_ahead) {
            next_try = now;
        }
        if (started) {
            next_mods_look = now.addMSecs(options_.mods_look.count());  // its query port is not up yet
        } else if (next_mods_look && clock_.now() >= *next_mods_look) {
            _look_for_mods();
            // The look repeats itself only while the server runs; after that, the next start event
            // plans it again.
            next_mods_look = server_.is_running()
                                 ? std::optional(clock_.now().addMSecs(options_.mods_look.count()))
                                 : std::nullopt;
        }
        // A check cut short by the stop ends up here too, and must not lead on to an update.
        if (stop.stop_requested()) {
            return;
        }
        // The clock is read anew because the check and the callbacks may have taken long.
        if (next_try && clock_.now() >= *next_try) {
            const Outcome outcome = _try_automatic_update(stop);
            // Only a wait for players plans another try by itself. After any other outcome, a
            // failed update included, the next try comes from a check, saved settings or the
            // user's go-ahead.
            next_try = outcome == Outcome::wait_for_players
                           ? std::optional(clock_.now().addMSecs(options_.players_recheck.count()))
                           : std::nullopt;
        }
    }
}

void ServerUpdateService::_check(std::stop_token stop, bool asked) {
    const std::string root = _setting_text("install_path");
    _reread_installed();
    if (!status().installed) {
        if (asked) {
            _log(_("ℹ️ 未找到已安装的服务器，无法检查服务器更新"));
        }
        _publish();
        return;
    }
    // Both early exits leave `checked_at` alone, so a changed interval never counts from a check
    // that asked for no build.
    if (!QFileInfo::exists(QString::fromStdString(get_paths(root).steamcmd_exe))) {
        {
            std::lock_guard lock(mutex_);
            status_.check_error = "未找到 SteamCMD";
        }
        if (asked) {
            _log(_("⚠️ 检查服务器更新失败: {}", _("未找到 SteamCMD")));
        }
        _publish();
        return;
    }
    std::string branch = _setting_text("branch");
    if (branch.empty()) {
        branch = "public";
    }
    {
        std::lock_guard lock(mutex_);
        // Published before the query, so that listeners can show the check while this thread is
        // held up in it.
        status_.checking = true;
    }
    _publish();
    _look_for_mods();
    const ServerManager::OfferedBuild offered = server_.query_offered_build(root, branch, stop);
    if (stop.stop_requested()) {
        return;
    }
    // The query takes time and an install may have ended meanwhile; the comparison below needs the
    // build that is there now.
    _reread_installed();
    bool announce = false;
    ServerUpdateStatus now;
    {
        std::lock_guard lock(mutex_);
        status_.checking = false;
        status_.checked_at = clock_.now();
        status_.check_error = offered.error;
        // A failed query for the same branch keeps the known build. After a change of branch it
        // clears it, since a build of the old branch would pass for an update on the new one.
        if (offered.build_id || status_.branch != branch) {
            status_.newest = offered.build_id;  // a failed check keeps what the last one found
        }
        status_.branch = branch;
        // Each build is announced once in a row: with 100 installed, 101 is told of at the first
        // check that finds it and not at the following ones, until another build is found.
        if (status_.update_available() && announced_build_ != *status_.newest) {
            announced_build_ = *status_.newest;
            announce = true;
        }
        now = status_;
    }
    if (!offered.build_id) {
        _log(_("⚠️ 检查服务器更新失败: {}", _(offered.error)));
    } else if (announce) {
        // `announce` implies `update_available()`, so both optionals in the copy hold a value
        // here.
        _log(_("🆕 服务器有更新：已安装 build {}，最新 build {}（{}）", now.installed->build_id, *now.newest,
               branch));
        bus_.emit(EV::SERVER_UPDATE_AVAILABLE,
                  {{"installed", now.installed->build_id}, {"newest", *now.newest}, {"branch", branch}});
    } else if (asked && !now.update_available()) {
        _log(_("✅ 服务器已是最新版本（build {}，{}）", now.installed->build_id, branch));
    }
    _publish();
}

ServerUpdateService::Outcome ServerUpdateService::_try_automatic_update(std::stop_token stop) {
    // The update may have been installed by hand since the last check, in which case nothing is
    // left to do.
    _reread_installed();
    const ServerUpdateStatus now = status();
    if (!is_truthy(config_.get("server_auto_update", false)) || !now.update_available()) {
        _set_automatic(Automatic::idle);
        return Outcome::nothing_to_do;
    }
    if (server_.installing()) {
        return Outcome::wait_for_players;  // an install by hand is under way: it may be this update
    }
    // A server with a restart pending counts as running, so that it is stopped before the install
    // and started again after it.
    const bool running = server_.is_running() || server_.pending_restart();
    _look_for_mods();
    // Asked for again, as `_look_for_mods` may have changed the flag since the copy in `now` was
    // taken.
    const bool modded = status().modded;
    std::string approved;
    {
        std::lock_guard lock(mutex_);
        approved = approved_build_;
    }
    if (modded && approved != *now.newest) {
        // `exchange` stores the new wait and returns the old one, so the line is logged only when
        // the reason or the build changes. `waited_for_` needs no lock, being used on the
        // service's thread alone.
        if (std::exchange(waited_for_, "mods " + *now.newest) != "mods " + *now.newest) {
            _log(
                _("🧩 "
                  "服务器装有模组：新版本的游戏可能使模组失效，自动更新等你在「运行概览」中确认"));
        }
        _set_automatic(Automatic::waiting_for_go_ahead);
        return Outcome::wait_for_go_ahead;
    }
    if (running) {
        const int players = _players_online(stop);
        if (players > 0) {
            const QDateTime next = clock_.now().addMSecs(options_.players_recheck.count());
            // Three players still on at the next look log nothing; three becoming two is a new
            // text and logs again.
            if (std::exchange(waited_for_, "players " + std::to_string(players)) !=
                "players " + std::to_string(players)) {
                _log(_(
                    "⏳ 有 {} 名玩家在线：服务器更新等他们离开，每 {} 分钟看一次", players,
                    std::max<long long>(
                        1,
                        std::chrono::duration_cast<std::chrono::minutes>(options_.players_recheck).count())));
            }
            _set_automatic(Automatic::waiting_for_players, players, next);
            return Outcome::wait_for_players;
        }
    }
    // Forgotten once the way is free, so that the same wait before a later update is logged again.
    waited_for_.clear();
    if (modded) {
        _log(_("🧩 服务器装有模组：已确认更新，新版本的游戏可能使模组失效"));
    }
    _update(*now.installed, *now.newest, running, stop);
    return Outcome::finished;
}

void ServerUpdateService::_update(const ServerBuild& installed, const std::string& newest, bool was_running,
                                  std::stop_token stop) {
    // `installed` and `newest` belong to the caller's copy of the status, so the rereading below
    // does not change the build named as the old one.
    _set_automatic(Automatic::updating);
    const std::string root = _setting_text("install_path");
    const std::string branch = status().branch;
    _log(_("⬆️ 自动更新服务器：build {} → {}（{}）", installed.build_id, newest, branch));
    if (was_running) {
        _log(_("⏹ 自动更新：先安全停止服务器"));
        if (!server_.stop_and_wait(stop)) {
            return;  // the program is ending
        }
    }
    // After the stop, so that the backup holds the save the stop has just made.
    _log(_("💾 自动更新：备份存档"));
    // Shared with the install's callback, which keeps it alive: when the service stops, this
    // function returns without waiting, and the callback may still write its result later.
    struct Installed {
        std::mutex mutex;
        std::condition_variable_any done;
        std::optional<std::pair<bool, std::string>> result;
    };
    const auto install = std::make_shared<Installed>();
    bool backed_up = backup_.perform_backup(stop);
    if (stop.stop_requested()) {
        return;
    }
    // Without a backup nothing is installed, but a server stopped above is still started again
    // below.
    if (backed_up) {
        const ToolRun run = server_.install_or_update(
            root, branch,
            [install](bool ok, const std::string& message) {
                {
                    std::lock_guard lock(install->mutex);
                    install->result = {ok, message};
                }
                install->done.notify_all();
            },
            _setting_text("server_beta_password"));
        // Somebody started the server between the stop and the install. It is up already, so this
        // returns before both the wait and the restart.
        if (run == ToolRun::server_running) {
            _log(_("ℹ️ 服务器已被再次启动：自动更新推迟到下次检查"));
            _set_automatic(Automatic::idle);
            return;
        }
        std::unique_lock lock(install->mutex);
        // Returns false only when the stop came before a result.
        if (!install->done.wait(lock, stop, [&] { return install->result.has_value(); })) {
            return;
        }
    }

    _reread_installed();
    const std::optional<ServerBuild> after = status().installed;
    // The order matters: `result` is empty when the backup failed and no install ran, and `&&`
    // keeps it from being read then.
    const bool ok = backed_up && install->result->first;
    std::string message;
    if (!backed_up) {
        message = _("❌ 更新前的备份失败，本次没有更新服务器");
    } else if (ok) {
        message =
            _("✅ 服务器已自动更新：build {} → {}", installed.build_id, after ? after->build_id : newest);
    } else {
        message = _("❌ 服务器更新失败（{}）", _(install->result->second));
    }
    // Done after success and failure alike, so a failed update does not leave the players without
    // a server. Outcome and restart are joined into one message for the log and the event.
    if (was_running) {
        const ServerStartArgs args = stored_start_args(config_);
        const auto [started, error] = server_.start(args.install_path, args.game_port, args.beacon_port,
                                                    args.max_players, args.custom_params);
        if (ok) {
            message += started ? _("，服务器已重新启动") : _("，但服务器未能启动: {}", _(error));
        } else {
            message += started ? _("：已重新启动旧版本 build {}", installed.build_id)
                               : _("：旧版本 build {} 也未能启动: {}", installed.build_id, _(error));
        }
    } else if (!ok) {
        message += _("：旧版本 build {} 保持不变", installed.build_id);
    }
    _log(message);
    bus_.emit(EV::SERVER_UPDATED, {{"ok", ok}, {"message", message}});
    _set_automatic(Automatic::idle);
}

int ServerUpdateService::_players_online(std::stop_token stop) const {
    const Json settings = config_.snapshot();
    const int port = int(bounded_setting(config_, "game_port", 7777, 1, 65535));
    const GameApiAnswer answer =
        call_game_api(local_game_api(settings, port), "QueryServerState", Json::object(),
                      options_.api_timeout, stop, options_.api_timeout);
    if (answer.answered()) {
        const Json state = answer.data().value("serverGameState", Json::object());
        const Json count = state.is_object() ? state.value("numConnectedPlayers", Json()) : Json();
        // A missing, negative or non-integer count is no answer and falls through to the log's
        // count; a huge one is capped at 9999 before it is narrowed to int.
        if (count.is_number_integer() && count.get<long long>() >= 0) {
            return int(std::min<long long>(count.get<long long>(), 9999));
        }
    }
    return server_.player_count();  // no answer (no token, or loading): the players its log named
}

void ServerUpdateService::_look_for_mods() {
    if (!server_.is_running()) {
        return;
    }
    const int port = int(bounded_setting(config_, "game_port", 7777, 1, 65535));
    const std::optional<ServerQueryAnswer> answer = query_.poll("127.0.0.1", port, options_.query_wait);
    if (!answer) {
        return;  // loading, an older build, or not up yet: what it said last still holds
    }
    {
        std::lock_guard lock(mutex_);
        // Only a change is stored and published, so the log line below appears when mods are first
        // seen, not at every look.
        if (status_.modded == answer->modded()) {
            return;
        }
        status_.modded = answer->modded();
    }
    if (answer->modded()) {
        _log(
            _("🧩 "
              "服务器装有模组：新版本的游戏可能使模组失效，服务器更新前会先提醒"));
    }
    _publish();
}

void ServerUpdateService::_set_automatic(Automatic state, int players, std::optional<QDateTime> next_look) {
    {
        std::lock_guard lock(mutex_);
        // Publishes only on a change. The defaults for `players` and `next_look` clear what an
        // earlier wait had left there.
        if (status_.automatic == state && status_.players_online == players &&
            status_.next_look == next_look) {
            return;
        }
        status_.automatic = state;
        status_.players_online = players;
        status_.next_look = next_look;
    }
    _publish();
}

void ServerUpdateService::_reread_installed() {
    // The build is read before the lock is taken, so `status()` is not held up by the disk.
    std::optional<ServerBuild> installed = read_installed_build(_server_dir());
    std::lock_guard lock(mutex_);
    status_.installed = std::move(installed);
}

void ServerUpdateService::_publish() const {
    // Must be called without `mutex_`: the event carries no data, and a handler that calls
    // `status()` from within it would lock the same non-recursive mutex.
    bus_.emit(EV::SERVER_UPDATE_STATE);
}

void ServerUpdateService::_log(const std::string& message) const {
    bus_.emit(EV::LOG, {{"message", message}});
}

std::string ServerUpdateService::_server_dir() const {
    return get_paths(_setting_text("install_path")).server_dir;
}

std::string ServerUpdateService::_setting_text(const char* key) const {
    return setting_text(config_, key);
}

}  // namespace orvane
