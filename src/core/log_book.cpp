/*
 * Stamps each message with the local time and keeps the line in two bounded queues under one
 * mutex: a window of the newest lines, and those waiting for the panel, emptied when it takes
 * them. A running count numbers the lines for readers that follow along.
 */
#include "core/log_book.h"

#include <algorithm>

#include "core/clock.h"

namespace orvane {

std::string LogBook::add(const std::string& message) {
    std::string line;
    // 11 is the length of "[HH:MM:SS] ".
    line.reserve(message.size() + 11);
    line.append("[").append(local_time_of_day()).append("] ").append(message);
    const std::lock_guard lock(mutex_);
    recent_.push_back(line);
    // Counted under the same lock as the push, so the newest kept line always has the number
    // `logged_`.
    ++logged_;
    if (recent_.size() > RECENT_LIMIT) {
        recent_.pop_front();
    }
    pending_.push_back(line);
    if (pending_.size() > PANEL_LIMIT) {
        pending_.pop_front();
    }
    return line;
}

std::vector<std::string> LogBook::recent() const {
    const std::lock_guard lock(mutex_);
    return {recent_.begin(), recent_.end()};
}

std::vector<std::string> LogBook::lines_for_new_panel(size_t count) {
    const std::lock_guard lock(mutex_);
    pending_.clear();  // the new panel starts with them
    const size_t first = recent_.size() > count ? recent_.size() - count : 0;
    return {recent_.begin() + std::ptrdiff_t(first), recent_.end()};
}

std::vector<std::string> LogBook::take_pending() {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> lines(std::make_move_iterator(pending_.begin()),
                                   std::make_move_iterator(pending_.end()));
    pending_.clear();
    return lines;
}

LogBook::Numbered LogBook::lines_after(unsigned long long after) const {
    const std::lock_guard lock(mutex_);
    Numbered numbered{logged_, {}};
    // With 620 logged and 500 kept this is 121: a reader asking after 100 starts there, and one
    // asking after 620 gets no lines.
    const unsigned long long first = logged_ - recent_.size() + 1;  // the number of recent_.front()
    for (unsigned long long number = std::max(after + 1, first); number <= logged_; ++number) {
        numbered.lines.push_back(recent_[size_t(number - first)]);
    }
    return numbered;
}

}  // namespace orvane
