#pragma once

#include <QDateTime>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config_manager.h"
#include "core/monitor.h"
#include "ui/theme.h"

namespace orvane {

// What the monitor published in one pass, as one status refresh reads it.
struct StatusReading {
    ApiState api = ApiState::unreachable;  // how the server's API met the pass
    Json state = Json::object();
    int player_count = 0;
    int max_players = 0;
    std::string save_name = {};
    double cpu_usage = 0.0;
    double memory_usage = 0.0;
    // The local server's players as its log names them; the API gives only a count.
    std::vector<std::string> player_names = {};
    std::string server_name = {};
    std::optional<ServerQueryState> query_state = std::nullopt;  // from the server's query port
};

struct TileValue {
    QString text = {};
    std::optional<ColorPair> color = std::nullopt;  // none: the colour stays as it is
};

// A monitored server's name as shown: the default entry's name follows the interface language,
// while the settings file keeps it as it is.
QString shown_server_name(const std::string& stored);

// The server's own state as its query port tells it, for the monitor card; empty when there is
// nothing to tell.
TileValue query_state_text(const StatusReading& reading);
// The server's name for the monitor card, "--" while none is known.
QString server_name_text(const StatusReading& reading);

// The ten tiles' values by tile key.
std::map<std::string, TileValue> status_tile_values(const StatusReading& reading);
// The players card's text: names (the API's, else the log's `names`), a count, or why there is
// neither.
QString player_list_text(const Json& state, int player_count, const std::vector<std::string>& names = {});
// The earliest scheduled start after `now` within the coming eight days, if any day has one.
std::optional<QDateTime> next_scheduled_start(const Json& settings, const QDateTime& now);
// Whole seconds left, as the countdown shows them.
QString countdown_text(long long seconds);

// The automation card's next start and countdown.
struct NextStartView {
    std::optional<QDateTime> time;  // none: schedule off or no valid start
    QString when;
    QString countdown;
    bool scheduled = false;  // the values are shown in colour, not in the secondary text colour
};
NextStartView next_start_view(const Json& settings, const QDateTime& now);

}  // namespace orvane
