#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace orvane {

// The log lines of this run: the newest ones for the viewer and a rebuilt panel, and the ones the
// panel has yet to show. Any thread may add; the window thread takes.
class LogBook {
public:
    static constexpr size_t RECENT_LIMIT = 500;
    static constexpr size_t PANEL_LIMIT = 600;

    // "[HH:MM:SS] " and the message, kept; returns the line.
    std::string add(const std::string& message);
    std::vector<std::string> recent() const;
    // The newest `count` lines for a freshly built panel; take_pending() then hands out only later ones.
    std::vector<std::string> lines_for_new_panel(size_t count);
    // The lines kept since the panel last took them; only the newest PANEL_LIMIT, since the panel
    // keeps no more (a flood while the window is busy costs no memory).
    std::vector<std::string> take_pending();

    struct Numbered {
        unsigned long long last = 0;     // the number of the newest line so far (lines count from 1)
        std::vector<std::string> lines;  // the kept lines after the asked-for number, oldest first
    };
    // For readers that follow the log from elsewhere (the web console): what came after `after`.
    Numbered lines_after(unsigned long long after) const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> recent_;
    std::deque<std::string> pending_;
    unsigned long long logged_ = 0;
};

}  // namespace orvane
