#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::web {

// The console's connection cap: a fixed number of workers and a bounded wait. A connection beyond
// both is served on the accepting thread, marked so that it gets a short "busy" answer; meanwhile
// no further connection is accepted.
class BoundedTaskQueue : public httplib::TaskQueue {
public:
    BoundedTaskQueue(size_t workers, size_t most_waiting);
    ~BoundedTaskQueue() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    // True on the thread that serves a connection over the cap.
    static bool overloaded_here();

private:
    void _work();

    const size_t most_waiting_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> waiting_;
    size_t busy_ = 0;
    bool shutting_down_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace orvane::web
