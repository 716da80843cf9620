/*
 * Turns an update status into the dashboard's texts and keeps no state of its own. The installed
 * build gets its text in each case, while the offer and the mods warning are filled independently
 * of each other.
 */
#include "ui/server_update_model.h"

#include "core/i18n.h"
#include "ui/qt_text.h"

namespace orvane {
namespace {

using Automatic = ServerUpdateStatus::Automatic;

QString next_step(const ServerUpdateStatus& status, bool automatic_on) {
    switch (status.automatic) {
        case Automatic::updating:
            return _q("⏳ 正在自动更新服务器，进度见实时日志…");
        case Automatic::waiting_for_go_ahead:
            return _q("服务器装有模组：确认后将在无人在线时自动更新");
        case Automatic::waiting_for_players:
            // With no next look planned, the time reads "--:--".
            return _q(
                "有 {} 名玩家在线：他们离开后自动更新（{} 再看一次）", status.players_online,
                status.next_look ? status.next_look->toString("HH:mm").toStdString() : std::string("--:--"));
        // Idle leaves the switch, and the setting alone then decides the text.
        case Automatic::idle:
            break;
    }
    return automatic_on ? _q("将在无人在线时自动更新")
                        : _q("点击「📦 安装/更新服务器」即可更新；在「服务器配置」中可开启无人在线时自动更新");
}

}  // namespace

ServerUpdateView server_update_view(const ServerUpdateStatus& status, bool automatic_on) {
    ServerUpdateView view;
    if (status.installed) {
        view.version = _q("build {}（{}）", status.installed->build_id, status.installed->branch);
        if (status.checking) {
            view.version += _q(" · 检查中…");
        }
    } else {
        view.version = _q("未安装");
    }
    if (status.update_available()) {
        view.title = _q("🆕 服务器有更新");
        // Relies on update_available() being true only when both the installed and the newest
        // build are known.
        view.detail = _q("已安装 build {} → 最新 build {}（{}）", status.installed->build_id, *status.newest,
                         status.branch) +
                      "\n" + next_step(status, automatic_on);
        view.go_ahead = status.automatic == Automatic::waiting_for_go_ahead;
    }
    if (status.modded) {
        view.mods = _q("🧩 此服务器装有模组：新版本的游戏可能使模组失效");
    }
    // Either text is enough: a modded server without an update still shows the card.
    view.shown = !view.title.isEmpty() || !view.mods.isEmpty();
    return view;
}

}  // namespace orvane
