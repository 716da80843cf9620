/*
 * Keeps a set of busy keys and applies it to the buttons bound to each key. run() claims its keys,
 * gives the work to a worker thread and posts the closure that the work returns to the window
 * thread; begin() makes the same claim for work that runs elsewhere. The maps and the set have no
 * lock, so they belong to the window thread, and a finisher touches them only through the queue.
 */
#include "ui/busy_actions.h"

#include <QAbstractButton>
#include <algorithm>

namespace orvane {

BusyActions::BusyActions(UiQueue& queue) : post_(queue.poster()) {}

BusyActions::~BusyActions() {
    stop_all();
}

void BusyActions::bind(const std::string& key, QAbstractButton* button) {
    auto& list = buttons_[key];
    // Qt nulls a QPointer when its widget is deleted. Dropping those entries here keeps the list
    // from growing each time a page is rebuilt.
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& kept) { return kept.isNull(); }),
               list.end());
    list.emplace_back(button);
    _apply(key);
}

void BusyActions::set_enabled(const std::string& key, bool enabled) {
    // Remembered even while the key is busy; _apply uses it once the key is free again.
    enabled_by_hand_[key] = enabled;
    _apply(key);
}

bool BusyActions::busy(const std::string& key) const {
    return busy_.count(key) != 0;
}

QAbstractButton* BusyActions::button(const std::string& key) const {
    const auto found = buttons_.find(key);
    if (found == buttons_.end()) {
        return nullptr;
    }
    for (const auto& kept : found->second) {
        if (kept) {
            return kept.data();
        }
    }
    return nullptr;
}

void BusyActions::_apply(const std::string& key) {
    const auto found = buttons_.find(key);
    if (found == buttons_.end()) {
        return;
    }
    const auto by_hand = enabled_by_hand_.find(key);
    const bool on = !busy(key) && (by_hand == enabled_by_hand_.end() || by_hand->second);
    for (const auto& kept : found->second) {
        if (kept) {
            kept->setEnabled(on);
        }
    }
}

bool BusyActions::_claim(const std::vector<std::string>& keys) {
    // Every key is tested before the first is inserted, so a refusal leaves nothing half claimed.
    if (std::any_of(keys.begin(), keys.end(), [this](const std::string& key) { return busy(key); })) {
        return false;
    }
    for (const std::string& key : keys) {
        busy_.insert(key);
        _apply(key);
    }
    return true;
}

void BusyActions::_end(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        busy_.erase(key);
        _apply(key);
    }
}

std::optional<BusyActions::Finish> BusyActions::begin(const std::vector<std::string>& keys) {
    if (!_claim(keys)) {
        return std::nullopt;
    }
    return [this, keys, post = post_](std::function<void()> then) {
        // `this` is reached only through the queue, which is closed before the actions go.
        post([this, keys, then = std::move(then)] {
            // The keys are freed first, so `then` can start another action on the same keys.
            _end(keys);
            if (then) {
                then();
            }
        });
    };
}

bool BusyActions::run(const std::vector<std::string>& keys, Work work) {
    std::optional<Finish> finish = begin(keys);
    if (!finish) {
        return false;
    }
    const bool started = workers_.spawn([work = std::move(work), finish = *finish](std::stop_token stop) {
        std::function<void()> then;
        try {
            then = work(stop);
        } catch (...) {
            // the work reports its own failures; its buttons still come back
        }
        finish(std::move(then));
    });
    // Without a worker the finisher is never called, so the claim is undone here.
    if (!started) {
        _end(keys);
    }
    return started;
}

void BusyActions::stop_all() {
    // Finishers made after this drop their closure; earlier ones carry their own copy of the old
    // poster.
    post_ = [](std::function<void()>) {};
    workers_.stop_all();
}

}  // namespace orvane
