/*
 * Posts callables as queued events on anchor_, with one mutex making the open check and the post a
 * single step against close().
 */
#include "app/main_thread_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace orvane {

void MainThreadQueue::post(std::function<void()> work) {
    const std::lock_guard lock(mutex_);
    if (!open_) {
        return;
    }
    QMetaObject::invokeMethod(
        &anchor_,
        [work = std::move(work)] {
            try {
                work();
            } catch (...) {
                // Dropped, as the window's queue drops it.
            }
        },
        Qt::QueuedConnection);
}

void MainThreadQueue::close() {
    {
        const std::lock_guard lock(mutex_);
        open_ = false;
    }
    // Since open_ is already false, no new event can follow this removal.
    QCoreApplication::removePostedEvents(&anchor_);
}

}  // namespace orvane
