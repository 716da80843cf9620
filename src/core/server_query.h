#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/udp_socket.h"

namespace orvane {

// The game server's Lightweight Query API: one UDP datagram on the game port, no TLS, no token.
// It answers also while a save or the map loads, when the HTTPS API is down.
enum class ServerQueryState : std::uint8_t { offline = 0, idle = 1, loading = 2, playing = 3, unknown = 255 };

// The parts of the server whose version the answer carries: when one changes, the matching HTTPS
// function has something new to say.
enum class ServerSubState : std::uint8_t {
    game_state = 0,         // QueryServerState
    server_options = 1,     // GetServerOptions
    advanced_settings = 2,  // GetAdvancedGameSettings
    save_collection = 3,    // EnumerateSessions
};

struct ServerQueryAnswer {
    std::uint64_t cookie = 0;
    ServerQueryState state = ServerQueryState::unknown;
    std::uint32_t changelist = 0;
    std::uint64_t flags = 0;
    std::map<std::uint8_t, std::uint16_t> versions;  // by sub-state id; unknown ids are kept too
    std::string name;                                // UTF-8; invalid bytes replaced

    bool modded() const { return (flags & 1u) != 0; }
    std::optional<std::uint16_t> version(ServerSubState part) const;
};

// The "Poll Server State" request with this cookie.
std::string server_query_request(std::uint64_t cookie);

// The "Server State Response", or nothing when the datagram is not one (wrong magic, type or
// protocol version, or cut short). What follows the name is not looked at.
std::optional<ServerQueryAnswer> parse_server_query_answer(std::string_view datagram);

// Polls one server's query port after another over one socket. One owner thread.
class ServerQueryClient {
public:
    ServerQueryClient();
    // The answer to one poll, or none when none came within `wait` (refused, silent, unreadable).
    std::optional<ServerQueryAnswer> poll(const std::string& host, int port, std::chrono::milliseconds wait);

private:
    platform::UdpSocket socket_;
    std::string target_;  // host:port the socket points at; empty: to be resolved again
    std::uint64_t cookie_;
};

}  // namespace orvane
