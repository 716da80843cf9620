// Stops that save, the grace before a kill, and the hang watchdog, against the server simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "core/server_query.h"
#include "integration/supervision_fixture.h"

using namespace orvane;
using namespace orvane::test;
using testing::ElementsAre;

namespace {

const std::string SAVED = "log:💾 已保存存档 Orvane Sim World_stop 并关闭服务器";

}  // namespace

TEST_F(Supervision, EveryStopPathSavesThroughTheApiBeforeTheShutdown) {
    // The window's stop, schedule stop and self-update call stop(); delete and the demo's exit
    // wait for it; restart stops first.
    const std::pair<const char*, std::function<void()>> paths[] = {
        {"stop", [&] { manager->stop(); }},
        {"stop_and_wait", [&] { EXPECT_EQ(manager->stop_and_wait(), StopOutcome::saved); }},
        {"restart",
         [&] {
             manager->restart({root, port, reliable_port, 6, ""});
         }},
    };
    for (const auto& [name, stop] : paths) {
        SCOPED_TRACE(name);
        events.clear();
        QFile::remove(QString::fromStdString(calls_file()));
        ASSERT_TRUE(start().first);
        ASSERT_TRUE(wait_running());
        stop();
        ASSERT_TRUE(events.wait_for(SAVED));
        EXPECT_THAT(calls(), ElementsAre("QueryServerState 200", "SaveGame 204", "Shutdown 204"));
        EXPECT_TRUE(TempDir::exists(root + "/saves/Orvane Sim World_stop.sav"));
        EXPECT_TRUE(events.has("log:💾 正在通过 API 保存存档 Orvane Sim World_stop..."));
        EXPECT_TRUE(events.has("log:LogCore: Engine exit requested (reason: Server API Shutdown)"));
        EXPECT_TRUE(events.has("log:服务器退出码: 0"));
        EXPECT_TRUE(events.wait_until([&] { return !manager->stopping(); }));
        EXPECT_FALSE(manager->is_running());
        EXPECT_TRUE(processes_under(root).empty());
        EXPECT_FALSE(events.has_prefix("log:⚠️"));
        EXPECT_FALSE(events.has("auto_restart"));
    }
}

TEST_F(Supervision, WithoutAnAcceptedTokenTheStopEndsTheServerOnItsSignal) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "log:ℹ️ 未设置 API Token，无法通过 API 保存，改为发送停止信号"},
        {"not-the-token",
         "log:ℹ️ 无法通过 API 保存（HTTP 401 invalid_token），改为发送停止信号"},
    };
    for (const auto& [token, reason] : cases) {
        SCOPED_TRACE(token);
        events.clear();
        QFile::remove(QString::fromStdString(calls_file()));
        config.set("api_token", token);
        ASSERT_TRUE(start().first);
        ASSERT_TRUE(wait_running());
        StopOutcome outcome = StopOutcome::abandoned;
        std::atomic<bool> done{false};
        manager->stop([&](StopOutcome ended) {
            outcome = ended;
            done = true;
        });
        ASSERT_TRUE(events.wait_until([&] { return done.load(); }));
        EXPECT_EQ(outcome, StopOutcome::on_signal);
        EXPECT_TRUE(events.has(reason));
        EXPECT_TRUE(events.has("log:📨 已向服务器发送停止信号"));
        EXPECT_TRUE(events.has("log:LogCore: Engine exit requested (reason: SIGINT)"));
        EXPECT_TRUE(events.has("log:✅ 服务器收到停止信号后已结束"));
        EXPECT_TRUE(events.has("log:服务器退出码: 0"));
        EXPECT_LT(events.index_of("state:true"), events.index_of("state:false"));  // stopping, then stopped
        for (const std::string& call : calls()) {
            EXPECT_EQ(call.rfind("SaveGame", 0), std::string::npos) << call;
        }
    }
}

