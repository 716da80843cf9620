// The supervisor against real launches of the server simulator: launches, adoption, the ends it
// did not ask for, players and Game.ini.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QFileInfo>
#include <QProcess>
#include <thread>

#include "core/game_ini.h"
#include "core/i18n.h"
#include "core/notifier.h"
#include "integration/supervision_fixture.h"
#include "platform/port_probe.h"
#include "support/https_test_server.h"

using namespace orvane;
using namespace orvane::test;
using testing::ElementsAre;

// Runs the server manager against real simulator processes and judges it by the events it
// publishes, the processes found under the install root and the files left there. One plain test
// checks the argument list; the rest share the Supervision fixture with its root, ports, config,
// clock and recorded events. A test usually scripts the simulator, calls start(), waits for a log
// line or state event and then asserts on the record. The manager's delays run on the fixture's
// clock, so a test waits for the sleeper before it advances the time. Log lines are compared word
// for word.
TEST(LaunchArgs, DefaultsAndCustomParameters) {
    const std::string base = "-ini:Game:[/Script/Engine.GameSession]:MaxPlayers=4";
    struct Case {
        std::string custom;
        std::vector<std::string> extra;
    };
    // Quotes and backslashes follow shell habits with exceptions. Inside double quotes \" gives a
    // quote while \q keeps its backslash; single quotes keep every backslash. An empty "" stays as
    // an argument of its own, but blank input adds none. An unclosed quote is not an error: the
    // text is split at spaces and the quote character stays, so the case gives -open, "unclosed
    // and quote.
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
        // The fixed arguments come first and the custom ones are appended, so the order matters in
        // the comparison. The 4 passed to build_args reappears in base as MaxPlayers=4.
        std::vector<std::string> expected = {"/srv/server/FactoryServer.sh", "-Port=7777",
                                             "-ReliablePort=8888", base};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(ServerManager::build_args("/srv/server/FactoryServer.sh", 7777, 8888, 4, c.custom),
                  expected)
            << c.custom;
    }
}

// These two refusals travel only in the returned pair. No event is published, not even the line
// that announces a start, and the manager does not count as running afterwards.
TEST_F(Supervision, StartRefusesWithoutRootOrProgramAndLogsNothing) {
    EXPECT_EQ(manager->start("", 7777, 8888, 4, ""), ServerManager::Result(false, "请先设置安装根目录"));
    EXPECT_EQ(manager->start(root + "/elsewhere", 7777, 8888, 4, ""),
              ServerManager::Result(false, "服务器文件不存在"));
    EXPECT_TRUE(events.events().empty());
    EXPECT_FALSE(manager->is_running());
}

// A port the server needs that another program holds: the start does not go ahead, and the log and
// the refusal name the program.
TEST_F(Supervision, APortTakenByAnotherProgramIsNamedAndTheStartDoesNotGoAhead) {
    TempDir elsewhere;  // another copy of the simulator, not this root's, on the game port
    elsewhere.write("quiet.json", Json{{"save_dir", elsewhere.file("saves")}}.dump());
    QProcess other;
    other.setWorkingDirectory(QString::fromStdString(elsewhere.path()));
    other.start(ORVANE_FAKE_SERVER, {QStringLiteral("-Port=%1").arg(port),
                                     QString::fromStdString("--sim-script=" + elsewhere.file("quiet.json"))});
    ASSERT_TRUE(other.waitForStarted());
    // waitForStarted() only says that the process exists. The port is taken a little later, and a
    // start tried before that would find it free.
    ASSERT_TRUE(
        events.wait_until([&] { return platform::port_use(platform::PortProtocol::tcp, port).in_use; }));
    const std::string holder = "factory-server-sim（PID " + std::to_string(other.processId()) + "）";

    const auto [started, error] = start();
    EXPECT_FALSE(started);
    EXPECT_THAT(error, testing::StartsWith("端口被占用，服务器未启动："));
    EXPECT_THAT(error, testing::HasSubstr("端口 " + std::to_string(port) + "/TCP（游戏端口）已被 " + holder +
                                          " 占用"));
    EXPECT_TRUE(logged_containing("❌ 端口 " + std::to_string(port) + "/TCP（游戏端口）已被 " + holder +
                                  " 占用，服务器未启动"));
    EXPECT_FALSE(manager->is_running());
    EXPECT_TRUE(processes_under(root).empty());
    // The simulator has to go before the second half, or the game port would still be taken and
    // the reliable port would not be the only conflict.
    other.kill();
    other.waitForFinished();

    // The reliable port is needed over TCP; a listener of this program there is named the same way.
    const int reliable = reliable_port;
    // The test process holds this socket itself, which is why the refusal is expected to carry the
    // result of getpid().
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(reliable));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const auto [refused, why] = start();
    EXPECT_FALSE(refused);
    EXPECT_THAT(why, testing::HasSubstr(std::to_string(reliable) + "/TCP（可靠端口）已被 server_tests（PID " +
                                        std::to_string(::getpid()) + "） 占用"));
    ::close(listener);
    // The same call succeeds once the listener is closed, so a refused start must leave nothing
    // behind that blocks the next one.
    EXPECT_TRUE(start().first);
    EXPECT_TRUE(wait_running());
}

