/*
 * Answers state polls over UDP from one background thread. start() binds the socket and launches
 * serve(), which waits for a datagram, checks it with is_poll and sends back what answer() builds
 * from the shared GameState. The destructor stops the thread and then closes the socket.
 */
#include "query_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace orvane::tools {
namespace {

constexpr std::uint16_t kMagic = 0xF6D5;
constexpr std::uint32_t kChangelist = 365306;  // the build the sample answers were recorded with

// Writes the lowest byte first: put(out, 0xF6D5, 2) appends D5 F6, the same two bytes is_poll
// expects at the start of a request.
void put(std::string& out, std::uint64_t value, int bytes) {
    for (int byte = 0; byte < bytes; ++byte) {
        out += char((value >> (8 * byte)) & 0xFF);
    }
}

// The explicit length 4 is needed because the literal holds a zero byte, where a plain C string
// comparison would stop.
bool is_poll(const std::string& request) {
    // magic, 0 (Poll Server State), protocol 1, an 8-byte cookie, the terminator
    return request.size() == 13 && request.compare(0, 4, "\xD5\xF6\x00\x01", 4) == 0 && request[12] == '\x01';
}

}  // namespace

// The join must come before the close, or serve() could poll a descriptor that is closed or
// already reused. It notices the flag within about 50 ms when idle.
QueryPort::~QueryPort() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool QueryPort::start(const std::string& host, int port, bool silent, std::string& error) {
    // Set before the thread exists, so serve() can read this plain bool without a lock.
    silent_ = silent;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    if (fd_ < 0 || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot listen on UDP " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    thread_ = std::thread([this] { serve(); });
    return true;
}

// The request must have passed is_poll, since substr(4, 8) relies on its length. With four
// versions and a 5-byte name the reply is 46 bytes long.
std::string QueryPort::answer(const std::string& request) const {
    // Loading is tested first, so it hides both the claimed and the playing state.
    const std::uint8_t server_state = state_.loading()              ? 2  // Loading
                                      : !state_.claimed()           ? 1  // Idle: no game yet
                                      : state_.engine_initialized() ? 3  // Playing
                                                                    : 1;
    std::string out;
    put(out, kMagic, 2);
    put(out, 1, 1);  // Server State Response
    put(out, 1, 1);  // protocol version
    out += request.substr(4, 8);
    put(out, server_state, 1);
    put(out, kChangelist, 4);
    put(out, state_.script().modded ? 1 : 0, 8);  // flags: bit 0 modded
    const auto versions = state_.versions();
    put(out, versions.size(), 1);
    for (const auto& [id, version] : versions) {
        put(out, id, 1);
        put(out, version, 2);
    }
    const std::string name = state_.server_name();
    put(out, name.size(), 2);
    out += name;
    put(out, 1, 1);
    return out;
}

void QueryPort::serve() {
    while (!stopping_) {
        pollfd wait{fd_, POLLIN, 0};
        // The timeout makes the loop look at stopping_ again even when no datagram arrives.
        if (::poll(&wait, 1, 50) != 1) {
            continue;
        }
        char buffer[512];
        sockaddr_storage from{};
        socklen_t from_length = sizeof from;
        const ssize_t length =
            ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        // A failed receive becomes an empty request, which is_poll turns down.
        const std::string request(buffer, size_t(length > 0 ? length : 0));
        // A hung server answers nothing, on any port.
        if (silent_ || !is_poll(request) || state_.hung()) {
            continue;
        }
        const std::string reply = answer(request);
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
}

}  // namespace orvane::tools
