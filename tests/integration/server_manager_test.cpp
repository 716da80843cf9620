// The supervisor against real launches of the server simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFileInfo>

#include "core/i18n.h"
#include "core/server_manager.h"
#include "support/event_recorder.h"
#include "support/manual_clock.h"
#include "support/service_fixture.h"
#include "support/simulated_server.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;
using testing::ElementsAre;

namespace {

class Supervision : public ServiceFixture {
protected:
    std::string server_dir = root + "/server";
    ManualClock clock;
    std::unique_ptr<ServerManager> manager =
        std::make_unique<ServerManager>(bus, config, clock, ServerManagerOptions{{}, root});
    int port = free_port();

    void SetUp() override { ASSERT_TRUE(install_simulator(server_dir)); }
    void TearDown() override {
        manager.reset();
        kill_processes_under(root);
    }
    void script(const std::string& json) const { dir.write("server/fake-server.json", json); }
    ServerManager::Result start(const std::string& custom = "") {
        return manager->start(root, port, port + 1, 6, custom);
    }
    bool wait_running() const {
        return events.wait_for("state:true") && events.wait_until([&] { return manager->is_running(); });
    }
    std::vector<std::string> logs_from(const std::string& first) const {
        std::vector<std::string> logs;
        bool on = false;
        for (const std::string& event : events.events()) {
            on = on || event == "log:" + first;
            if (on && event.rfind("log:", 0) == 0) {
                logs.push_back(event.substr(4));
            }
        }
        return logs;
    }
};

}  // namespace

TEST(LaunchArgs, DefaultsAndCustomParameters) {
    const std::string base = "-ini:Game:[/Script/Engine.GameSession]:MaxPlayers=4";
    struct Case {
        std::string custom;
        std::vector<std::string> extra;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"-alpha \"beta gamma\"", {"-alpha", "beta gamma"}},
        {"-log -Unattended  -NewConsole", {"-log", "-Unattended", "-NewConsole"}},
        {"'a b' c\\ d", {"a b", "c d"}},
        {"\"x \\\" y\" \"p\\q\"", {"x \" y", "p\\q"}},
        {"'it\\s' #not-a-comment", {"it\\s", "#not-a-comment"}},
        {"-a \"\" -b", {"-a", "", "-b"}},
        {"-open \"unclosed quote", {"-open", "\"unclosed", "quote"}},
        {"-trailing \\", {"-trailing", "\\"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected = {"/srv/server/FactoryServer.sh", "-Port=7777",
                                             "-ReliablePort=8888", base};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(ServerManager::build_args("/srv/server/FactoryServer.sh", 7777, 8888, 4, c.custom),
                  expected)
            << c.custom;
    }
}

TEST_F(Supervision, StartRefusesWithoutRootOrProgramAndLogsNothing) {
    EXPECT_EQ(manager->start("", 7777, 8888, 4, ""), ServerManager::Result(false, "请先设置安装根目录"));
    EXPECT_EQ(manager->start(root + "/elsewhere", 7777, 8888, 4, ""),
              ServerManager::Result(false, "服务器文件不存在"));
    EXPECT_TRUE(events.events().empty());
    EXPECT_FALSE(manager->is_running());
}

TEST_F(Supervision, CleanExitIsNotRestarted) {
    ASSERT_EQ(start("--sim-exit-after=0.3 --sim-exit-code=0"), ServerManager::Result(true, ""));
    ASSERT_TRUE(events.wait_for("state:false"));
    const auto all = events.events();
    EXPECT_EQ(all[0], "log:>>> 正在启动服务器...");
    EXPECT_EQ(
        all[1],
        "log:命令: " + server_dir + "/FactoryServer.sh -Port=" + std::to_string(port) +
            " -ReliablePort=" + std::to_string(port + 1) +
            " -ini:Game:[/Script/Engine.GameSession]:MaxPlayers=6 --sim-exit-after=0.3 --sim-exit-code=0");
    EXPECT_TRUE(events.has("log:服务器退出码: 0"));
    EXPECT_FALSE(events.has_prefix("log:⚠️"));
    EXPECT_LT(events.index_of("state:true"), events.index_of("state:false"));
    EXPECT_FALSE(manager->is_running());
}

TEST_F(Supervision, AbnormalExitRestartsAfterTheWaitOnlyWhenWanted) {
    for (const bool wanted : {true, false}) {
        events.clear();
        config.set("auto_restart", wanted);
        ASSERT_TRUE(start("--sim-exit-after=0.2 --sim-exit-code=1").first);
        ASSERT_TRUE(events.wait_for("log:服务器退出码: 1"));
        if (!wanted) {
            ASSERT_TRUE(events.wait_for("state:false"));
            EXPECT_FALSE(events.has_prefix("log:⚠️"));
            continue;
        }
        ASSERT_TRUE(events.wait_for("log:⚠️ 异常退出，5秒后自动重启..."));
        ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(5)));
        EXPECT_FALSE(events.has("auto_restart"));
        clock.advance(std::chrono::seconds(5));
        ASSERT_TRUE(events.wait_for("auto_restart"));
        EXPECT_TRUE(events.has("log:🔄 执行自动重启..."));
        EXPECT_FALSE(events.has("state:false"));  // the window stays "running" through the wait
    }
}

