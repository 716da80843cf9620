#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvane::platform {

// Whether something accepts a TCP connection at host:port (an IPv4 or IPv6 address, or a name)
// within `limit`. A refused, unreachable or unanswered connection is false.
bool tcp_port_answers(const std::string& host, int port, std::chrono::milliseconds limit);

enum class PortProtocol { tcp, udp };

// A program that holds a port, as far as the system tells.
struct PortHolder {
    long pid = 0;         // 0: not told (another user's program, or the system's own)
    std::string program;  // the file name of its executable; empty when not told
    std::string user;     // the account it runs as, when the system tells that rather than the program
};

struct PortUse {
    bool in_use = false;
    std::vector<PortHolder> holders;  // each program once; may be empty while in use
};

// Whether a program on this machine holds `port` on any local address (TCP: listening on it; UDP:
// bound to it), so that a server could not take it, and which programs they are. Linux: the socket
// tables in /proc/net matched to /proc/<pid>/fd; Windows: GetExtendedTcpTable and
// GetExtendedUdpTable with the owning processes' image names. Where the tables cannot be read, a
// bind to the port decides, and nobody is named.
PortUse port_use(PortProtocol protocol, int port);

}  // namespace orvane::platform
