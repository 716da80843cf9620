// The window's live values: the dashboard from the monitor, the header from the server's state,
// and the choice of the watched server.
#include <QComboBox>
#include <QTimer>

#include "core/i18n.h"
#include "core/player_roster.h"
#include "core/setting_numbers.h"
#include "ui/app.h"
#include "ui/callback_guard.h"
#include "ui/dialogs/monitored_servers_dialog.h"
#include "ui/qt_text.h"
#include "ui/theme.h"
#include "ui/views/dashboard_page.h"
#include "ui/views/header_bar.h"
#include "ui/views/perf_chart.h"

namespace orvane {
namespace {

constexpr int kChartPeriodMs = 2000;

}  // namespace

void App::set_running_ui() {
    if (header_) {
        header_->show_running(true);
    }
}

void App::set_stopped_ui() {
    if (header_) {
        header_->show_running(false);
    }
}

void App::set_stopping_ui() {
    if (header_) {
        header_->show_running(true, true);
    }
}

int App::max_players() const {
    return _max_players(monitor.max_players());
}

int App::_max_players(int detected) const {
    if (detected != 0) {
        return detected;
    }
    // Stored as typed: -1 or 2^64-1 is no number of players to show.
    return int(number_in_range(config.get("max_players", 4), 1, MOST_PLAYERS).value_or(4));
}

void App::safe_update_status() {
    try {
        if (!dashboard_) {
            return;
        }
        const MonitorReading pass = monitor.reading();
        StatusReading reading{
            pass.api,       pass.state,     pass.player_count, _max_players(pass.max_players),
            pass.save_name, pass.cpu_usage, pass.memory_usage};
        reading.server_name = pass.server_name;
        reading.query_state = pass.query_state;
        // The API counts the local server's players but never names them; its log does.
        if (watching_local_server()) {
            const std::optional<int> api_count =
                pass.api == ApiState::answering ? std::optional(pass.player_count) : std::nullopt;
            const PlayersShown shown =
                players_to_show(server.player_names(), server.player_count(), api_count);
            reading.player_count = shown.count;
            reading.player_names = shown.names;
        }
        dashboard_->show(reading);
        // The chart follows the passes too, every two seconds at most and only where it is seen:
        // no timer of its own keeps an idle window awake.
        if (!last_chart_draw_.isValid() || last_chart_draw_.elapsed() >= kChartPeriodMs) {
            draw_perf_chart();
        }
        dashboard_->show_next_backup(backup.next_backup_time());
        calculate_next_restart_info();
    } catch (...) {
        // the next tick refreshes again
    }
}

bool App::watching_local_server() const {
    const Json settings = config.snapshot();
    const ActiveServer watched = get_active_server(settings);
    const Json game_port = settings.value("game_port", Json(7777));
    const bool local_host =
        watched.host == "127.0.0.1" || watched.host == "localhost" || watched.host == "::1";
    return local_host && game_port.is_number_integer() && watched.port == game_port.get<int>();
}

void App::calculate_next_restart_info() {
    const NextStartView next = next_start_view(config.snapshot(), clock.now());
    next_scheduled_restart_time = next.time;
    if (dashboard_) {
        dashboard_->show_next_start(next, engine);
    }
}

void App::update_schedule_status_label() {
    if (dashboard_) {
        dashboard_->show_schedule_state(is_truthy(config.get("schedule_enabled", false)), engine);
    }
}

void App::draw_perf_chart() {
    try {
        PerfChart* chart = dashboard_ ? dashboard_->chart() : nullptr;
        if (!chart || chart->width() < PERF_CHART_MIN_SIDE || chart->height() < PERF_CHART_MIN_SIDE) {
            return;  // nothing to draw on, or too small: the previous drawing stays
        }
        last_chart_draw_.start();
        if (!chart->isVisible()) {
            return;  // another page, or the window in the tray: drawn when it shows again
        }
        chart->set_series(monitor.cpu_history(), monitor.mem_history());
    } catch (...) {
        // the next run draws again
    }
}

void App::perf_chart_loop() {
    draw_perf_chart();  // then with every status refresh, as long as the chart is on show
}

void App::on_server_select(const QString& name) {
    const Json servers = config.get("monitored_servers", Json::array());
    const Json stored = config.get("active_server", 0);
    if (!servers.is_array()) {
        return;
    }
    const long long active = stored.is_number_integer() ? stored.get<long long>() : -1;
    // Names may repeat: the selector knows which of them was picked, a caller without it does not.
    std::optional<size_t> chosen;
    QComboBox* select = dashboard_ ? dashboard_->server_select() : nullptr;
    if (select && select->currentText() == name && select->currentIndex() >= 0 &&
        size_t(select->currentIndex()) < servers.size()) {
        chosen = size_t(select->currentIndex());
    } else {
        const QStringList names = monitored_server_names(servers);
        for (qsizetype index = 0; index < names.size() && !chosen; ++index) {
            if (names[index] == name && index != active) {
                chosen = size_t(index);
            }
        }
    }
    // Choosing the watched entry again is no switch.
    if (chosen && static_cast<long long>(*chosen) != active) {
        select_monitored_index(int(*chosen));
    }
}

bool App::select_monitored_index(int index) {
    const Json servers = config.get("monitored_servers", Json::array());
    if (!servers.is_array() || index < 0 || size_t(index) >= servers.size()) {
        return false;
    }
    config.set("active_server", index);
    save_config();
    // The chart and the tiles must not mix two servers.
    monitor.clear_for_new_server();
    log_message(_("🔄 已切换监控服务器: {}", monitored_server_names(servers)[index].toStdString()));
    refresh_monitor_card();
    safe_update_status();
    return true;
}

void App::refresh_monitor_card() {
    try {
        if (dashboard_) {
            dashboard_->show_monitored_servers(config.snapshot());
        }
    } catch (...) {
        // the card keeps what it showed
    }
}

void App::manage_monitored_servers() {
    server_dialog::manage(
        this,
        {.config = config,
         .dialogs = *dialogs,
         .log = [this](const std::string& line) { log_message(line); },
         .watched_changed = [this] { monitor.clear_for_new_server(); },
         .closed = [this] { refresh_monitor_card(); },
         .get_token =
             [this](const GameApiEndpoint& target, QWidget* from, std::function<void(const QString&)> done) {
                 admin_actions_.get_token_for(target, from, [this, done](const QString& token) {
                     done(token);
                     monitor.poke();
                 });
             }});
}

}  // namespace orvane
