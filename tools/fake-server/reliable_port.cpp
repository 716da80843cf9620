/*
 * Opens a TCP listener and hands it to a detached thread that closes each connection as soon as it
 * is accepted. Setup errors are returned to the caller before any thread starts.
 */
#include "reliable_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace orvane::tools {

bool open_reliable_port(const std::string& host, int port, std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: " + host;
        return false;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Closing connections from this side can leave them in TIME_WAIT; SO_REUSEADDR lets a
    // restarted server bind the port regardless.
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        // Read errno before close(), which may overwrite it.
        error = std::strerror(errno);
        if (listener >= 0) {
            ::close(listener);
        }
        return false;
    }
    // The descriptor is captured by value because the thread outlives this call.
    std::thread([listener] {
        for (;;) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0) {
                ::close(connection);
            } else if (errno != EINTR) {
                return;
            }
        }
    }).detach();
    return true;
}

}  // namespace orvane::tools
