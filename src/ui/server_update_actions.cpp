/*
 * Connects the update service and the port check to the window: button presses go in, and texts
 * for the pages come out. Slow work is handed to the service or the busy actions, and its end
 * arrives in a callback. Pages are asked for through the context at the moment of showing, since
 * they can be absent or rebuilt in between.
 */
#include "ui/server_update_actions.h"

#include <QStringList>

#include "core/port_check.h"
#include "core/setting_numbers.h"
#include "ui/busy_actions.h"
#include "ui/callback_guard.h"
#include "ui/dialogs/dialogs.h"
#include "ui/qt_text.h"
#include "ui/server_update_model.h"
#include "ui/settings_model.h"
#include "ui/views/config_page.h"
#include "ui/views/dashboard_page.h"

namespace orvane {

void ServerUpdateActions::show_status() {
    if (DashboardPage* page = c_.dashboard()) {
        page->show_server_update(
            server_update_view(c_.updates.status(), is_truthy(c_.config.get("server_auto_update", false))));
    }
}

void ServerUpdateActions::check_now() {
    // Without a finish function from the busy actions the service is not asked at all.
    const std::optional<BusyActions::Finish> finish = c_.busy.begin({"server_update_check"});
    if (!finish) {
        return;
    }
    // The finish function is captured by value, so the callback does not depend on this call's
    // locals.
    c_.updates.check_now([finish = *finish] { finish([] {}); });
}

void ServerUpdateActions::allow_modded_update() {
    if (!c_.dialogs.ask_yes_no_warning(
            c_.window, _q("🧩 服务器装有模组"),
            _q("新版本的游戏可能使模组失效，更新后模组可能要等作者更新才能再用。\n\n"
               "允许在无人在线时自动更新服务器吗？"))) {
        return;
    }
    c_.updates.allow_modded_update();
}

bool ServerUpdateActions::confirm_update_despite_mods() {
    if (!c_.updates.status().modded) {
        return true;
    }
    return c_.dialogs.ask_yes_no_warning(
        c_.window, _q("🧩 服务器装有模组"),
        _q("新版本的游戏可能使模组失效，更新后模组可能要等作者更新才能再用。\n\n"
           "仍要安装/更新服务器吗？"));
}

void ServerUpdateActions::check_ports() {
    int game_port = 0;
    int reliable_port = 0;
    // Both fields are read before the work starts: the task carries plain numbers, and a wrong
    // field ends in a box.
    try {
        game_port = c_.model.whole_number("game_port", LOWEST_PORT, HIGHEST_PORT);
        reliable_port = c_.model.whole_number("beacon_port", LOWEST_PORT, HIGHEST_PORT);
    } catch (const std::exception& error) {
        c_.dialogs.error(c_.window, _q("格式错误"), qs(error.what()));
        return;
    }
    c_.busy.run({"port_check"},
                [this, game_port, reliable_port](std::stop_token stop) -> std::function<void()> {
                    const ReachabilityReport report = check_server_reachable(game_port, reliable_port, stop);
                    QStringList lines;
                    for (const std::string& line : report.lines) {
                        lines << qs(line);
                    }
                    // Text and result are captured by value, because the report is gone once this
                    // function runs.
                    return [this, text = lines.join('\n'), ok = report.all_answered] {
                        if (ConfigPage* page = c_.config_page()) {
                            page->show_port_check(text, ok);
                        }
                    };
                });
}

}  // namespace orvane
