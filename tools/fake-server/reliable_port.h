#pragma once

#include <string>

namespace orvane::tools {

// The reliable messaging port (TCP, -ReliablePort=): connections are accepted and closed, so that
// a client sees the port open, as it would on the real server. The socket lives as long as the
// process.
bool open_reliable_port(const std::string& host, int port, std::string& error);

}  // namespace orvane::tools
