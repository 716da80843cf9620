/*
 * Sends and receives datagrams over one connected POSIX socket. connect resolves the name and
 * points the descriptor at the peer; send, receive and local_port then work on that descriptor and
 * give up when there is none. A failed connect, send or receive leaves its reason in the shared
 * error text, while a timeout leaves the text as it was.
 */
#include "udp_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::platform {

struct UdpSocket::State {
    int fd = -1;
    // The family fd was made for; connect compares it with the new address to decide whether the
    // socket can stay.
    int family = AF_UNSPEC;
    std::string error;
};

namespace {

// The first IPv4 address of the name, else its first address.
const addrinfo* preferred(const addrinfo* found) {
    for (const addrinfo* address = found; address; address = address->ai_next) {
        if (address->ai_family == AF_INET) {
            return address;
        }
    }
    return found;
}

}  // namespace

UdpSocket::UdpSocket() : state_(std::make_unique<State>()) {}

UdpSocket::~UdpSocket() {
    close();
}

void UdpSocket::close() {
    if (state_->fd >= 0) {
        ::close(state_->fd);
    }
    // With both fields reset, a second close does nothing and the next connect makes a new socket.
    state_->fd = -1;
    state_->family = AF_UNSPEC;
}

bool UdpSocket::connect(const std::string& host, int port) {
    state_->error.clear();
    if (port <= 0 || port > 65535) {
        state_->error = "no port: " + std::to_string(port);
        return false;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
        state_->error = host + ": " + gai_strerror(rc);
        return false;
    }
    const addrinfo* address = preferred(found);
    // A datagram socket may be connected again to change its peer, so moving from one IPv4 address
    // to another keeps the descriptor; moving to IPv6 needs a new one.
    if (state_->fd < 0 || state_->family != address->ai_family) {
        close();
        state_->fd = ::socket(address->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, address->ai_protocol);
        state_->family = address->ai_family;
    }
    const bool pointed = state_->fd >= 0 && ::connect(state_->fd, address->ai_addr, address->ai_addrlen) == 0;
    if (!pointed) {
        // errno is read before close and freeaddrinfo can change it.
        state_->error = host + ": " + std::strerror(errno);
        close();
    }
    // address points into this list, so it is freed only after the last use.
    freeaddrinfo(found);
    return pointed;
}

bool UdpSocket::send(std::string_view datagram) {
    if (state_->fd < 0) {
        state_->error = "not connected";
        return false;
    }
    const ssize_t sent = ::send(state_->fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(datagram.size())) {
        // A refusal of an earlier datagram may surface here first.
        state_->error = std::strerror(errno);
        return false;
    }
    return true;
}

UdpSocket::Received UdpSocket::receive(std::string& datagram, std::chrono::milliseconds limit) {
    datagram.clear();
    if (state_->fd < 0) {
        state_->error = "not connected";
        return Received::failed;
    }
    pollfd wait{state_->fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&wait, 1, int(limit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        return Received::timed_out;
    }
    // A UDP payload is shorter than 65536 bytes, so recv cannot cut one off.
    char buffer[65536];
    // poll also wakes for a pending socket error, which recv then reports through errno; when poll
    // itself failed, recv is skipped so that errno stays poll's.
    const ssize_t length = ready > 0 ? ::recv(state_->fd, buffer, sizeof buffer, 0) : -1;
    // Zero is a valid length: an empty datagram, not the end of a stream.
    if (length >= 0) {
        datagram.assign(buffer, size_t(length));
        return Received::datagram;
    }
    state_->error = std::strerror(errno);
    return errno == ECONNREFUSED ? Received::refused : Received::failed;
}

int UdpSocket::local_port() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (state_->fd < 0 || ::getsockname(state_->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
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
