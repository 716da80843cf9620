#include "port_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace orvane::platform {

bool tcp_port_answers(const std::string& host, int port, std::chrono::milliseconds limit) {
    if (port <= 0 || port > 65535) {
        return false;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return false;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    bool answered = false;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) == 0) {
        for (addrinfo* address = found; address && !answered; address = address->ai_next) {
            SOCKET socket_fd = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
            if (socket_fd == INVALID_SOCKET) {
                continue;
            }
            u_long nonblocking = 1;
            ioctlsocket(socket_fd, FIONBIO, &nonblocking);
            if (connect(socket_fd, address->ai_addr, int(address->ai_addrlen)) == 0) {
                answered = true;
            } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
                fd_set writable;
                fd_set failed;
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(socket_fd, &writable);
                FD_SET(socket_fd, &failed);
                timeval wait{long(limit.count() / 1000), long(limit.count() % 1000 * 1000)};
                answered =
                    select(0, nullptr, &writable, &failed, &wait) == 1 && FD_ISSET(socket_fd, &writable);
            }
            closesocket(socket_fd);
        }
        freeaddrinfo(found);
    }
    WSACleanup();
    return answered;
}

}  // namespace orvane::platform
