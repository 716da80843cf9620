/*
 * Turns one monitor reading, or the schedule settings and a given time, into the texts and colours
 * the dashboard shows, without touching a widget. The status half treats absent or mistyped
 * members of the server's JSON as empty, so a partial answer still fills the tiles. The schedule
 * half is a chain: next_start_view checks the switch, next_scheduled_start searches the coming
 * days and countdown_text formats the gap. Nothing is remembered between calls: the current time
 * is passed in, and texts and colours are built afresh.
 */
#include "ui/dashboard_model.h"

#include <QTime>

#include "core/i18n.h"
#include "core/monitor.h"
#include "core/schedule_time.h"
#include "core/scheduler_service.h"
#include "ui/qt_text.h"

namespace orvane {
namespace {

constexpr int kDaysAhead = 7;  // today and a week on, so today's passed start is found again

QString percent_text(double value) {
    return QString::asprintf("%.1f%%", value);
}

// A non-object, a missing key and a value of another type all give the empty text, so callers need
// a single test before showing "--". The key is looked for first because [] on a const object must
// not be given a missing key.
std::string text_member(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) {
        return {};
    }
    return object[key].get<std::string>();
}

// Absent and zero come out alike, as 0; the tech tier tile relies on that.
double number_member(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_number()) {
        return 0;
    }
    return object[key].get<double>();
}

// A value that cannot be parsed stays empty, and next_scheduled_start then skips that day.
std::optional<QTime> time_of_day(const Json& value) {
    const std::optional<TimeOfDay> time = parse_schedule_time(value);
    return time ? std::optional(QTime(time->hour, time->minute)) : std::nullopt;
}

// A day the settings do not list, or list without a flag, runs as the scheduler runs it.
Json day_entry(const Json& days, const char* key) {
    // A listed day is returned as it stands, even with members missing; the caller fills those in
    // with the same defaults as below.
    if (days.is_object() && days.contains(key) && days[key].is_object()) {
        return days[key];
    }
    return Json{{"enabled", true}, {"start", "17:00"}};
}

}  // namespace

QString shown_server_name(const std::string& stored) {
    return stored == "本机服务器" ? _q("本机服务器") : qs(stored);
}

std::map<std::string, TileValue> status_tile_values(const StatusReading& reading) {
    const ThemeEngine& look = theme();
    const Json& state = reading.state;
    // The API decides, not the process; but a server that refuses the token, or shows another
    // certificate, did answer: it says which, rather than looking stopped.
    const bool answering = reading.api == ApiState::answering && state.is_object() && !state.empty();
    // A query state of whatever value also counts as reached, so the port tile reads open while a
    // save loads and the API is silent.
    const bool reached = answering || reading.api == ApiState::token_refused ||
                         reading.api == ApiState::token_missing || reading.api == ApiState::certificate_changed ||
                         reading.query_state.has_value();
    std::map<std::string, TileValue> tiles;
    tiles["cpu"] = {percent_text(reading.cpu_usage)};
    tiles["mem"] = {percent_text(reading.memory_usage)};
    tiles["port"] = reached ? TileValue{_q("开启"), look.semantic_color("success")}
                            : TileValue{qs(_in("端口状态", "关闭")), UI_TEXT2};
    // The first match wins, so the order carries meaning: an answering API outranks the query
    // port, and a loading save outranks token and certificate trouble. A state of idle or playing
    // without an answering API changes nothing here.
    if (answering) {
        tiles["server"] = {_q("运行中"), look.semantic_color("success")};
    } else if (reading.query_state == ServerQueryState::loading) {
        tiles["server"] = {_q("加载中"), look.semantic_color("warning")};
    } else if (reading.api == ApiState::token_missing) {
        tiles["server"] = {_q("需要 API Token"), look.semantic_color("warning")};
    } else if (reading.api == ApiState::token_refused) {
        tiles["server"] = {_q("Token 被拒绝"), look.semantic_color("warning")};
    } else if (reading.api == ApiState::certificate_changed) {
        tiles["server"] = {_q("证书已更改 — 请在 ⚙️ 管理 中信任"),
                           look.semantic_color("warning")};
    } else {
        tiles["server"] = {_q("已停止"), look.semantic_color("danger")};
    }
    tiles["players"] = {QStringLiteral("%1 / %2").arg(reading.player_count).arg(reading.max_players)};

    const std::string phase = text_member(state, "gamePhase");
    tiles["phase"] = {phase.empty() ? QStringLiteral("--") : qs(Monitor::format_game_phase(phase))};
    tiles["savename"] = {reading.save_name.empty() ? QStringLiteral("--") : qs(reading.save_name)};
    tiles["duration"] = {qs(Monitor::format_duration(number_member(state, "totalGameDuration")))};
    const std::string schematic = text_member(state, "activeSchematic");
    tiles["milestone"] = {schematic.empty() ? QStringLiteral("--")
                                            : qs(Monitor::format_schematic(schematic))};
    // The cast drops any fraction: 6.0 gives "T6", while 0 or a missing tier gives "--".
    const long long tier = static_cast<long long>(number_member(state, "techTier"));
    tiles["techtier"] = {tier != 0 ? QStringLiteral("T%1").arg(tier) : QStringLiteral("--")};
    return tiles;
}

