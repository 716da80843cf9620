#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "game_state.h"

namespace orvane::tools {

// The Lightweight Query API on the game port (UDP): answers "Poll Server State" with the server's
// state, the versions of its parts and its name, laid out as the real server sends them.
class QueryPort {
public:
    explicit QueryPort(GameState& state) : state_(state) {}
    QueryPort(const QueryPort&) = delete;
    QueryPort& operator=(const QueryPort&) = delete;
    ~QueryPort();

    // Binds at once; `silent` reads polls and never answers them (a firewall's doing).
    bool start(const std::string& host, int port, bool silent, std::string& error);

private:
    void serve();
    std::string answer(const std::string& request) const;

    GameState& state_;
    int fd_ = -1;
    bool silent_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace orvane::tools
