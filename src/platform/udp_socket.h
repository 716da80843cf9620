#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::platform {

// A datagram socket pointed at one peer: what it sends goes there, only that peer's datagrams are
// received, and a peer that refuses (nothing listens on its port) is told apart from one that is
// silent. Not thread-safe: one owner.
class UdpSocket {
public:
    enum class Received { datagram, refused, timed_out, failed };

    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Resolves host:port (an IPv4 address is taken before an IPv6 one when a name has both) and
    // points the socket there; the socket itself is kept when the address family stays the same.
    // False, with error() set, when the name cannot be resolved or no socket can be made.
    bool connect(const std::string& host, int port);
    bool send(std::string_view datagram);
    // Waits at most `limit` for the next datagram from the peer.
    Received receive(std::string& datagram, std::chrono::milliseconds limit);
    // The local port the socket is bound to, 0 before the first connect.
    int local_port() const;
    void close();
    const std::string& error() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvane::platform