TileValue query_state_text(const StatusReading& reading) {
    const ThemeEngine& look = theme();
    if (!reading.query_state) {
        // The HTTPS API answers while the query port does not: a firewall lets only TCP through.
        return reading.api == ApiState::answering
                   ? TileValue{_q("查询端口无应答，改为每秒询问 HTTPS API"), UI_TEXT2}
                   : TileValue{};
    }
    switch (*reading.query_state) {
        case ServerQueryState::playing:
            return {_q("🟢 游戏中"), look.semantic_color("success")};
        case ServerQueryState::idle:
            return {_q("⚪ 空闲（没有加载存档）"), UI_TEXT2};
        case ServerQueryState::loading:
            return {_q("🟡 正在加载存档：加载期间 HTTPS API 不应答"),
                    look.semantic_color("warning")};
        case ServerQueryState::offline:
            return {_q("⚫ 离线"), UI_TEXT2};
        // Shares the return after the switch. Having no default label lets a compiler warn about
        // an enumerator added later.
        case ServerQueryState::unknown:
            break;
    }
    return {_q("❔ 未知状态"), UI_TEXT2};
}

QString server_name_text(const StatusReading& reading) {
    return reading.server_name.empty() ? QStringLiteral("--") : shown_server_name(reading.server_name);
}

QString player_list_text(const Json& state, int player_count, const std::vector<std::string>& names) {
    const QString indent = QStringLiteral("  ");
    // value() may be asked only of an object, hence the test; anything else becomes null and fails
    // the array test below.
    const Json players = state.is_object() ? state.value("connectedPlayers", Json()) : Json();
    const QString unnamed = indent + _q("{} 名玩家在线（API未返回名称）", player_count);
    // A non-empty API list settles the result: if none of its entries has a name, the count text
    // is returned and `names` is not consulted.
    if (players.is_array() && !players.empty()) {
        QStringList lines;
        for (const Json& player : players) {
            std::string name = text_member(player, "name");
            if (name.empty()) {
                name = text_member(player, "playerName");
            }
            if (!name.empty()) {
                // Numbers follow the names kept so far, so of three players with the second
                // unnamed, the others get 1 and 2. The name is filled in last, so a "%1" inside it
                // is not taken for a placeholder.
                lines << QStringLiteral("%1%2. %3").arg(indent).arg(lines.size() + 1).arg(qs(name));
            }
        }
        return lines.isEmpty() ? unnamed : lines.join('\n');
    }
    if (!names.empty()) {
        QStringList lines;
        for (const std::string& name : names) {
            lines << QStringLiteral("%1%2. %3").arg(indent).arg(lines.size() + 1).arg(qs(name));
        }
        return lines.join('\n');
    }
    if (player_count > 0) {
        return unnamed;
    }
    // A state with content and no players means an empty server; an empty state means nothing has
    // been learned yet.
    return indent + (state.is_object() && !state.empty() ? _q("暂无在线玩家") : _q("暂无数据"));
}

std::optional<QDateTime> next_scheduled_start(const Json& settings, const QDateTime& now) {
    const bool unified = is_truthy(settings.value("use_unified_schedule", Json(true)));
    const Json unified_start = settings.value("unified_start_time", Json("17:00"));
    const Json days = settings.value("custom_schedule_days", Json::object());
    std::optional<QDateTime> earliest;
    for (int offset = 0; offset <= kDaysAhead; ++offset) {
        const QDate date = now.date().addDays(offset);
        // Qt counts Monday as 1 and Sunday as 7, so the index runs from 0 to 6.
        const Json entry = day_entry(days, WEEK_DAYS[size_t(date.dayOfWeek() - 1)]);
        // The day's flag applies under the unified schedule too; that setting replaces the time,
        // not the choice of days.
        if (!is_truthy(entry.value("enabled", Json(true)))) {
            continue;
        }
        const std::optional<QTime> start =
            time_of_day(unified ? unified_start : entry.value("start", Json("17:00")));
        if (!start) {
            continue;
        }
        const QDateTime candidate(date, *start);
        // Strictly later: at exactly 17:00:00 today's 17:00 start is no longer the next one. With
        // Monday as the sole enabled day, Monday 18:00 rejects offset 0 and finds the start at
        // offset 7.
        if (candidate > now && (!earliest || candidate < *earliest)) {
            earliest = candidate;
        }
    }
    return earliest;
}

QString countdown_text(long long seconds) {
    const long long hours = seconds / 3600;
    const long long minutes = seconds % 3600 / 60;
    const long long rest = seconds % 60;
    // Days appear from 25 hours on: 86400 seconds give "24:00:00", while 90000 give one day and
    // 01:00:00.
    if (hours > 24) {
        return _q("{}天 {:02d}:{:02d}:{:02d}", seconds / 86400, hours % 24, minutes, rest);
    }
    return QString::asprintf("%02lld:%02lld:%02lld", hours, minutes, rest);
}

NextStartView next_start_view(const Json& settings, const QDateTime& now) {
    // A missing switch counts as off.
    if (!is_truthy(settings.value("schedule_enabled", Json(false)))) {
        return {std::nullopt, QStringLiteral("--:--"), _q("未启用定时任务"), false};
    }
    const std::optional<QDateTime> next = next_scheduled_start(settings, now);
    if (!next) {
        return {std::nullopt, _q("无有效计划"), QStringLiteral("--"), false};
    }
    // The division drops the part of a second, so 1999 ms show as 00:00:01. The start is later
    // than `now`, so the countdown is not negative.
    return {next, next->toString(QStringLiteral("MM-dd HH:mm")), countdown_text(now.msecsTo(*next) / 1000),
            true};
}

}  // namespace orvane
