/*
 * Pins the contract of the event bus: emit runs the callbacks of one event name in the order of
 * subscription and has finished them when it returns. Each test builds its own bus, so no
 * subscription leaks into another test. The callbacks write to locals captured by reference, which
 * the test reads straight after emit. Failing callbacks, changes to the subscriptions during an
 * emit and several emitting threads are covered too.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/events.h"

using namespace orvane;

TEST(EventBus, EmitWithoutSubscribersDoesNothing) {
    EventBus bus;
    EXPECT_NO_THROW(bus.emit(EV::LOG, {{"message", std::string("x")}}));
}

TEST(EventBus, CallbacksRunInOrderWithTheirFields) {
    EventBus bus;
    std::vector<std::string> calls;
    bus.subscribe(EV::PLAYER_JOIN,
                  [&](const Payload& p) { calls.push_back("a" + std::to_string(p.get<int>("count"))); });
    bus.subscribe(EV::PLAYER_JOIN,
                  [&](const Payload& p) { calls.push_back("b" + std::to_string(p.get<int>("count"))); });
    bus.subscribe(EV::PLAYER_LEAVE, [&](const Payload&) { calls.push_back("leave"); });
    bus.emit(EV::PLAYER_JOIN, {{"count", 3}});
    EXPECT_EQ(calls, (std::vector<std::string>{"a3", "b3"}));
}

TEST(EventBus, FailingCallbacksAreReportedAndTheRestStillRun) {
    EventBus bus;
    int later = 0;
    // Four ways to fail come before the one callback that counts: a standard exception, a missing
    // field, a field read as the wrong type, and a thrown int, which only a catch-all handler can
    // catch.
    bus.subscribe(EV::LOG, [](const Payload&) { throw std::runtime_error("boom"); });
    bus.subscribe(EV::LOG, [](const Payload& p) { p.get<std::string>("not_there"); });
    bus.subscribe(EV::LOG, [](const Payload& p) { p.get<int>("message"); });  // wrong type
    bus.subscribe(EV::LOG, [](const Payload&) { throw 42; });
    bus.subscribe(EV::LOG, [&](const Payload&) { ++later; });
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(bus.emit(EV::LOG, {{"message", std::string("hi")}}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(later, 1);
    EXPECT_NE(err.find("boom"), std::string::npos);
    EXPECT_NE(err.find("not_there"), std::string::npos);
    EXPECT_NE(err.find("wrong type"), std::string::npos);
    EXPECT_NE(err.find("unknown error"), std::string::npos);
}

TEST(EventBus, UnsubscribingDuringEmitTakesEffectFromTheNextEmit) {
    EventBus bus;
    int calls = 0;
    EventBus::Subscription self;
    // self is captured by reference because it gets its value only once subscribe has returned. A
    // copy taken here would still be empty when the callback runs.
    self = bus.subscribe(EV::MONITOR_TICK, [&](const Payload&) {
        ++calls;
        bus.unsubscribe(EV::MONITOR_TICK, self);
    });
    bus.emit(EV::MONITOR_TICK);
    bus.emit(EV::MONITOR_TICK);
    EXPECT_EQ(calls, 1);
}

TEST(EventBus, SameCallbackTwiceRunsTwiceAndOneUnsubscribeLeavesOne) {
    EventBus bus;
    int calls = 0;
    const auto subscription = bus.subscribe(EV::SCHEDULE_START, [&](const Payload&) { ++calls; });
    // Passing the handle instead of a callable lists the same callback a second time. The counts
    // follow from that: 2 after the first emit, then one more for the single entry left, which
    // makes 3.
    bus.subscribe(EV::SCHEDULE_START, subscription);
    bus.emit(EV::SCHEDULE_START);
    EXPECT_EQ(calls, 2);
    bus.unsubscribe(EV::SCHEDULE_START, subscription);
    bus.emit(EV::SCHEDULE_START);
    EXPECT_EQ(calls, 3);
    bus.unsubscribe(EV::SCHEDULE_START, subscription);
    bus.unsubscribe(EV::SCHEDULE_START, subscription);  // not listed any more: nothing happens
    bus.unsubscribe("never_subscribed", subscription);
    bus.emit(EV::SCHEDULE_START);
    EXPECT_EQ(calls, 3);
}

TEST(EventBus, CallbackMayEmitAndSubscribeWithoutBlocking) {
    EventBus bus;
    int nested = 0;
    bus.subscribe(EV::AUTO_RESTART, [&](const Payload&) {
        // Both calls run inside a callback of the same bus. If emit held a non-recursive lock
        // while running callbacks, this would deadlock instead of failing.
        bus.subscribe(EV::SERVER_STATE, [&](const Payload&) { ++nested; });
        bus.emit(EV::SERVER_STATE, {{"running", false}});
    });
    bus.emit(EV::AUTO_RESTART);
    EXPECT_EQ(nested, 1);
}

TEST(EventBus, OneThreadsEventsArriveInOrderWhileOthersEmit) {
    EventBus bus;
    std::mutex mutex;
    std::map<int, std::vector<int>> seen;
    bus.subscribe(EV::LOG, [&](const Payload& p) {
        // Callbacks of different threads can overlap, so the shared map needs its own lock.
        std::lock_guard lock(mutex);
        seen[p.get<int>("thread")].push_back(p.get<int>("n"));
    });
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&bus, t] {
            for (int n = 0; n < 500; ++n) {
                bus.emit(EV::LOG, {{"thread", t}, {"n", n}});
            }
        });
    }
    // Destroying the jthreads joins them, so seen can be read below without the lock. Order is
    // promised within one thread only, hence one list for each.
    threads.clear();
    for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(seen[t].size(), 500u);
        EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end()));
    }
}
