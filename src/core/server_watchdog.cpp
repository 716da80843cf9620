#include "core/game_api.h"
#include "core/i18n.h"
#include "core/server_launch.h"
#include "core/server_manager.h"

namespace orvane {

// A hung server (a stuck save, a deadlock) keeps its process and its ports but never answers: it
// is restarted the safe way. A server that is only busy must not be: nothing is expected of it
// until its API has answered once since the launch, nor within the grace after the launch while
// its save loads; a "slow" answer is an answer.
void ServerManager::_watch_health(std::shared_ptr<Launch> launch, std::stop_token stop) {
    const std::stop_callback manager_going(stop, [&] { launch->ended.request_stop(); });
    const std::stop_token wake = launch->ended.get_token();
    bool answered_once = false;
    QDateTime last_answer;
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
        if (health.answered()) {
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
        _request_stop(false, {});
        return;
    }
}

}  // namespace orvane
