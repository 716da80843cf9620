#pragma once

#include <string_view>

namespace orvane {

enum class LogSeverity { info, warning, error };

// How one of the program's log messages reads, by how it begins (blanks in front aside): a
// warning carries ⚠️, ⛔ or 🚫 in front, an error ❌, and the few failure texts written without a
// mark are known by their words, in either language. The server's own output is information.
LogSeverity log_severity(std::string_view message);

}  // namespace orvane
