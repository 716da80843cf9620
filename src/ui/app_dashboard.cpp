// The dashboard's live values: tiles, players, automation status, the chart, and the manual backup.
#include <QAbstractButton>
#include <QLabel>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTimer>

#include "core/i18n.h"
#include "core/setting_numbers.h"
#include "ui/app.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/views/perf_chart.h"

namespace orvane {
namespace {

// Milliseconds between two runs of perf_chart_loop.
constexpr int kChartPeriodMs = 2000;
constexpr int kDaysAhead = 7;  // today and a week on, so today's passed start is found again

QString percent_text(double value) {
    return QString::asprintf("%.1f%%", value);
}

// Gives the text under `key`. A non-object, a missing key and a value of another type all give an
// empty string, so callers treat malformed data like absent data.
std::string text_member(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) {
        return {};
    }
    return object[key].get<std::string>();
}

// Same tolerance as text_member, with 0 as the answer for absent. Callers therefore cannot tell a
// reported 0 from a missing number.
double number_member(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_number()) {
        return 0;
    }
    return object[key].get<double>();
}

// The scheduler's reading of a start time ("H:MM" or "HH:MM"), so that the dashboard never
// announces a start that the scheduler skips.
std::optional<QTime> time_of_day(const Json& value) {
    // Static, so the pattern is compiled once, not for each day examined. It accepts "7:05" and
    // "23:59" but not "24:00" or "7:5"; the toInt calls below can therefore rely on valid digits.
    static const QRegularExpression pattern(QStringLiteral("^([01]?[0-9]|2[0-3]):([0-5][0-9])$"));
    const QRegularExpressionMatch parts =
        pattern.match(value.is_string() ? qs(value.get<std::string>()) : QString());
    if (!parts.hasMatch()) {
        return std::nullopt;
    }
    return QTime(parts.captured(1).toInt(), parts.captured(2).toInt());
}

// A day the settings do not list, or list without a flag, runs as the scheduler runs it.
Json day_entry(const Json& days, const char* key) {
    // An entry that is present but not an object counts as unlisted too, and gets the default
    // below.
    if (days.is_object() && days.contains(key) && days[key].is_object()) {
        return days[key];
    }
    return Json{{"enabled", true}, {"start", "17:00"}};
}

void show_value(QLabel* label, const QString& text, const ColorPair& color) {
    label->setText(text);
    set_look(label, {.text = color, .font_px = 13, .bold = true});
}

}  // namespace

// Turns one reading into text per tile key, with no access to widgets. A tile given no colour,
// such as cpu or players, tells safe_update_status to leave that label's look alone.
std::map<std::string, App::TileValue> App::status_tile_values(const StatusReading& reading) {
    const ThemeEngine& look = theme();
    const Json& state = reading.state;
    // The API decides, not the process: a server that refuses the token is shown as stopped.
    const bool answering = state.is_object() && !state.empty();
    std::map<std::string, TileValue> tiles;
    tiles["cpu"] = {percent_text(reading.cpu_usage)};
    tiles["mem"] = {percent_text(reading.memory_usage)};
    tiles["port"] =
        answering ? TileValue{_q("开启"), look.semantic_color("success")} : TileValue{_q("关闭"), UI_TEXT2};
    tiles["server"] = answering ? TileValue{_q("运行中"), look.semantic_color("success")}
                                : TileValue{_q("已停止"), look.semantic_color("danger")};
    tiles["players"] = {QStringLiteral("%1 / %2").arg(reading.player_count).arg(reading.max_players)};

    const std::string phase = text_member(state, "gamePhase");
    tiles["phase"] = {phase.empty() ? QStringLiteral("--") : qs(Monitor::format_game_phase(phase))};
    tiles["savename"] = {reading.save_name.empty() ? QStringLiteral("--") : qs(reading.save_name)};
    tiles["duration"] = {qs(Monitor::format_duration(number_member(state, "totalGameDuration")))};
    const std::string schematic = text_member(state, "activeSchematic");
    tiles["milestone"] = {schematic.empty() ? QStringLiteral("--")
                                            : qs(Monitor::format_schematic(schematic))};
    // The fraction is cut off before the test, so both a missing tier and one below 1 show as
    // "--".
    const long long tier = static_cast<long long>(number_member(state, "techTier"));
    tiles["techtier"] = {tier != 0 ? QStringLiteral("T%1").arg(tier) : QStringLiteral("--")};
    return tiles;
}

