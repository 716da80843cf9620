// The monitor watching the server simulator over real HTTPS on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <QFileInfo>
#include <QProcess>

#include "core/game_admin.h"
#include "core/monitor.h"
#include "support/event_recorder.h"
#include "support/manual_clock.h"
#include "support/service_fixture.h"
#include "support/simulated_server.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// Runs a real simulator process and drives the monitor by hand, one _pass() at a time. Two clocks
// are at work: the simulator's events follow real time, while the monitor's clock moves only when
// a test advances it. Tests can therefore wait for a join or a load without any timed refresh of
// the monitor falling due.
class WatchedSimulator : public ServiceFixture {
protected:
    std::string call_log() const { return root + "/calls.jsonl"; }
    // How often the simulator answered a function so far.
    int calls_of(const std::string& function) const {
        int count = 0;
        for (const QByteArray& line : QByteArray::fromStdString(TempDir::read_file(call_log())).split('\n')) {
            // The text after the last line break is empty, and a line may be read while half
            // written. Both parse to a discarded value, which is no object and counts as 0.
            const Json call = Json::parse(line.toStdString(), nullptr, false);
            count += call.is_object() && call.value("function", "") == function ? 1 : 0;
        }
        return count;
    }
    // Replaces the whole script from SetUp(), its session name, state and events included, and
    // must be called before start_server(). Only here is a call log named, so calls_of() needs a
    // test that has called this. The four keys below overrule what the caller passed.
    void script(Json script) {
        script["api_token"] = "test-token";
        script["startup_seconds"] = 0.1;
        script["call_log"] = call_log();
        script["save_dir"] = root + "/saves";
        dir.write("server/fake-server.json", script.dump());
    }
    // Declared before the monitor, which is constructed with it.
    ManualClock clock;
    Monitor monitor{bus, config, clock};
    int port = free_port();
    QProcess server;

    void SetUp() override {
        ASSERT_TRUE(install_simulator(root + "/server"));
        dir.write("server/fake-server.json", R"({
            "api_token": "test-token", "startup_seconds": 0.1, "session_name": "Rocky Start",
            "state": {"techTier": 3,
                      "gamePhase": "/Game/FactoryGame/GamePhases/GP_Project_Assembly_Phase_2.GP_Project_Assembly_Phase_2",
                      "activeSchematic": "/Game/FactoryGame/Schematics/Progression/Schematic_3-2.Schematic_3-2_C"},
            "events": [{"at": 0.4, "join": "winglessraven"}]})");
        config.set("install_path", root);
        // The port is the one start_server() passes to the simulator, and the token is the one in
        // its script. The entry has no certificate yet; the restart test relies on the monitor
        // adding it.
        config.set(
            "monitored_servers",
            Json::array(
                {{{"name", "本机服务器"}, {"host", "127.0.0.1"}, {"port", port}, {"token", "test-token"}}}));
    }
    // Killing the QProcess ends only the launcher script. The server binary it started needs the
    // sweep by folder.
    void TearDown() override {
        server.kill();
        server.waitForFinished(5000);
        kill_processes_under(root);
    }
    void start_server() {
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(
            QString::fromStdString(root + "/server/FactoryServer.sh"),
            {"-Port=" + QString::number(port), "-ini:Game:[/Script/Engine.GameSession]:MaxPlayers=6"});
        ASSERT_TRUE(server.waitForStarted());
        // Either sign of readiness is enough: the line in the output or a state object from the
        // server. readAll() empties the buffer, so each round sees only new text, and
        // waitForReadyRead() fetches it as no event loop runs here. The query may already appear
        // in the call log, so tests compare counts with one taken after the start.
        ASSERT_TRUE(wait_until([&] {
            server.waitForReadyRead(50);
            return server.readAll().contains("Server API listening") ||
                   monitor.query_server_state().is_object();
        }));
    }
    // The launcher script and the server binary it started.
    void stop_server() {
        kill_processes_under(root);
        ASSERT_TRUE(server.waitForFinished(10000));
        // The script's end does not prove that the binary is gone. A restart needs the same port,
        // so this waits until no process is left.
        ASSERT_TRUE(wait_until([&] { return processes_under(root).empty(); }));
    }
    // Passes until the condition holds (bounded in real time).
    bool passes_until(const std::function<bool()>& condition) {
        return wait_until([&] {
            monitor._pass();
            return condition();
        });
    }
};

}  // namespace

TEST_F(WatchedSimulator, PublishedValuesFollowTheSessionAndAStopShowsAtOnce) {
    start_server();
    ASSERT_TRUE(passes_until([&] { return monitor.player_count() == 1; }));
    const Json state = monitor.state();
    EXPECT_EQ(Monitor::format_game_phase(state["gamePhase"].get<std::string>()), "Phase 2 - 建造坞");
    EXPECT_EQ(Monitor::format_schematic(state["activeSchematic"].get<std::string>()), "T3-2");
    EXPECT_EQ(state["techTier"], 3);
    // Comes from MaxPlayers=6 on the command line in start_server(), not from the script.
    EXPECT_EQ(monitor.max_players(), 6);
    EXPECT_EQ(monitor.save_name(), "Rocky Start");
    EXPECT_EQ(monitor.server_name(), "本机服务器");
    // Between two fetches the play time goes on with the clock.
    const double played = monitor.state().value("totalGameDuration", 0.0);
    clock.advance(std::chrono::seconds(3));
    monitor._pass();
    // At least three more, not exactly three, since the pass may also bring a newer value from the
    // server.
    EXPECT_GE(monitor.state().value("totalGameDuration", 0.0), played + 3);
    EXPECT_EQ(monitor.cpu_history().size(), monitor.mem_history().size());
    EXPECT_GE(monitor.cpu_history().size(), 2u);

    stop_server();
    monitor._pass();
    EXPECT_EQ(monitor.state(), Json::object());
    EXPECT_EQ(monitor.player_count(), 0);
}

