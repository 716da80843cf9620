/*
 * Looks at the server's ports from this machine, before a start for ports already in use and later
 * for whether a server answers on them. `taken_server_ports` gathers the occupied ports as plain
 * data, and the describing functions turn that data into sentences. `check_server_reachable`
 * probes the API, the UDP query and the reliable port in turn, adding a line for each. It falls
 * back on the occupied ports only when all three stay silent. Nothing is kept between calls.
 */
#include "core/port_check.h"

#include "core/game_api.h"
#include "core/i18n.h"
#include "core/server_query.h"

namespace orvane {
namespace {

using platform::PortProtocol;

// Uses the most precise fact there is: a positive pid, with the program's name if known, then the
// user, then a wording that admits nothing is known.
std::string holder_text(const platform::PortHolder& holder) {
    if (holder.pid > 0) {
        return holder.program.empty() ? _("PID {} 的程序", holder.pid)
                                      : _("{}（PID {}）", holder.program, holder.pid);
    }
    if (!holder.user.empty()) {
        return _("用户 {} 的一个程序", holder.user);
    }
    return _("另一个程序（系统未说明是哪个）");
}

}  // namespace

std::vector<TakenPort> taken_server_ports(int game_port, int reliable_port) {
    std::vector<TakenPort> taken;
    const struct {
        int port;
        PortProtocol protocol;
        bool reliable;
    } needed[] = {{game_port, PortProtocol::tcp, false},
                  {game_port, PortProtocol::udp, false},
                  {reliable_port, PortProtocol::tcp, true}};
    // The probing order is also the order of the result. Ports 7777 and 8888 take three probes;
    // 7777 for both takes two, so a shared port is not reported twice for TCP.
    for (const auto& [port, protocol, reliable] : needed) {
        if (reliable && port == game_port) {
            continue;  // the game port's TCP side was looked at already
        }
        platform::PortUse use = platform::port_use(protocol, port);
        if (use.in_use) {
            taken.push_back({port, protocol, reliable, std::move(use)});
        }
    }
    return taken;
}

std::string describe_taken_port(const TakenPort& taken) {
    std::string holders;
    for (const platform::PortHolder& holder : taken.use.holders) {
        holders += (holders.empty() ? "" : _("、")) + holder_text(holder);
    }
    // A port can be in use with no holder listed; an empty holder then keeps the sentence from
    // lacking its subject.
    if (holders.empty()) {
        holders = holder_text({});
    }
    return _("端口 {}/{}（{}）已被 {} 占用", taken.port, taken.protocol == PortProtocol::tcp ? "TCP" : "UDP",
             taken.reliable ? _("可靠端口") : _("游戏端口"), holders);
}

// The heading says the server was not started even for an empty list, so call this only with at
// least one taken port.
std::string taken_ports_message(const std::vector<TakenPort>& taken) {
    std::string lines;
    for (const TakenPort& port : taken) {
        lines += (lines.empty() ? "" : "\n") + describe_taken_port(port);
    }
    return _("端口被占用，服务器未启动：\n{}\n请结束占用端口的程序，或在「服务器配置」中更换端口。", lines);
}

namespace {

std::string query_state_word(ServerQueryState state) {
    switch (state) {
        case ServerQueryState::playing:
            return _("游戏中");
        case ServerQueryState::idle:
            return _("空闲，没有加载存档");
        case ServerQueryState::loading:
            return _("正在加载存档");
        case ServerQueryState::offline:
            return _("离线");
        // Leaves the switch for the text below, which a value outside the enumerators gets too.
        // Without a default label, compilers can warn about an unhandled enumerator.
        case ServerQueryState::unknown:
            break;
    }
    return _("未知状态");
}

}  // namespace

ReachabilityReport check_server_reachable(int game_port, int reliable_port, std::stop_token stop) {
    constexpr auto kWait = std::chrono::seconds(3);
    ReachabilityReport report;
    const GameApiAnswer health = call_game_api({"127.0.0.1", game_port, {}, {}}, "HealthCheck",
                                               Json{{"clientCustomData", ""}}, kWait, stop, kWait);
    const bool api = health.answered();
    if (api) {
        // A missing `health` reads as empty text and one that is not a string is shown as "?";
        // neither turns the answer into a failure.
        const Json state = health.data().value("health", Json(""));
        report.lines.push_back(_("✅ 游戏端口 {}/TCP：服务器 API 有应答（HealthCheck: {}）", game_port,
                                 state.is_string() ? state.get<std::string>() : std::string("?")));
    } else {
        report.lines.push_back(
            _("❌ 游戏端口 {}/TCP：服务器 API 没有应答（{}）", game_port, health.failure()));
    }
    // The game itself and the server lists speak UDP on the game port: the query answers there.
    const std::optional<ServerQueryAnswer> query =
        stop.stop_requested() ? std::nullopt : ServerQueryClient().poll("127.0.0.1", game_port, kWait);
    if (query) {
        report.lines.push_back(
            _("✅ 游戏端口 {}/UDP：查询有应答（{}）", game_port, query_state_word(query->state)) +
            (query->modded() ? _("，装有模组") : std::string()));
    } else {
        report.lines.push_back(_("❌ 游戏端口 {}/UDP：查询没有应答", game_port));
    }
    // Proves only that something accepts connections there, not that it is the game server.
    const bool reliable = platform::tcp_port_answers("127.0.0.1", reliable_port, kWait);
    report.lines.push_back(reliable ? _("✅ 可靠端口 {}/TCP：可以连接", reliable_port)
                                    : _("❌ 可靠端口 {}/TCP：无法连接", reliable_port));
    report.all_answered = api && query && reliable;
    // One answer is enough to show that something is running, so holders are looked up only after
    // total silence. A taken port then means a program that holds it without answering.
    if (!api && !query && !reliable) {
        const std::vector<TakenPort> taken = taken_server_ports(game_port, reliable_port);
        for (const TakenPort& port : taken) {
            report.lines.push_back("⚠️ " + describe_taken_port(port));
        }
        if (taken.empty()) {
            report.lines.push_back(
                _("ℹ️ 这些端口上没有程序在监听：服务器似乎没有运行"));
        }
    }
    return report;
}

}  // namespace orvane