TEST_F(Supervision, StopDuringTheWaitCancelsTheRestart) {
    ASSERT_TRUE(start("--sim-exit-after=0.2 --sim-exit-code=1").first);
    ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(5)));
    manager->stop();
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(events.wait_for("log:ℹ️ 自动重启已取消"));
    EXPECT_FALSE(events.has("auto_restart"));
    EXPECT_FALSE(manager->pending_restart());
}

TEST_F(Supervision, StopEndsBothProcessesAndNeverRestarts) {
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    ASSERT_TRUE(events.wait_until([&] { return processes_under(root).size() == 2; }));
    manager->stop();
    EXPECT_TRUE(events.has("log:✅ 已结束: FactoryServer.sh"));
    EXPECT_TRUE(events.has("log:✅ 已结束: FactoryServer-Linux-Shipping"));
    ASSERT_TRUE(events.wait_for("log:服务器退出码: -9"));
    EXPECT_TRUE(events.wait_until([&] { return processes_under(root).empty(); }));
    EXPECT_FALSE(manager->is_running());
    EXPECT_FALSE(events.has_prefix("log:⚠️"));
    EXPECT_FALSE(events.has("auto_restart"));
}

TEST_F(Supervision, StopWithNothingRunningOnlySaysSo) {
    manager->stop();
    EXPECT_THAT(events.events(), ElementsAre("log:>>> 正在停止服务器...", "state:false"));
}

TEST_F(Supervision, RestartLogsInOrderAndAsksForANewStart) {
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    ASSERT_TRUE(
        events.wait_until([&] { return processes_under(root).size() == 2; }));  // the script's child too
    events.clear();
    manager->restart({root, port, port + 1, 6, "-log"});
    ASSERT_TRUE(events.wait_for("log:服务器退出码: -9"));
    ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(2)));
    EXPECT_FALSE(events.has_prefix("request_restart"));
    // The console watcher also sleeps in steps of 2 s; advance until the restart's own wait ends.
    const std::string asked = "request_restart:" + root + ":" + std::to_string(port) + ":-log";
    for (int step = 0; step < 5 && !events.wait_for(asked, 1, 300); ++step) {
        ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(2)));
        clock.advance(std::chrono::seconds(2));
    }
    ASSERT_TRUE(events.has(asked));
    // The stopped server's exit line comes somewhere after the stop began: it races the kills.
    std::vector<std::string> logs;
    for (const std::string& line : logs_from(">>> 重启服务器...")) {
        if (line.rfind("Log", 0) != 0) {  // the server's own start-up lines may still be arriving
            logs.push_back(line);
        }
    }
    const auto exit_line = std::find(logs.begin(), logs.end(), "服务器退出码: -9");
    ASSERT_NE(exit_line, logs.end());
    EXPECT_GT(exit_line - logs.begin(), 1);
    logs.erase(exit_line);
    EXPECT_THAT(logs, ElementsAre(">>> 重启服务器...", ">>> 正在停止服务器...", "✅ 已结束: FactoryServer.sh",
                                  "✅ 已结束: FactoryServer-Linux-Shipping", ">>> 重新启动服务器..."));
    EXPECT_FALSE(manager->manual_stop_requested());

    // The window answers with a new start; the stopped launch never restarts itself.
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(events.wait_for("state:true"));
    EXPECT_FALSE(events.has("auto_restart"));
    EXPECT_TRUE(manager->is_running());
}