TEST_F(Supervision, TwoQuickStartsGiveOneServer) {
    // A click and the autostart timer, from two threads at once.
    std::atomic<int> accepted{0};
    // The bool of the result adds 0 or 1, so the sum is the number of accepted starts whichever
    // thread wins.
    std::thread first([&] { accepted += start().first; });
    std::thread second([&] { accepted += start().first; });
    first.join();
    second.join();
    EXPECT_EQ(accepted, 1);
    EXPECT_TRUE(manager->is_running());  // from the moment the start was accepted
    ASSERT_TRUE(wait_running());
    EXPECT_EQ(start(), ServerManager::Result(false, ServerManager::ALREADY_RUNNING));
    EXPECT_EQ(events.count("log:>>> 正在启动服务器..."), 1);
    // One line comes from the thread that lost and one from the third start just above.
    EXPECT_EQ(events.count("log:ℹ️ 服务器已在运行，未再启动第二个"), 2);
    // One launch shows up as two processes: the launch script and the server binary below it.
    // Other tests count on the same number.
    EXPECT_EQ(processes_under(root).size(), 2u);
}

TEST_F(Supervision, AServerLeftRunningIsAdoptedRefusedAndRestartedTheSafeWay) {
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    manager.reset();  // the manager goes, its server stays
    ASSERT_EQ(processes_under(root).size(), 2u);

    // Without this, the state and log events of the first manager would satisfy the checks meant
    // for the second.
    events.clear();
    manager = make_manager();
    EXPECT_TRUE(manager->is_running());
    EXPECT_TRUE(manager->adopted());
    EXPECT_TRUE(events.has_prefix("log:🔎 发现已在运行的服务器（PID "));
    EXPECT_TRUE(events.has("state:true"));
    EXPECT_EQ(start(), ServerManager::Result(false, ServerManager::ALREADY_RUNNING));
    EXPECT_TRUE(events.has("log:ℹ️ 服务器已在运行，未再启动第二个"));
    EXPECT_FALSE(events.has("log:>>> 正在启动服务器..."));

    // A restart of an adopted server takes the same way out as a stop: it saves through the API,
    // then shuts down. The calls below prove the order.
    manager->restart({root, port, reliable_port, 6, ""});
    ASSERT_TRUE(events.wait_for("log:💾 已保存存档 Orvane Sim World_stop 并关闭服务器"));
    EXPECT_THAT(calls(), ElementsAre("QueryServerState 200", "SaveGame 204", "Shutdown 204"));
    EXPECT_TRUE(events.has("log:ℹ️ 已接管的服务器已结束（退出码未知）"));
    EXPECT_TRUE(processes_under(root).empty());
    EXPECT_FALSE(manager->is_running());
    // The restart has a wait of its own on the manager's clock, so time is moved in steps of two
    // seconds until the request appears. It is only a request: nothing in this test answers it,
    // and no new server is launched.
    ASSERT_TRUE(
        advance_until("request_restart:" + root + ":" + std::to_string(port) + ":", std::chrono::seconds(2)));
    EXPECT_FALSE(events.has("auto_restart"));
}

