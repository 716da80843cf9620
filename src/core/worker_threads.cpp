/*
 * Runs each piece of work on its own thread, clears finished ones at the next spawn, and joins the
 * rest in stop_all.
 */
#include "core/worker_threads.h"

namespace orvane {

bool WorkerThreads::spawn(std::function<void(std::stop_token)> work) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return false;
    }
    workers_.remove_if([](const Worker& worker) { return worker.done.load(); });
    // The thread keeps a reference to its Worker, so the container must never move elements; a
    // list doesn't, even when spliced.
    Worker& worker = workers_.emplace_back();
    worker.thread = std::jthread([&worker, work = std::move(work)](std::stop_token stop) {
        work(stop);
        worker.done = true;
    });
    return true;
}

void WorkerThreads::stop_all() {
    std::list<Worker> stopping;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stopping.splice(stopping.end(), workers_);
    }
    // All are asked before the first join, so their waits overlap.
    for (Worker& worker : stopping) {
        worker.thread.request_stop();
    }
    stopping.clear();  // joins
}

}  // namespace orvane
