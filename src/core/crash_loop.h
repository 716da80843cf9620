#pragma once

#include <QDateTime>
#include <deque>

namespace orvane {

// Three ends the manager did not ask for within ten minutes: a server that cannot stay up is not
// started again and again, but left stopped until someone starts it by hand.
class CrashLoopBreaker {
public:
    static constexpr int LIMIT = 3;
    static constexpr qint64 WINDOW_SECONDS = 600;

    // Notes an end; true when automatic restarts are now paused.
    bool record_end(const QDateTime& when);
    bool paused() const { return paused_; }
    // A start by hand: the count begins anew.
    void reset();

private:
    std::deque<QDateTime> ends_;
    bool paused_ = false;
};

}  // namespace orvane