TEST_F(Supervision, AnAdoptedServersOwnEndIsLoggedAndNotRestarted) {
    // The end comes 2.5 seconds into the run, which leaves time to replace the manager first. It
    // is then the adopting manager that sees the server go.
    script({{"events", Json::array({{{"at", 2.5}, {"exit", 1}}})}});
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    manager.reset();
    events.clear();
    manager = make_manager();
    ASSERT_TRUE(manager->adopted());
    ASSERT_TRUE(events.wait_for("log:ℹ️ 已接管的服务器已结束（退出码未知）"));
    ASSERT_TRUE(events.wait_for("state:false"));
    EXPECT_FALSE(manager->is_running());
    EXPECT_FALSE(events.has_prefix("log:⚠️"));  // its exit code is unknown: no automatic restart
    EXPECT_FALSE(manager->pending_restart());
    EXPECT_FALSE(events.has("auto_restart"));
}

TEST_F(Supervision, AnEndNobodyAskedForIsRestartedWhateverItsCode) {
    struct Case {
        Json event;
        bool auto_restart;
        std::string exit_line;
        std::string classification;  // empty: none
        std::string waiting;         // empty: no restart
    };
    const std::string own_end =
        "log:ℹ️ 服务器自行退出（并非本程序要求的停止），例如游戏的定时重启";
    // The cases cross a zero and a nonzero exit code with automatic restart on and off. Code 0
    // brings the line about the server leaving by itself in both settings, while a nonzero code is
    // called abnormal only in the restart notice. So code 1 with restarts off logs the bare exit
    // code and nothing more.
    const Case cases[] = {
        {{{"at", 0.3}, {"restart_slot", true}},
         true,
         "log:服务器退出码: 0",
         own_end,
         "log:🔄 5秒后自动重启..."},
        {{{"at", 0.3}, {"exit", 3}},
         true,
         "log:服务器退出码: 3",
         "",
         "log:⚠️ 异常退出，5秒后自动重启..."},
        {{{"at", 0.3}, {"exit", 0}}, false, "log:服务器退出码: 0", own_end, ""},
        {{{"at", 0.3}, {"exit", 1}}, false, "log:服务器退出码: 1", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event.dump());
        // All cases run on one manager and one event record, so a line left from the case before
        // could pass for this one.
        events.clear();
        config.set("auto_restart", c.auto_restart);
        script({{"events", Json::array({c.event})}});
        ASSERT_TRUE(start().first);
        ASSERT_TRUE(events.wait_for(c.exit_line));
        if (c.waiting.empty()) {
            ASSERT_TRUE(events.wait_for("state:false"));
            EXPECT_FALSE(events.has_prefix("log:⚠️"));
            EXPECT_FALSE(events.has_prefix("log:🔄"));
        } else {
            ASSERT_TRUE(events.wait_for(c.waiting));
            // If the clock moved before the manager had begun its five seconds, the wait could
            // start from the later time and never end.
            ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(5)));
            EXPECT_FALSE(events.has("auto_restart"));
            clock.advance(std::chrono::seconds(5));
            // The manager only announces the restart. With no subscriber here to launch anything,
            // the next case begins with no server running.
            ASSERT_TRUE(events.wait_for("auto_restart"));
            EXPECT_TRUE(events.has("log:🔄 执行自动重启..."));
            EXPECT_FALSE(events.has("state:false"));  // the window stays "running" through the wait
        }
        EXPECT_EQ(events.has(c.classification.empty() ? "<none>" : c.classification),
                  !c.classification.empty());
    }
}