// Prefers names, falls back to the bare count, and only then says that nobody is online or that
// there is no data. An empty state object counts as no data.
QString App::player_list_text(const Json& state, int player_count) {
    const QString indent = QStringLiteral("  ");
    const Json players = state.is_object() ? state.value("connectedPlayers", Json()) : Json();
    const QString unnamed = indent + _q("{} 名玩家在线（API未返回名称）", player_count);
    if (players.is_array() && !players.empty()) {
        QStringList lines;
        for (const Json& player : players) {
            std::string name = text_member(player, "name");
            if (name.empty()) {
                name = text_member(player, "playerName");
            }
            if (!name.empty()) {
                // Numbering follows the lines written, not the position in the array, so nameless
                // players leave no gap: "A", "", "B" gives "1. A" and "2. B".
                lines << QStringLiteral("%1%2. %3").arg(indent).arg(lines.size() + 1).arg(qs(name));
            }
        }
        return lines.isEmpty() ? unnamed : lines.join('\n');
    }
    if (player_count > 0) {
        return unnamed;
    }
    return indent + (state.is_object() && !state.empty() ? _q("暂无在线玩家") : _q("暂无数据"));
}

// Finds the earliest enabled start strictly after `now`, or nothing. It does not look at
// `schedule_enabled`; calculate_next_restart_info tests that first.
std::optional<QDateTime> App::next_scheduled_start(const Json& settings, const QDateTime& now) {
    const bool unified = is_truthy(settings.value("use_unified_schedule", Json(true)));
    const Json unified_start = settings.value("unified_start_time", Json("17:00"));
    const Json days = settings.value("custom_schedule_days", Json::object());
    std::optional<QDateTime> earliest;
    // The range includes offset 7. With only Wednesday enabled at 17:00 and now being Wednesday
    // 18:00, offset 0 gives a start already passed and offset 7 gives the next one.
    for (int offset = 0; offset <= kDaysAhead; ++offset) {
        const QDate date = now.date().addDays(offset);
        // Qt numbers the days 1 (Monday) to 7 (Sunday), hence the minus one for the array index.
        const Json entry = day_entry(days, WEEK_DAYS[size_t(date.dayOfWeek() - 1)]);
        // The day's flag counts in unified mode as well: the unified setting replaces only the
        // time, not the choice of days.
        if (!is_truthy(entry.value("enabled", Json(true)))) {
            continue;
        }
        const std::optional<QTime> start =
            time_of_day(unified ? unified_start : entry.value("start", Json("17:00")));
        if (!start) {
            continue;
        }
        const QDateTime candidate(date, *start);
        // A start equal to `now` counts as passed, which keeps the countdown from being computed
        // for a moment already reached.
        if (candidate > now && (!earliest || candidate < *earliest)) {
            earliest = candidate;
        }
    }
    return earliest;
}

// Days appear only from 25 full hours on: 86400 seconds give "24:00:00", while 90000 seconds give
// 1 day and 01:00:00.
QString App::countdown_text(long long seconds) {
    const long long hours = seconds / 3600;
    const long long minutes = seconds % 3600 / 60;
    const long long rest = seconds % 60;
    if (hours > 24) {
        return _q("{}天 {:02d}:{:02d}:{:02d}", seconds / 86400, hours % 24, minutes, rest);
    }
    return QString::asprintf("%02lld:%02lld:%02lld", hours, minutes, rest);
}

int App::max_players() const {
    // Zero from the monitor means that no limit was detected, so the setting decides.
    if (const int detected = monitor.max_players(); detected != 0) {
        return detected;
    }
    // Stored as typed: -1 or 2^64-1 is no number of players to show.
    return int(number_in_range(config.get("max_players", 4), 1, MOST_PLAYERS).value_or(4));
}

