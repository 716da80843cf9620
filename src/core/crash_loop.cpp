/*
 * Keeps the ends less than 600 seconds older than the newest; the third sets a pause that only
 * reset() lifts.
 */
#include "core/crash_loop.h"

namespace orvane {

bool CrashLoopBreaker::record_end(const QDateTime& when) {
    ends_.push_back(when);
    while (!ends_.empty() && ends_.front().secsTo(when) >= WINDOW_SECONDS) {
        ends_.pop_front();
    }
    paused_ = paused_ || int(ends_.size()) >= LIMIT;
    return paused_;
}

void CrashLoopBreaker::reset() {
    ends_.clear();
    paused_ = false;
}

}  // namespace orvane