// The news of it reaches a webhook: one message for one crash.
TEST_F(Supervision, ACrashAndItsRestartSendOneWebhookMessage) {
    HttpsTestServer receiver(HttpsTestServer::Scheme::http);
    std::mutex mutex;
    std::vector<Json> received;
    // The handler does not run on the test's thread, so the mutex guards the list on both sides.
    receiver.server().Post("/hook", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        received.push_back(Json::parse(request.body));
        response.status = 204;
    });
    receiver.start();
    config.set("webhooks", Json::array({new_webhook(receiver.url("/hook"), WEBHOOK_JSON)}));
    Notifier notifier(bus, config, clock);
    notifier.start();
    script({{"events", Json::array({{{"at", 0.3}, {"exit", 3}}})}});
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(events.wait_for("log:⚠️ 异常退出，5秒后自动重启..."));
    ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(5)));
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(events.wait_for("auto_restart"));
    ASSERT_TRUE(events.wait_until([&] {
        std::lock_guard lock(mutex);
        return !received.empty();
    }));
    // The wait above ends at the first message. The count is taken after the notifier has stopped,
    // so a second message that arrived by then fails the test. The lock comes after stop(),
    // because a request still being handled needs the same mutex.
    notifier.stop();
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["event"], "crash_restart");
    EXPECT_EQ(received[0]["text"], "⚠️ 服务器异常退出，已自动重启");
}

TEST_F(Supervision, ThreeUnwantedEndsWithinTenMinutesPauseRestartsUntilAStartByHand) {
    // The count of ends has to survive the starts made from this handler; otherwise the third
    // crash would never reach the limit.
    bus.subscribe(EV::AUTO_RESTART, [&](const Payload&) { start(); });    // what the window does
    script({{"events", Json::array({{{"at", 0.3}, {"crash", true}}})}});  // it crashes at every start
    ASSERT_TRUE(start().first);
    for (int crash = 1; crash <= 2; ++crash) {
        // The second argument is the occurrence to wait for, so the second round is not satisfied
        // by the notice of the first.
        ASSERT_TRUE(events.wait_for("log:⚠️ 异常退出，5秒后自动重启...", crash));
        ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(5)));
        clock.advance(std::chrono::seconds(5));
        ASSERT_TRUE(events.wait_for("auto_restart", crash));
    }
    // The first launch and two automatic ones make three ends. Code 139 is 128 plus signal 11, a
    // segmentation fault as a shell reports it. This end brings no third restart notice, only the
    // pause.
    ASSERT_TRUE(events.wait_for("log:服务器退出码: 139", 3));
    ASSERT_TRUE(events.wait_for("crash_loop:true"));
    EXPECT_TRUE(events.has(
        "log:⛔ 服务器 10 分钟内 3 次意外结束，疑似崩溃循环：已暂停自动重启，请检查服务器后手动启动"));
    EXPECT_EQ(events.count("log:⚠️ 异常退出，5秒后自动重启..."), 2);
    ASSERT_TRUE(events.wait_for("state:false"));
    EXPECT_TRUE(manager->crash_loop_paused());
    EXPECT_FALSE(manager->pending_restart());

    // A start by hand lifts the pause; the count begins anew.
    ASSERT_TRUE(start().first);
    EXPECT_TRUE(events.has("crash_loop:false"));
    EXPECT_FALSE(manager->crash_loop_paused());
    // The events were never cleared, so the third notice is the first one after the start by hand.
    // Had the old count remained, this crash would have led to the pause again instead of a
    // restart.
    ASSERT_TRUE(events.wait_for("log:⚠️ 异常退出，5秒后自动重启...", 3));
}