TEST_F(WatchedSimulator, ANewCertificateAfterARestartIsNotTrustedSilently) {
    start_server();
    ASSERT_TRUE(passes_until([&] { return monitor.state().contains("numConnectedPlayers"); }));
    // SetUp() wrote no such field, so the monitor stored it at the first contact. Without it the
    // changed certificate below would have nothing to differ from.
    ASSERT_TRUE(config.get("monitored_servers")[0].contains("cert_sha256"));
    stop_server();
    monitor._pass();  // the monitor sees the server gone, as it would during any real restart
    start_server();   // the simulator makes a new certificate at every start, as the real server may
    monitor._pass();
    monitor._pass();
    EXPECT_EQ(monitor.state(), Json::object());
    EXPECT_TRUE(
        events.has_prefix("log:⚠️ 服务器 本机服务器 的证书与首次连接时记下的不同"));
}

TEST_F(WatchedSimulator, TheQueryPortDecidesWhenTheHttpsApiIsAsked) {
    // The join comes 1.5 seconds in, so the ten quiet passes below must be over before then. A
    // join among them would raise the count and look like a needless call.
    script({{"server_name", "Rocky Start"}, {"events", Json::array({{{"at", 1.5}, {"join", "Ada"}}})}});
    start_server();
    ASSERT_TRUE(passes_until([&] {
        const MonitorReading reading = monitor.reading();
        return reading.api == ApiState::answering && reading.query_state == ServerQueryState::playing;
    }));
    EXPECT_EQ(monitor.server_name(), "Rocky Start");  // the query port's, before any file or entry
    const int before = calls_of("QueryServerState");
    for (int pass = 0; pass < 10; ++pass) {
        monitor._pass();
    }
    EXPECT_EQ(calls_of("QueryServerState"), before);  // nothing changed: nothing asked

    ASSERT_TRUE(passes_until([&] { return monitor.player_count() == 1; }));  // the join changed the state
    EXPECT_EQ(calls_of("QueryServerState"), before + 1);
    // The clock has not moved until now, so the extra call above came from the join alone and this
    // one from the elapsed time alone.
    clock.advance(Monitor::STATE_REFRESH);
    monitor._pass();
    EXPECT_EQ(calls_of("QueryServerState"), before + 2);  // at the latest after half a minute

    const int enumerations = calls_of("EnumerateSessions");
    ASSERT_TRUE(GameAdmin({"127.0.0.1", port, "test-token", ""}).save_game("Rocky_1"));
    monitor._pass();
    EXPECT_EQ(calls_of("EnumerateSessions"), enumerations + 1);  // the saves changed
    // Unchanged from the last count: a new save leads to a fresh list of sessions and not to
    // another state query.
    EXPECT_EQ(calls_of("QueryServerState"), before + 2);
}

TEST_F(WatchedSimulator, ASilentQueryPortFallsBackToTheHttpsPoll) {
    script({{"udp_query", "silent"}, {"server_name", "Hidden"}});
    start_server();
    ASSERT_TRUE(passes_until([&] { return monitor.reading().api == ApiState::answering; }));
    const int before = calls_of("QueryServerState");
    for (int pass = 0; pass < 5; ++pass) {
        monitor._pass();
    }
    // The clock is never advanced here, so the five calls come from the passes themselves and not
    // from a refresh falling due.
    EXPECT_EQ(calls_of("QueryServerState"), before + 5);  // every pass, as without a query port
    EXPECT_FALSE(monitor.reading().query_state);
    EXPECT_EQ(monitor.server_name(), "本机服务器");  // no query port, no name from it
}

TEST_F(WatchedSimulator, ALoadShowsOnTheQueryPortAndTheHttpsApiIsLeftAlone) {
    // The load begins one second in and lasts two. The single pass below has to fall within those
    // two seconds.
    script({{"events", Json::array({{{"at", 1.0}, {"loading", 2.0}}})}});
    start_server();
    ASSERT_TRUE(passes_until([&] { return monitor.reading().query_state == ServerQueryState::loading; }));
    // Both functions are added up so that a call to either would show. The final count of one more
    // covers the pass made during the load as well: had it asked anything, the sum would be too
    // high.
    const int during = calls_of("QueryServerState") + calls_of("HealthCheck");
    monitor._pass();
    EXPECT_EQ(monitor.reading().api, ApiState::unreachable);
    EXPECT_EQ(monitor.state(), Json::object());
    ASSERT_TRUE(passes_until([&] { return monitor.reading().api == ApiState::answering; }));
    EXPECT_EQ(monitor.reading().query_state, ServerQueryState::playing);
    EXPECT_EQ(calls_of("QueryServerState") + calls_of("HealthCheck"), during + 1);  // once, after the load
}
