#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;

namespace orvane {

// The one way onto the window thread. Work is run in the order it was posted: at once when the
// last drain is 50 ms past, else when it will be (so that a flood of log lines is handled in
// batches, one wake-up each), and only then: an idle window has no timer running. The drain also runs inside nested event loops (a message box shown by queued
// work), so an open box never holds back later work such as a scheduled stop or a restart.
class UiQueue : public QObject {
    Q_OBJECT
public:
    explicit UiQueue(QObject* parent = nullptr);
    ~UiQueue() override;

    // Any thread; never blocks on the window. Failing work is dropped, as is work posted after close().
    void post(std::function<void()> work);
    // Asks for a drain without work of its own, e.g. for lines waiting for the log panel.
    void wake();
    // Runs after the queued work of every drain (the log panel's batch).
    void set_after_drain(std::function<void()> after) { after_drain_ = std::move(after); }
    // Runs everything queued now; window thread.
    void drain();
    // Nothing posted from here on runs.
    void close();
    // A poster for threads that may outlive the queue (workers of the window's actions): after
    // close() it drops the work instead of reaching a queue that is gone.
    using Poster = std::function<void(std::function<void()>)>;
    Poster poster();
    bool idle() const;

private:
    struct Gate {
        std::mutex mutex;
        UiQueue* queue = nullptr;
    };
    void _arm();

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool wake_pending_ = false;
    bool closed_ = false;
    QTimer* timer_ = nullptr;
    QElapsedTimer since_drain_;  // window thread
    std::function<void()> after_drain_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace orvane
