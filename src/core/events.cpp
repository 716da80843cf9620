/*
 * Maps each event name to a list of shared callback handles and calls them in the order they were
 * subscribed. One mutex guards the table while it is changed and while emit() copies a list from
 * it. unsubscribe() finds a callback by comparing handles, not functions, so a subscriber must
 * keep its handle to remove the callback later.
 */
#include "core/events.h"

#include <algorithm>
#include <iostream>
#include <typeinfo>

namespace orvane {

EventBus::Subscription EventBus::subscribe(const std::string& event, Callback callback) {
    auto subscription = std::make_shared<const Callback>(std::move(callback));
    subscribe(event, subscription);
    return subscription;
}

void EventBus::subscribe(const std::string& event, const Subscription& subscription) {
    std::lock_guard lock(mutex_);
    table_[event].push_back(subscription);
}

void EventBus::unsubscribe(const std::string& event, const Subscription& subscription) {
    std::lock_guard lock(mutex_);
    const auto list = table_.find(event);
    if (list == table_.end()) {
        return;
    }
    const auto found = std::find(list->second.begin(), list->second.end(), subscription);
    if (found != list->second.end()) {
        list->second.erase(found);
    }
}

void EventBus::emit(const std::string& event, const Payload& payload) const {
    // Calling from a copy lets a callback subscribe or unsubscribe here without deadlocking on the
    // mutex, and keeps the callbacks alive meanwhile. One removed during the emit may still be
    // called.
    std::vector<Subscription> callbacks;
    {
        std::lock_guard lock(mutex_);
        const auto list = table_.find(event);
        if (list != table_.end()) {
            callbacks = list->second;
        }
    }
    for (const Subscription& callback : callbacks) {
        try {
            (*callback)(payload);
        } catch (const std::bad_any_cast& error) {
            std::cerr << "event '" << event
                      << "': a callback read a payload field as the wrong type: " << error.what()
                      << std::endl;
        } catch (const std::exception& error) {
            std::cerr << "event '" << event << "': callback failed: " << typeid(error).name() << ": "
                      << error.what() << std::endl;
        } catch (...) {
            std::cerr << "event '" << event << "': callback failed with an unknown error" << std::endl;
        }
    }
}

}  // namespace orvane
