#pragma once

#include <QObject>
#include <functional>
#include <mutex>

namespace orvane {

// Hands work from any thread to the thread that made the queue, whose event loop runs it in order
// (the program without a window has no window thread; its main thread takes that part).
class MainThreadQueue {
public:
    // Never blocks; after close(), or when the loop has ended, the work is dropped. A callable that
    // throws is dropped too.
    void post(std::function<void()> work);
    // From then on nothing is posted; what waits is dropped. On the queue's own thread.
    void close();
    // Owner of timers that must not outlive the queue.
    QObject* context() { return &anchor_; }

private:
    std::mutex mutex_;
    bool open_ = true;
    QObject anchor_;
};

}  // namespace orvane
