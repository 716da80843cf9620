#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// How `orvane --headless` runs: the manager without a window, driven through the web console.
struct HeadlessOptions {
    bool quiet = false;                // standard output gets warnings and errors only
    bool stop_server_on_exit = false;  // the end stops the server the safe way first
    bool allow_root = false;           // starts the server also as root
    std::optional<int> web_port;       // the console on this port for this run, whatever is stored
    // How long after the start the server's builds are first checked.
    std::chrono::milliseconds first_server_check{std::chrono::seconds(30)};

    // The options as a command line gives them (for a service unit).
    std::vector<std::string> as_args() const;
};

bool wants_headless(const std::vector<std::string>& args);
// `--allow-root`: the window and the headless program start the server also as root.
bool wants_allow_root(const std::vector<std::string>& args);

// The options among `args` (others are left for the rest of the program); none, with `error`
// saying what to fix, for a port that is none.
std::optional<HeadlessOptions> parse_headless_options(const std::vector<std::string>& args,
                                                      std::string& error);

}  // namespace orvane
