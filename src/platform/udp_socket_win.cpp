/*
 * Exchanges datagrams with one peer over Winsock. The constructor starts the library, connect
 * resolves a name and points the socket at the peer, and send and receive then work on that
 * socket. System failures are read from WSAGetLastError and kept as text for error(). The
 * destructor closes the socket before it releases the library.
 */
#include "udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace orvane::platform {

struct UdpSocket::State {
    // True only when WSAStartup succeeded: connect refuses to work without it, and the destructor
    // calls WSACleanup just in that case, as the two calls must balance.
    bool started = false;
    SOCKET fd = INVALID_SOCKET;
    int family = AF_UNSPEC;
    std::string error;
};

namespace {

// Takes the first IPv4 entry wherever it stands in the list, so IPv6 followed by IPv4 gives the
// second; with no IPv4 entry the head is returned.
const addrinfo* preferred(const addrinfo* found) {
    for (const addrinfo* address = found; address; address = address->ai_next) {
        if (address->ai_family == AF_INET) {
            return address;
        }
    }
    return found;
}

std::string system_error(int code) {
    return "Winsock error " + std::to_string(code);
}

}  // namespace

UdpSocket::UdpSocket() : state_(std::make_unique<State>()) {
    WSADATA data;
    state_->started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

UdpSocket::~UdpSocket() {
    close();
    if (state_->started) {
        WSACleanup();
    }
}

void UdpSocket::close() {
    if (state_->fd != INVALID_SOCKET) {
        closesocket(state_->fd);
    }
    state_->fd = INVALID_SOCKET;
    state_->family = AF_UNSPEC;
}

bool UdpSocket::connect(const std::string& host, int port) {
    state_->error.clear();
    if (!state_->started) {
        state_->error = "Winsock is not available";
        return false;
    }
    if (port <= 0 || port > 65535) {
        state_->error = "no port: " + std::to_string(port);
        return false;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        state_->error = host + ": " + system_error(WSAGetLastError());
        return false;
    }
    const addrinfo* address = preferred(found);
    // A socket of the same family is pointed anew by another connect instead of being replaced; a
    // change of family closes it first.
    if (state_->fd == INVALID_SOCKET || state_->family != address->ai_family) {
        close();
        state_->fd = socket(address->ai_family, SOCK_DGRAM, address->ai_protocol);
        state_->family = address->ai_family;
    }
    const bool pointed = state_->fd != INVALID_SOCKET &&
                         ::connect(state_->fd, address->ai_addr, int(address->ai_addrlen)) == 0;
    if (!pointed) {
        // The code is read before closesocket can replace it.
        state_->error = host + ": " + system_error(WSAGetLastError());
        close();
    }
    freeaddrinfo(found);
    return pointed;
}

bool UdpSocket::send(std::string_view datagram) {
    if (state_->fd == INVALID_SOCKET) {
        state_->error = "not connected";
        return false;
    }
    if (::send(state_->fd, datagram.data(), int(datagram.size()), 0) != int(datagram.size())) {
        state_->error = system_error(WSAGetLastError());
        return false;
    }
    return true;
}

UdpSocket::Received UdpSocket::receive(std::string& datagram, std::chrono::milliseconds limit) {
    datagram.clear();
    if (state_->fd == INVALID_SOCKET) {
        state_->error = "not connected";
        return Received::failed;
    }
    // select rewrites the set, so it is built afresh for each call.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(state_->fd, &readable);
    // timeval counts seconds and microseconds: 1500 ms gives 1 and 500 * 1000 = 500000.
    timeval wait{long(limit.count() / 1000), long(limit.count() % 1000 * 1000)};
    // Winsock ignores the first argument, so 0 will do.
    const int ready = select(0, &readable, nullptr, nullptr, &wait);
    if (ready == 0) {
        return Received::timed_out;
    }
    char buffer[65536];
    // When select failed, recv is skipped and the code read below is select's own.
    const int length = ready > 0 ? recv(state_->fd, buffer, int(sizeof buffer), 0) : SOCKET_ERROR;
    // An empty datagram has length 0 and still counts as received.
    if (length != SOCKET_ERROR) {
        datagram.assign(buffer, size_t(length));
        return Received::datagram;
    }
    const int code = WSAGetLastError();
    state_->error = system_error(code);
    // Windows reports the ICMP "port unreachable" of an earlier datagram as a reset.
    return code == WSAECONNRESET ? Received::refused : Received::failed;
}

int UdpSocket::local_port() const {
    sockaddr_storage address{};
    int length = sizeof address;
    if (state_->fd == INVALID_SOCKET ||
        getsockname(state_->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

const std::string& UdpSocket::error() const {
    return state_->error;
}

}  // namespace orvane::platform
