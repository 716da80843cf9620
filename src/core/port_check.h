#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "platform/port_probe.h"

namespace orvane {

// A port the server needs that something else on this machine holds.
struct TakenPort {
    int port = 0;
    platform::PortProtocol protocol = platform::PortProtocol::tcp;
    bool reliable = false;  // the reliable port (the setting `beacon_port`), else the game port
    platform::PortUse use;
};

// Of the ports a start needs, the game port (TCP and UDP) and the reliable port (TCP), those
// that are taken now.
std::vector<TakenPort> taken_server_ports(int game_port, int reliable_port);

// "端口 7777/UDP（游戏端口）已被 nc（PID 1234）占用", in the interface language.
std::string describe_taken_port(const TakenPort& taken);
// Why a start does not go ahead: every taken port and what to do.
std::string taken_ports_message(const std::vector<TakenPort>& taken);

// What a check from this machine found: a line per port, in the interface language.
struct ReachabilityReport {
    std::vector<std::string> lines;
    bool all_answered = false;
};

// Whether the server on this machine answers where players reach it: its HTTPS API on the game
// port (HealthCheck, which needs no token), and a TCP connection to the reliable port. When
// nothing answers, the ports other programs hold are named. A few seconds at most; for a worker.
ReachabilityReport check_server_reachable(int game_port, int reliable_port, std::stop_token stop = {});

}  // namespace orvane
