/*
 * Turns command line arguments and Game.ini text into typed settings. Both routes share the same
 * small helpers, which fold case, trim blanks and refuse a number with anything left over. A
 * malformed value raises no error: depending on the option it keeps the earlier setting, clears it
 * or falls back to zero. The player limit can come from either route, and the two results are
 * returned separately, so the caller decides which one wins.
 */
#include "launch_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>
#include <string_view>

namespace orvane::tools {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char holds for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole trimmed text must be one number: " 12 " gives 12, while "12x", "+12", an empty text
// and a value too large for int give nullopt.
std::optional<int> to_int(std::string_view text) {
    text = trim(text);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// std::stod throws on text without a number and on overflow; the catch turns both into nullopt.
// The used count refuses trailing characters, so "1.5s" fails, and negative values are refused
// too.
std::optional<double> to_double(std::string_view text) {
    try {
        size_t used = 0;
        const double value = std::stod(std::string(text), &used);
        return used == text.size() && value >= 0 ? std::optional(value) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// Accepts 1 to 65535. Port 0 is refused, as binding to it would pick an arbitrary free port.
std::optional<int> to_port(std::string_view text) {
    const auto port = to_int(text);
    return port && *port > 0 && *port < 65536 ? port : std::nullopt;
}

// -ini:<File>:[<Section>]:<Key>=<Value>; only the player limit matters here.
void apply_ini_override(std::string_view rest, LaunchOptions& options) {
    // For "Game:[S]:MaxPlayers=8", open is 4 and close is 7: the section is the one character at 6
    // and the assignment starts at 9. Since "]:" cannot begin on the '[', close is at least open +
    // 2 past the check below, and the length close - open - 2 never wraps around.
    const size_t open = rest.find(":[");
    const size_t close = rest.find("]:");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return;
    }
    const std::string file = lower(rest.substr(0, open));
    const std::string section = lower(rest.substr(open + 2, close - open - 2));
    const std::string_view assignment = rest.substr(close + 2);
    const size_t eq = assignment.find('=');
    if (eq == std::string_view::npos) {
        return;
    }
    if (file == "game" && section == "/script/engine.gamesession" &&
        lower(assignment.substr(0, eq)) == "maxplayers") {
        if (const auto value = to_int(assignment.substr(eq + 1)); value && *value > 0) {
            options.max_players = *value;
        }
    }
}

}  // namespace

// Later arguments override earlier ones. Arguments that match no branch, such as a bare
// FactoryGame, fall through without effect.
LaunchOptions parse_launch_options(const std::vector<std::string>& args) {
    LaunchOptions options;
    for (const std::string& arg : args) {
        const size_t eq = arg.find('=');
        // Without '=', eq is npos and substr takes the whole argument, so flags like -log are
        // matched by the same name.
        const std::string name = lower(arg.substr(0, eq));
        const std::string_view value =
            eq == std::string::npos ? std::string_view() : std::string_view(arg).substr(eq + 1);
        // Tested on the whole argument, because name is cut at the first '=' and an override
        // carries its section and key before that.
        if (lower(arg).rfind("-ini:", 0) == 0) {
            apply_ini_override(std::string_view(arg).substr(5), options);
        } else if (name == "-port") {
            // A bad port keeps the value set so far, be it the default or one from an earlier
            // argument.
            options.port = to_port(value).value_or(options.port);
        } else if (name == "-reliableport") {
            options.reliable_port = to_port(value).value_or(options.reliable_port);
        } else if (name == "-multihome" && !trim(value).empty()) {
            options.multihome = std::string(trim(value));
        } else if (name == "-log") {
            options.log = true;
        } else if (name == "-unattended") {
            options.unattended = true;
        } else if (name == "-disableseasonalevents") {
            options.disable_seasonal_events = true;
        } else if (name == "--sim-script" && !value.empty()) {
            options.sim_script = std::string(value);
        } else if (name == "--sim-exit-after") {
            // Unlike the ports, an unusable value here clears what an earlier argument had set.
            options.sim_exit_after = to_double(value);
        } else if (name == "--sim-exit-code") {
            options.sim_exit_code = to_int(value).value_or(0);
        }
    }
    return options;
}

// Scans line by line and remembers whether the current section is the wanted one. The section may
// appear more than once; the last positive MaxPlayers wins, and an unusable one leaves the earlier
// result alone.
std::optional<int> max_players_from_game_ini(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    bool in_section = false;
    std::optional<int> result;
    while (std::getline(in, line)) {
        // Trimming also drops the '\r' that getline leaves on files with Windows line ends.
        const std::string_view trimmed = trim(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            in_section = lower(trimmed) == "[/script/engine.gamesession]";
            continue;
        }
        const size_t eq = trimmed.find('=');
        if (in_section && eq != std::string_view::npos &&
            lower(trim(trimmed.substr(0, eq))) == "maxplayers") {
            if (const auto value = to_int(trimmed.substr(eq + 1)); value && *value > 0) {
                result = *value;
            }
        }
    }
    return result;
}

}  // namespace orvane::tools