TEST_F(Supervision, AKillTheManagerDidNotSendIsBlamedOnMemoryAndTheServerLogIsKept) {
    const std::string logs = root + "/manager_logs";
    // Five old copies and the new one make six, and the trimming keeps five. The one ending in
    // 000001 is the oldest by name and is the one missing from the list below.
    for (int i = 1; i <= 5; ++i) {
        dir.write("manager_logs/FactoryGame_20250101_00000" + std::to_string(i) + ".log", "old");
    }
    dir.write("manager_logs/operation_20250314.log", "the manager's own");
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    // The copy can only contain this line if the server wrote it before it was killed.
    ASSERT_TRUE(events.wait_until([&] { return logged_containing("Engine is initialized"); }));
    const long binary = server_binary();
    // A pid of 0 would make kill() signal the test's own process group.
    ASSERT_GT(binary, 0);
    ::kill(pid_t(binary), SIGKILL);  // as the kernel's out-of-memory killer does

    // 137 is 128 plus signal 9, the way a shell passes on a child ended by SIGKILL.
    ASSERT_TRUE(events.wait_for("log:服务器退出码: 137"));  // through the launch script
    // The restart notice comes after the copy, its trimming and the blame.
    ASSERT_TRUE(events.wait_for("log:⚠️ 异常退出，5秒后自动重启..."));
    // The time in the name is taken from the manager's clock, which this test never advances, so
    // the name can be spelled out.
    const std::string kept = logs + "/FactoryGame_20250314_120000.log";
    ASSERT_TRUE(events.has("log:📄 已保存服务器日志副本: " + kept));
    EXPECT_TRUE(
        logged_containing("⚠️ 服务器被系统强制结束（SIGKILL，并非本程序所为）— "
                          "内存不足？当前可用内存: "));
    EXPECT_THAT(TempDir::read_file(kept), testing::HasSubstr("Engine is initialized"));
    EXPECT_THAT(QDir(QString::fromStdString(logs)).entryList({"FactoryGame_*"}, QDir::Files, QDir::Name),
                ElementsAre("FactoryGame_20250101_000002.log", "FactoryGame_20250101_000003.log",
                            "FactoryGame_20250101_000004.log", "FactoryGame_20250101_000005.log",
                            "FactoryGame_20250314_120000.log"));
    EXPECT_TRUE(TempDir::exists(logs + "/operation_20250314.log"));
}

TEST_F(Supervision, PlayersFollowTheLogByNameWithTheOldWordsAsAFallback) {
    script({{"events", Json::array({{{"at", 0.2}, {"join", "Alice"}},
                                    {{"at", 0.3}, {"join", "Bob Builder"}},
                                    {{"at", 0.35}, {"say", "Player has joined"}},
                                    {{"at", 0.4}, {"leave", "Alice"}},
                                    {{"at", 0.5}, {"join", "Alice"}},
                                    {{"at", 0.55}, {"say", "Player has left"}},
                                    {{"at", 0.6}, {"leave", "Bob Builder"}},
                                    {{"at", 0.7}, {"say_bytes_hex", "4c6f673a20ff6f6bc3"}},
                                    {{"at", 0.8}, {"say", "done"}}})}});
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(events.wait_for("log:done"));
    std::vector<std::string> counts;
    for (const std::string& event : events.events()) {
        if (event.rfind("join:", 0) == 0 || event.rfind("leave:", 0) == 0) {
            counts.push_back(event);
        }
    }
    // The count goes 1, 2 for the two names, 3 for the nameless join, 2 and 3 as Alice leaves and
    // returns, 2 for the nameless leave and 1 when Bob Builder goes. Nameless lines move the count
    // without touching a named player, so Alice is the one left.
    EXPECT_THAT(counts, ElementsAre("join:1", "join:2", "join:3", "leave:2", "join:3", "leave:2", "leave:1"));
    EXPECT_TRUE(events.has("log:👤 玩家 Bob Builder 加入，当前在线: 2"));
    EXPECT_TRUE(events.has("log:👤 玩家加入，当前在线: 3"));
    EXPECT_TRUE(events.has("log:👋 玩家 Alice 离开，当前在线: 2"));
    EXPECT_TRUE(events.has("log: 玩家离开，当前在线: 2"));
    EXPECT_TRUE(events.has("log:Log: \xEF\xBF\xBDok\xEF\xBF\xBD"));  // invalid bytes replaced, reader goes on
    EXPECT_EQ(manager->player_count(), 1);
    EXPECT_THAT(manager->player_names(), ElementsAre("Alice"));

    manager->stop();
    ASSERT_TRUE(events.wait_for("state:false"));
    EXPECT_EQ(manager->player_count(), 0);  // nobody is on a server that has ended
    EXPECT_TRUE(manager->player_names().empty());
}

