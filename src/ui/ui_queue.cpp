#include "ui/ui_queue.h"

#include <QMetaObject>
#include <QTimer>

namespace orvane {
namespace {

constexpr int kBatchDelayMs = 50;

}  // namespace

UiQueue::UiQueue(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { drain(); });
    gate_->queue = this;
}

UiQueue::~UiQueue() {
    close();
}

void UiQueue::post(std::function<void()> work) {
    try {
        {
            const std::lock_guard lock(mutex_);
            if (closed_) {
                return;
            }
            queue_.push_back(std::move(work));
        }
        wake();
    } catch (...) {
        // out of memory: the work is lost, the caller goes on
    }
}

void UiQueue::wake() {
    const std::lock_guard lock(mutex_);
    if (closed_ || wake_pending_) {
        return;
    }
    wake_pending_ = true;
    // A posted call is the thread-safe way to reach the timer, which lives on the window thread.
    // Posting under the lock: close() cannot finish, nor the queue go, while it is under way.
    QMetaObject::invokeMethod(
        this, [this] { _arm(); }, Qt::QueuedConnection);
}

void UiQueue::_arm() {
    if (timer_->isActive()) {
        return;
    }
    const qint64 waited = since_drain_.isValid() ? since_drain_.elapsed() : kBatchDelayMs;
    if (waited >= kBatchDelayMs) {
        drain();  // nothing ran lately: no batch to gather, and no second wake-up for a timer
    } else {
        timer_->start(int(kBatchDelayMs - waited));
    }
}

void UiQueue::drain() {
    since_drain_.start();
    {
        const std::lock_guard lock(mutex_);
        wake_pending_ = false;  // work posted from now on asks for a drain of its own
    }
    // One item at a time: work that opens a box runs a nested event loop, in which a later drain
    // goes on with the rest of the queue.
    for (;;) {
        std::function<void()> work;
        {
            const std::lock_guard lock(mutex_);
            if (closed_ || queue_.empty()) {
                break;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            if (work) {
                work();
            }
        } catch (...) {
            // queued work reports its own failures; a stray error must not stop the next one
        }
    }
    if (after_drain_) {
        try {
            after_drain_();
        } catch (...) {
            // the panel is a view; the lines are kept elsewhere
        }
    }
}

void UiQueue::close() {
    {
        const std::lock_guard lock(gate_->mutex);
        gate_->queue = nullptr;
    }
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    // `dropped` goes out of scope here, outside the lock: the work's captures may post again.
}

UiQueue::Poster UiQueue::poster() {
    return [gate = gate_](std::function<void()> work) {
        const std::lock_guard lock(gate->mutex);
        if (gate->queue) {
            gate->queue->post(std::move(work));
        }
    };
}

bool UiQueue::idle() const {
    const std::lock_guard lock(mutex_);
    return queue_.empty() && !wake_pending_;
}

}  // namespace orvane