// Refreshes both schedule labels and `next_scheduled_restart_time`. Without both labels it returns
// early and the stored time keeps its previous value.
void App::calculate_next_restart_info() {
    if (!next_restart_label || !restart_countdown_label) {
        return;
    }
    // The switch and the plan are both read from this one snapshot, so they belong to the same
    // settings.
    const Json settings = config.snapshot();
    if (!is_truthy(settings.value("schedule_enabled", Json(false)))) {
        next_scheduled_restart_time.reset();
        show_value(next_restart_label, QStringLiteral("--:--"), UI_TEXT2);
        show_value(restart_countdown_label, _q("未启用定时任务"), UI_TEXT2);
        return;
    }
    const QDateTime now = clock.now();
    next_scheduled_restart_time = next_scheduled_start(settings, now);
    if (!next_scheduled_restart_time) {
        show_value(next_restart_label, _q("无有效计划"), UI_TEXT2);
        show_value(restart_countdown_label, QStringLiteral("--"), UI_TEXT2);
        return;
    }
    show_value(next_restart_label, next_scheduled_restart_time->toString(QStringLiteral("MM-dd HH:mm")),
               engine.semantic_color("primary"));
    // The difference is positive because next_scheduled_start returns only later times. Whole
    // seconds are shown, so the last fraction of a second reads "00:00:00".
    show_value(restart_countdown_label, countdown_text(now.msecsTo(*next_scheduled_restart_time) / 1000),
               engine.semantic_color("success"));
}

// One refresh of the tiles, player list, next backup and schedule. An exception ends the pass at
// that point, and labels further down keep their old text until a later call.
void App::safe_update_status() {
    try {
        // Everything is read once up front, so the tiles and the player list below show the same
        // state and count.
        const StatusReading reading{monitor.state(),     monitor.player_count(), max_players(),
                                    monitor.save_name(), monitor.cpu_usage(),    monitor.memory_usage()};
        for (const auto& [key, value] : status_tile_values(reading)) {
            // A tile without a live label in the current page is skipped.
            const auto found = status_labels.find(key);
            if (found == status_labels.end() || !found->second) {
                continue;
            }
            QLabel* label = found->second;
            // The text is set on each pass; only the colour is guarded by the comparison below.
            label->setText(value.text);
            // A new style sheet costs a restyle; most ticks keep the colour.
            const QString color_key = value.color ? qs(value.color->light + value.color->dark) : QString();
            if (value.color && label->property("tile_color").toString() != color_key) {
                label->setProperty("tile_color", color_key);
                set_look(label,
                         {.text = *value.color, .font_px = label->property("tile_px").toInt(), .bold = true});
            }
        }
        if (player_list_label) {
            player_list_label->setText(player_list_text(reading.state, reading.player_count));
        }
        if (next_backup_label) {
            const std::optional<QDateTime> due = backup.next_backup_time();
            next_backup_label->setText(due ? due->toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                           : _q("未计划"));
        }
        calculate_next_restart_info();
    } catch (...) {
        // the next tick refreshes again
    }
}

void App::draw_perf_chart() {
    try {
        // The cast gives null both for a missing canvas and for a widget of another type.
        auto* chart = qobject_cast<PerfChart*>(perf_chart_canvas.data());
        if (!chart || chart->width() < PERF_CHART_MIN_SIDE || chart->height() < PERF_CHART_MIN_SIDE) {
            return;  // nothing to draw on, or too small: the previous drawing stays
        }
        chart->set_series(monitor.cpu_history(), monitor.mem_history());
    } catch (...) {
        // the next run draws again
    }
}

void App::perf_chart_loop() {
    // Each run arms the next one before drawing, so the chain does not depend on how the drawing
    // ends. Call this once to start it: a second call would start a second chain. With `this` as
    // context, the timer dies with the window.
    QTimer::singleShot(kChartPeriodMs, this, guarded([this] { perf_chart_loop(); }, "chart timer"));
    draw_perf_chart();
}

void App::manual_backup() {
    // The exchange tests and sets the flag in one step, so of two calls close together only the
    // first gets false and goes on.
    if (manual_backup_running.exchange(true)) {
        return;  // one is under way; its button stays disabled until it ends
    }
    log_message(_(">>> 手动备份"));
    if (manual_backup_button) {
        manual_backup_button->setEnabled(false);
    }
    // A backup can take minutes: it runs beside the window, which reports through its log lines.
    const auto handoff = _handoff();
    const bool started = server_action_workers_.spawn([this, handoff](std::stop_token) {
        backup.perform_backup();
        // Cleared before the handoff, because the callback enables the button only when the flag
        // is down. If another backup has started by then, the flag is up again and the button
        // stays disabled until that one ends.
        manual_backup_running = false;
        // Qt widgets may be touched only on the window's thread, so the worker passes the button
        // change on instead of making it here.
        handoff([this] {
            if (manual_backup_button && !manual_backup_running) {
                manual_backup_button->setEnabled(true);
            }
        });
    });
    if (!started) {
        // No worker exists to clear the flag in this case, so it is taken back here.
        manual_backup_running = false;  // the window is going away
    }
}

}  // namespace orvane