TEST_F(Supervision, AServerIgnoringTheSignalIsKilledAfterTheGrace) {
    config.set("api_token", "");
    script({{"ignore_sigint", true}});
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    std::atomic<int> done{0};
    std::atomic<bool> all_killed{true};
    const auto count = [&](StopOutcome outcome) {
        all_killed = all_killed && outcome == StopOutcome::killed;
        ++done;
    };
    manager->stop(count);
    ASSERT_TRUE(events.wait_for("log:📨 已向服务器发送停止信号"));
    manager->stop(count);  // asked again meanwhile: joins the stop under way
    QThread::msleep(300);
    EXPECT_TRUE(manager->is_running());  // waiting out the grace on the manager's clock
    EXPECT_EQ(processes_under(root).size(), 2u);
    EXPECT_EQ(done, 0);

    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(events.wait_until([&] { return done == 2; }));
    EXPECT_TRUE(all_killed);
    EXPECT_TRUE(events.has("log:⚠️ 服务器在 30 秒后被强制结束"));
    EXPECT_TRUE(events.has("log:✅ 已结束: FactoryServer-Linux-Shipping"));
    EXPECT_EQ(events.count("log:📨 已向服务器发送停止信号"), 1);
    EXPECT_EQ(events.count("log:>>> 正在停止服务器..."), 2);
    EXPECT_FALSE(logged_containing("内存不足"));  // the manager's own kill is no mystery
    EXPECT_TRUE(processes_under(root).empty());
    EXPECT_FALSE(manager->is_running());
    EXPECT_FALSE(events.has("auto_restart"));

    // With no grace at all: killed at once, as earlier versions always did.
    events.clear();
    config.set("stop_grace_seconds", 0);
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    EXPECT_EQ(manager->stop_and_wait(), StopOutcome::killed);
    EXPECT_TRUE(events.has("log:⚠️ 服务器在 0 秒后被强制结束"));
    EXPECT_FALSE(events.has("log:📨 已向服务器发送停止信号"));
    EXPECT_TRUE(processes_under(root).empty());
}

TEST_F(Supervision, StopWithNothingRunningOnlySaysSo) {
    EXPECT_EQ(manager->stop_and_wait(), StopOutcome::nothing_running);
    EXPECT_THAT(events.events(), ElementsAre("log:>>> 正在停止服务器...", "state:false"));
}

TEST_F(Supervision, StopDuringTheWaitCancelsTheRestart) {
    script({{"events", Json::array({{{"at", 0.2}, {"exit", 1}}})}});
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(5)));
    manager->stop();
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(events.wait_for("log:ℹ️ 自动重启已取消"));
    EXPECT_FALSE(events.has("auto_restart"));
    EXPECT_FALSE(manager->pending_restart());
}

TEST_F(Supervision, RestartLogsInOrderAndAsksForANewStart) {
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    events.clear();
    manager->restart({root, port, reliable_port, 6, "-log"});
    ASSERT_TRUE(events.wait_for(SAVED));
    EXPECT_FALSE(events.has_prefix("request_restart"));
    // The console watcher also sleeps in steps of 2 s; advance until the restart's own wait ends.
    ASSERT_TRUE(advance_until("request_restart:" + root + ":" + std::to_string(port) + ":-log",
                              std::chrono::seconds(2)));
    std::vector<std::string> logs;
    for (const std::string& line : logs_from(">>> 重启服务器...")) {
        if (line.rfind("Log", 0) != 0) {  // the server's own lines as it ends
            logs.push_back(line);
        }
    }
    EXPECT_THAT(logs, ElementsAre(">>> 重启服务器...", ">>> 正在停止服务器...",
                                  "💾 正在通过 API 保存存档 Orvane Sim World_stop...", "服务器退出码: 0",
                                  SAVED.substr(4), ">>> 重新启动服务器..."));
    EXPECT_FALSE(manager->manual_stop_requested());

    // The window answers with a new start; the stopped launch never restarts itself.
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(events.wait_for("state:true", 2));  // stopping, then the new launch
    EXPECT_FALSE(events.has("auto_restart"));
    EXPECT_TRUE(manager->is_running());
}

