/*
 * Runs jobs on a fixed set of threads fed by one deque, or on the caller's thread when the deque
 * is full. The mutex guards the deque, the busy count and the shutdown flag, but is released while
 * a job runs. Shutdown lets the workers empty the deque before it joins them, and the destructor
 * calls it so that no worker outlives the members it uses.
 */
#include "web/task_queue.h"

namespace orvane::web {
namespace {

thread_local bool overloaded = false;

}  // namespace

BoundedTaskQueue::BoundedTaskQueue(size_t workers, size_t most_waiting) : most_waiting_(most_waiting) {
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) {
        threads_.emplace_back([this] { _work(); });
    }
}

BoundedTaskQueue::~BoundedTaskQueue() {
    shutdown();
}

bool BoundedTaskQueue::overloaded_here() {
    return overloaded;
}

void BoundedTaskQueue::enqueue(std::function<void()> fn) {
    {
        std::unique_lock lock(mutex_);
        // Idle workers raise the limit, as they will soon take queued jobs: with 12 workers, 5 of
        // them busy, and 48 allowed to wait, up to 55 may be queued.
        const size_t idle = threads_.size() > busy_ ? threads_.size() - busy_ : 0;
        if (waiting_.size() < most_waiting_ + idle) {
            waiting_.push_back(std::move(fn));
            lock.unlock();
            wake_.notify_one();
            return;
        }
    }
    overloaded = true;
    fn();
    overloaded = false;
}

void BoundedTaskQueue::shutdown() {
    {
        const std::lock_guard lock(mutex_);
        if (shutting_down_) {
            return;
        }
        shutting_down_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void BoundedTaskQueue::_work() {
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return shutting_down_ || !waiting_.empty(); });
            if (waiting_.empty()) {
                return;  // shutting down with nothing left to serve
            }
            fn = std::move(waiting_.front());
            waiting_.pop_front();
            ++busy_;
        }
        fn();
        const std::lock_guard lock(mutex_);
        --busy_;
    }
}

}  // namespace orvane::web
