#pragma once

#include <chrono>
#include <string>

namespace orvane::platform {

// Whether something accepts a TCP connection at host:port (an IPv4 or IPv6 address, or a name)
// within `limit`. A refused, unreachable or unanswered connection is false.
bool tcp_port_answers(const std::string& host, int port, std::chrono::milliseconds limit);

}  // namespace orvane::platform