TEST_F(Supervision, CrashComesBackByItselfAndStopLeavesNothing) {
    bus.subscribe(EV::AUTO_RESTART, [&](const Payload&) { start(); });  // what the window does
    script({{"events", Json::array({{{"at", 0.3}, {"crash", true}}})}});
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(events.wait_for("log:服务器退出码: 139"));
    ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(5)));
    script();  // the second run stays up
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(events.wait_for("state:true", 2));
    ASSERT_TRUE(wait_running(2));
    EXPECT_EQ(manager->stop_and_wait(), StopOutcome::saved);
    EXPECT_TRUE(processes_under(root).empty());
    EXPECT_FALSE(manager->is_running());
}

// A save loaded later (from the console, through the API) keeps the API down for longer than the
// set minutes; the query port says it is loading, and the watchdog waits.
TEST_F(Supervision, TheWatchdogWaitsWhileTheQueryPortSaysTheServerLoads) {
    config.set("watchdog_minutes", 1);
    script({{"events", Json::array({{{"at", 1.0}, {"loading", 8.0}}})}});
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    const auto look = [&](std::chrono::seconds by) {
        ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(30)));
        clock.advance(by);
        ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(30)));
    };
    look(std::chrono::minutes(11));  // past the start's grace, before the load
    ASSERT_TRUE(logged_containing("🐕 看门狗已开始监视"));
    ServerQueryClient query;
    ASSERT_TRUE(events.wait_until([&] {
        const auto answer = query.poll("127.0.0.1", port, std::chrono::milliseconds(200));
        return answer && answer->state == ServerQueryState::loading;
    }));
    for (int i = 0; i < 4; ++i) {
        look(std::chrono::seconds(30));  // two minutes of a silent API
    }
    EXPECT_TRUE(logged_containing("⏳ 服务器正在加载存档，看门狗等待加载完成"));
    EXPECT_FALSE(logged_containing("判定为卡死"));
    EXPECT_TRUE(manager->is_running());
}

TEST_F(Supervision, TheWatchdogRestartsAHungServerTheSafeWayButWaitsWhileItLoads) {
    config.set("watchdog_minutes", 1);
    // The API is down while the save loads; the server answers only after that.
    script({{"silent_api", true}, {"events", Json::array({{{"at", 4.0}, {"silent_api", false}}})}});
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    // One look of the watchdog, `by` after its last (at least its pause); returns once it has ended.
    const auto look = [&](std::chrono::seconds by) {
        ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(30)));
        clock.advance(by);
        ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(30)));
    };
    // Long past the start's grace and the set minute, with no answer yet: loading, not hung.
    look(std::chrono::minutes(20));
    EXPECT_FALSE(logged_containing("判定为卡死"));
    for (int i = 0; i < 40 && !logged_containing("🐕 看门狗已开始监视"); ++i) {
        look(std::chrono::seconds(30));
    }
    ASSERT_TRUE(logged_containing("🐕 看门狗已开始监视：服务器 API 已应答，1 分钟无应答将安全重启"));

    // Now it hangs: no output, no answers, no signal handled.
    ::kill(pid_t(server_binary()), SIGUSR1);
    look(std::chrono::seconds(30));
    EXPECT_FALSE(logged_containing("判定为卡死"));  // half a minute is not yet the set minute
    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(
        events.wait_for("log:⚠️ 服务器已 1 "
                        "分钟无应答（HealthCheck），判定为卡死：正在安全重启..."));
    ASSERT_TRUE(events.wait_for("log:📨 已向服务器发送停止信号"));
    EXPECT_TRUE(logged_containing("ℹ️ 无法通过 API 保存（"));  // it was tried first
    clock.advance(std::chrono::seconds(30));  // the grace: a hung server does not end by itself
    ASSERT_TRUE(events.wait_for("log:⚠️ 服务器在 30 秒后被强制结束"));
    ASSERT_TRUE(events.wait_for("log:⚠️ 异常退出，5秒后自动重启..."));  // an abnormal end
    ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(5)));
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(events.wait_for("auto_restart"));
    EXPECT_FALSE(logged_containing("内存不足"));
}