TEST_F(Supervision, GameIniWaitsWhileTheServerRunsAndIsWrittenOnceItEnded) {
    const std::string ini = game_ini_path(root);
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    const std::string before = TempDir::read_file(ini);
    config.set("max_players", 9);
    manager->sync_game_ini();
    EXPECT_TRUE(events.has(
        "log:⏳ 服务器运行中：Game.ini 将在服务器结束后写入（本次运行已通过启动参数使用人数上限）"));
    EXPECT_EQ(TempDir::read_file(ini), before);

    manager->stop();  // the server writes its own ini files back as it ends
    ASSERT_TRUE(events.wait_for("log:✅ Game.ini 已同步"));
    // The order is the point: a Game.ini written before the server's last lines could be
    // overwritten by the server's own write at its end.
    EXPECT_LT(events.index_of("log:LogExit: Exiting."), events.index_of("log:✅ Game.ini 已同步"));
    EXPECT_THAT(TempDir::read_file(ini), testing::HasSubstr("MaxPlayers=9\r\n"));

    config.set("max_players", 7);
    manager->sync_game_ini();  // nothing runs: at once
    EXPECT_THAT(TempDir::read_file(ini), testing::HasSubstr("MaxPlayers=7\r\n"));
}

TEST_F(Supervision, TheKillNeverTouchesASameNamedServerOutsideTheInstallRoot) {
    TempDir other_place;
    const std::string other = other_place.canonical_path() + "/server";
    ASSERT_TRUE(install_simulator(other));
    other_place.write("server/fake-server.json", Json{{"save_dir", other_place.file("saves")}}.dump());
    // A failed ASSERT returns from the test at once, and this server is detached, so only a
    // destructor is sure to end it. Being declared after other_place, it runs first, and the
    // processes are gone before their folder is.
    struct Cleanup {
        std::string folder;
        ~Cleanup() { kill_processes_under(folder); }
    } cleanup{other};
    QProcess launcher;
    launcher.setProgram(QString::fromStdString(other + "/FactoryServer.sh"));
    launcher.setArguments({"-Port=" + QString::number(free_port())});
    launcher.setStandardOutputFile(QProcess::nullDevice());
    ASSERT_TRUE(launcher.startDetached());
    ASSERT_TRUE(events.wait_until([&] { return processes_under(other).size() == 2; }));

    config.set("stop_grace_seconds", 0);  // straight to the kill
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    manager->stop();
    ASSERT_TRUE(events.wait_for("log:⚠️ 服务器在 0 秒后被强制结束"));
    EXPECT_TRUE(events.has("log:✅ 已结束: FactoryServer-Linux-Shipping"));
    EXPECT_TRUE(processes_under(root).empty());
    // Both servers run a binary of the same name, so a kill that went by name alone would leave
    // fewer than two here.
    EXPECT_EQ(processes_under(other).size(), 2u);

    events.clear();
    manager = make_manager();  // nor is it taken for this root's server
    EXPECT_FALSE(manager->is_running());
    EXPECT_FALSE(events.has_prefix("log:🔎"));
}

TEST_F(Supervision, EnglishLogLinesAreTranslatedWhenProduced) {
    set_language("en");
    script({{"events", Json::array({{{"at", 0.2}, {"exit", 1}}})}});
    ASSERT_TRUE(start().first);
    // The result is kept and checked only after the language is set back. A failing ASSERT here
    // would return with English still set and upset later tests.
    const bool seen = events.wait_for("log:⚠️ Abnormal exit, auto restart in 5s...");
    set_language("zh-CN");
    ASSERT_TRUE(seen);
    EXPECT_TRUE(events.has("log:>>> Starting server..."));
    EXPECT_TRUE(events.has("log:Server exit code: 1"));
}

TEST_F(Supervision, ServerOutlivesItsSupervisor) {
    ASSERT_TRUE(start().first);
    ASSERT_TRUE(wait_running());
    manager.reset();
    // The count is taken twice: at once, and again after a pause, since a server that dies of
    // writing to the closed pipe would still be there at the first look.
    ASSERT_EQ(processes_under(root).size(), 2u);
    QThread::msleep(500);  // it keeps running and writing to the closed pipe
    EXPECT_EQ(processes_under(root).size(), 2u);
}
