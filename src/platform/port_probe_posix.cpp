#include "port_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::platform {

bool tcp_port_answers(const std::string& host, int port, std::chrono::milliseconds limit) {
    if (port <= 0 || port > 65535) {
        return false;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return false;
    }
    bool answered = false;
    for (addrinfo* address = found; address && !answered; address = address->ai_next) {
        const int socket_fd =
            socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (socket_fd < 0) {
            continue;
        }
        fcntl(socket_fd, F_SETFL, fcntl(socket_fd, F_GETFL) | O_NONBLOCK);
        if (connect(socket_fd, address->ai_addr, address->ai_addrlen) == 0) {
            answered = true;
        } else if (errno == EINPROGRESS) {
            pollfd wait{socket_fd, POLLOUT, 0};
            if (poll(&wait, 1, int(limit.count())) == 1) {
                int error = 0;
                socklen_t length = sizeof(error);
                answered = getsockopt(socket_fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
        close(socket_fd);
    }
    freeaddrinfo(found);
    return answered;
}

}  // namespace orvane::platform
