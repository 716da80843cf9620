#include "core/game_api.h"
#include "core/i18n.h"
#include "core/server_launch.h"
#include "core/server_manager.h"
#include "core/server_query.h"

namespace orvane {

// A hung server (a stuck save, a deadlock) keeps its process and its ports but never answers: it
// is restarted the safe way. A server that is only busy must not be: nothing is expected of it
// until its API has answered once since the launch, nor within the grace after the launch while
// its save loads; a "slow" answer is an answer. Its query port says when it loads (at the start,
// or a save loaded later), when its HTTPS API is down by design: that counts as an answer too.
void ServerManager::_watch_health(std::shared_ptr<Launch> launch, std::stop_token stop) {
    const std::stop_callback manager_going(stop, [&] { launch->ended.request_stop(); });
    const std::stop_token wake = launch->ended.get_token();
    bool answered_once = false;
    bool loading_told = false;
    QDateTime last_answer;
    ServerQueryClient query;
    while (clock_.sleep_for(std::chrono::seconds(WATCHDOG_INTERVAL_SECONDS), wake)) {
        if (launch->exited || launch->stopped || stopping()) {
            continue;  // its end is someone else's to handle; the wake ends this loop
        }
        const int minutes = bounded_setting(config_, "watchdog_minutes", 5, 0, 24 * 60);
        if (minutes == 0) {
            continue;
        }
        GameApiEndpoint api = local_game_api(config_.snapshot(), launch->game_port);
        api.token.clear();  // HealthCheck needs none: the token is not sent where it is not needed
        const GameApiAnswer health = call_game_api(api, "HealthCheck", Json{{"clientCustomData", ""}},
                                                   options_.api_timeout, wake, options_.api_timeout);
        const QDateTime now = clock_.now();
        if (!health.answered()) {
            const auto state = query.poll(api.host, api.port, std::chrono::milliseconds(700));
            if (state && state->state == ServerQueryState::loading) {
                if (!loading_told) {
                    _log(_("⏳ 服务器正在加载存档，看门狗等待加载完成"));
                    loading_told = true;
                }
                last_answer = now;
                continue;
            }
        }
        if (health.answered()) {
            loading_told = false;
            if (!answered_once) {
                _log(_("🐕 看门狗已开始监视：服务器 API 已应答，{} 分钟无应答将安全重启", minutes));
            }
            answered_once = true;
            last_answer = now;
            continue;
        }
        if (!answered_once || launch->began.secsTo(now) < WATCHDOG_START_GRACE_SECONDS ||
            last_answer.secsTo(now) < qint64(minutes) * 60 || launch->exited || launch->stopped) {
            continue;
        }
        _log(
            _("⚠️ 服务器已 {} "
              "分钟无应答（HealthCheck），判定为卡死：正在安全重启...",
              minutes));
        launch->watchdog_ended = true;
        bus_.emit(EV::HANG_RESTART, {{"minutes", minutes}});
        _request_stop(false, {});
        return;
    }
}

}  // namespace orvane