TEST_F(Supervision, PlayersAreCountedFromTheServersOutput) {
    script(R"({"startup_seconds": 0.1, "events": [
        {"at": 0.2, "join": "winglessraven"},
        {"at": 0.3, "say": "Player has joined"},
        {"at": 0.4, "say": "Player has left"},
        {"at": 0.5, "say": "Player has left"},
        {"at": 0.6, "say": "Player has left"},
        {"at": 0.7, "say": "client joined and then disconnected"},
        {"at": 0.8, "say_bytes_hex": "4c6f673a20ff6f6bc3"},
        {"at": 1.0, "exit": 0}]})");
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(events.wait_for("log:服务器退出码: 0"));
    const std::vector<std::string> all = events.events();
    std::vector<std::string> counts;
    for (const std::string& event : all) {
        if (event.rfind("join:", 0) == 0 || event.rfind("leave:", 0) == 0) {
            counts.push_back(event);
        }
    }
    EXPECT_THAT(counts, ElementsAre("join:1", "join:2", "leave:1", "leave:0", "leave:0", "join:1"));
    EXPECT_TRUE(events.has("log:LogNet: Join succeeded: winglessraven"));
    EXPECT_TRUE(events.has("log:👤 玩家加入，当前在线: 1"));
    EXPECT_TRUE(events.has("log: 玩家离开，当前在线: 0"));
    EXPECT_TRUE(events.has("log:Log: \xEF\xBF\xBDok\xEF\xBF\xBD"));  // invalid bytes replaced, reader goes on
    EXPECT_EQ(manager->player_count(), 1);
}

TEST_F(Supervision, EnglishLogLinesAreTranslatedWhenProduced) {
    set_language("en");
    ASSERT_TRUE(start("--sim-exit-after=0.2 --sim-exit-code=1").first);
    const bool seen = events.wait_for("log:⚠️ Abnormal exit, auto restart in 5s...");
    set_language("zh-CN");
    ASSERT_TRUE(seen);
    EXPECT_TRUE(events.has("log:>>> Starting server..."));
    EXPECT_TRUE(events.has("log:Server exit code: 1"));
}

TEST_F(Supervision, CrashComesBackByItselfAndStopLeavesNothing) {
    // What the window does with "auto_restart": start again with its settings.
    bus.subscribe(EV::AUTO_RESTART, [&](const Payload&) { start(); });
    script(R"({"startup_seconds": 0.1, "events": [{"at": 0.3, "crash": true}]})");
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(events.wait_for("log:服务器退出码: 139"));
    ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(5)));
    script(R"({"startup_seconds": 0.1})");  // the second run stays up
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(events.wait_for("state:true", 2));
    ASSERT_TRUE(events.wait_until([&] { return manager->is_running(); }));
    manager->stop();
    EXPECT_TRUE(events.wait_until([&] { return processes_under(root).empty(); }));
    EXPECT_FALSE(manager->is_running());
}

TEST_F(Supervision, ServerOutlivesItsSupervisor) {
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    manager.reset();
    ASSERT_EQ(processes_under(root).size(), 2u);
    QThread::msleep(500);  // it keeps running and writing to the closed pipe
    EXPECT_EQ(processes_under(root).size(), 2u);
}
