#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace orvane {

// The background threads of one service. Destroying it asks every thread to stop and waits for
// them; their waits wake on the stop token, so that returns promptly.
class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads() { stop_all(); }

    // Returns false once stopping has begun; the work is then not started.
    bool spawn(std::function<void(std::stop_token)> work);
    void stop_all();

private:
    struct Worker {
        std::jthread thread;
        std::atomic<bool> done{false};
    };
    std::mutex mutex_;
    std::list<Worker> workers_;
    bool stopping_ = false;
};

}  // namespace orvane
