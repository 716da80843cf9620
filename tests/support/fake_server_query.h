#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvane::test {

// A loopback stand-in for the game server's Lightweight Query API (UDP): it answers "Poll Server
// State" with what the test set, byte for byte as the real server lays it out, or stays silent.
class FakeServerQuery {
public:
    struct Reply {
        std::uint8_t state = 3;  // 0 offline, 1 idle, 2 loading, 3 playing
        std::map<std::uint8_t, std::uint16_t> versions = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
        std::string name;
        std::uint32_t changelist = 365306;
        std::uint64_t flags = 0;
    };

    // Listens on 127.0.0.1:port (the game port: TCP for the API, UDP for this).
    explicit FakeServerQuery(int port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(std::uint16_t(port));
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            throw std::runtime_error("cannot bind UDP port " + std::to_string(port));
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeServerQuery() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }

    void set(Reply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    // Changes one sub-state's version, as the server does when that part changes.
    void bump(std::uint8_t id) {
        std::lock_guard lock(mutex_);
        ++reply_.versions[id];
    }
    // Silent: requests are read and dropped, as behind a firewall.
    void set_silent(bool silent) { silent_ = silent; }
    int requests() const { return requests_; }

private:
    static void put(std::string& out, std::uint64_t value, int bytes) {
        for (int byte = 0; byte < bytes; ++byte) {
            out += char((value >> (8 * byte)) & 0xFF);
        }
    }

    std::string answer(const std::string& request) {
        std::lock_guard lock(mutex_);
        std::string out;
        put(out, 0xF6D5, 2);
        put(out, 1, 1);
        put(out, 1, 1);
        out += request.substr(4, 8);  // the cookie, echoed
        put(out, reply_.state, 1);
        put(out, reply_.changelist, 4);
        put(out, reply_.flags, 8);
        put(out, reply_.versions.size(), 1);
        for (const auto& [id, version] : reply_.versions) {
            put(out, id, 1);
            put(out, version, 2);
        }
        put(out, reply_.name.size(), 2);
        out += reply_.name;
        put(out, 1, 1);
        return out;
    }

    void serve() {
        while (!stopping_) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 20) != 1) {
                continue;
            }
            char buffer[512];
            sockaddr_storage from{};
            socklen_t from_length = sizeof from;
            const ssize_t length =
                ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
            const std::string request(buffer, size_t(std::max<ssize_t>(length, 0)));
            if (request.size() != 13 || request.compare(0, 4, "\xD5\xF6\x00\x01", 4) != 0) {
                continue;
            }
            ++requests_;
            if (silent_) {
                continue;
            }
            const std::string reply = answer(request);
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
        }
    }

    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> silent_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    Reply reply_;
};

}  // namespace orvane::test
