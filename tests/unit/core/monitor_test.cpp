// The monitor against a loopback HTTPS endpoint shaped like the game server's API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/monitor.h"
#include "support/event_recorder.h"
#include "support/fake_game_api.h"
#include "support/https_test_server.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;
using testing::ElementsAre;

namespace {

// A TCP port that takes each connection and closes it at once: a server that reaches nothing,
// whose contacts can be counted.
class ClosingListener {
public:
    // Binds to port 0, so the kernel picks a free port and getsockname reads it back. The thread
    // starts last because it uses the listening socket.
    ClosingListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stopping_) {
                pollfd wait{fd_, POLLIN, 0};
                // The 20 ms timeout lets the loop see stopping_ without a connection; accept runs
                // only when one is waiting, so it does not hold up the destructor's join.
                if (::poll(&wait, 1, 20) == 1) {
                    const int connection = ::accept(fd_, nullptr, nullptr);
                    // Counted before the close, so a client that has seen its connection end finds
                    // itself already in accepted().
                    ++accepted_;
                    ::close(connection);
                }
            }
        });
    }
    // The thread must be joined before the socket is closed, since it polls and accepts on it
    // until it ends.
    ~ClosingListener() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    // The two atomics are shared between the accepting thread and the test thread.
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// Tests call _pass() by hand on their own thread, so each poll happens at a known point; only the
// loop tests call start(). Member order matters: the monitor holds on to the bus, the settings and
// the clock, so it is declared last and destroyed first, and the directory outlives the settings
// file in it.
class MonitorPasses : public testing::Test {
protected:
    TempDir dir;
    FakeGameApi api;
    ConfigManager config{dir.file("server_config.json")};
    EventBus bus;
    EventRecorder events{bus};
    ManualClock clock;
    Monitor monitor{bus, config, clock};

    MonitorPasses() {
        point_at(api.port(), "tok");
        config.set("install_path", dir.file("root"));
    }
    // Replaces the whole list, so a certificate fingerprint remembered in the old entry goes with
    // it.
    void point_at(int port, const std::string& token, const std::string& name = "本机服务器") {
        config.set("monitored_servers",
                   Json::array({{{"name", name}, {"host", "127.0.0.1"}, {"port", port}, {"token", token}}}));
        config.set("active_server", 0);
    }
    // Wraps the state as the API does and replaces whatever reply was set before, including an
    // error status.
    void state(const Json& game_state) { api.reply("QueryServerState", {{"serverGameState", game_state}}); }
    // The path continues from the install_path set in the constructor; the monitor finds the file
    // only there.
    void game_ini(const std::string& text) const {
        dir.write("root/server/FactoryGame/Saved/Config/LinuxServer/Game.ini", text);
    }
};

}  // namespace

TEST_F(MonitorPasses, TokenIsSentOnlyWhenNotBlank) {
    state({{"numConnectedPlayers", 1}});
    for (const std::string token : {"", "   ", " abc "}) {
        point_at(api.port(), token);
        monitor._pass();
    }
    // The first answered pass also asks for the options and the sessions.
    EXPECT_THAT(api.authorizations(), ElementsAre("<none>", "<none>", "<none>", "<none>", "Bearer abc"));
}

TEST_F(MonitorPasses, AnsweredAndUnansweredPasses) {
    state({{"numConnectedPlayers", 3}, {"techTier", 2}});
    monitor._pass();
    EXPECT_EQ(monitor.player_count(), 3);
    EXPECT_EQ(monitor.state()["techTier"], 2);

    // An error status clears the state and the count left by the good pass before; old numbers
    // must not stay on show.
    for (const int status : {401, 403, 500}) {
        api.set("QueryServerState", {status, R"({"errorCode":"invalid_token","errorMessage":"x"})"});
        monitor._pass();
        EXPECT_EQ(monitor.state(), Json::object()) << status;
        EXPECT_EQ(monitor.player_count(), 0);
    }
    api.set("QueryServerState", {200, "not json"});
    monitor._pass();
    EXPECT_EQ(monitor.state(), Json::object());
    // One answered pass, three error statuses and one unreadable body make five: the machine's
    // load is sampled whatever the server says.
    EXPECT_EQ(monitor.cpu_history().size(), 5u);
    EXPECT_EQ(monitor.mem_history().size(), 5u);
}

TEST_F(MonitorPasses, AnswerWithoutDataCountsAsAnEmptyAnswer) {
    api.set("QueryServerState", {200, "{}"});
    EXPECT_EQ(monitor.query_server_state(), Json::object());
    state({{"gamePhase", "x"}});  // no player count in it
    monitor._pass();
    EXPECT_EQ(monitor.player_count(), 0);
    EXPECT_EQ(monitor.server_name(), "本机服务器");  // an answered pass refreshed the names
}

TEST_F(MonitorPasses, SaveNameFromSessions) {
    state({});
    struct Case {
        const char* name;
        const char* sessions;
        std::string expected;
    };
    // The cases share one monitor and run in order; the last one expects the b of the case before
    // it. A valid current index beats the player count, so index 1 gives b although a has a
    // player. Index 7 is outside the list, so the session with players is taken, and failing that
    // the first one with a name.
    const Case cases[] = {
        {"players win",
         R"({"sessions": [{"sessionName": "a"}, {"SaveName": "b"}, {"SaveName": "c", "numConnectedPlayers": 2}]})",
         "c"},
        {"first named", R"({"sessions": [{"x": 1}, {"SessionName": "first"}, {"sessionName": "second"}]})",
         "first"},
        {"save keys first", R"({"sessions": [{"CurrentSaveName": " cur ", "SessionName": "s"}]})", "cur"},
        {"current index",
         R"({"sessions": [{"sessionName": "a", "numConnectedPlayers": 1}, {"sessionName": "b"}], "currentSessionIndex": 1})",
         "b"},
        {"bad index walks",
         R"({"sessions": [{"sessionName": "a"}, {"sessionName": "b", "NumConnectedPlayers": 1}], "currentSessionIndex": 7})",
         "b"},
        {"nothing keeps the old", R"({"sessions": "nope"})", "b"},
    };
    for (const Case& c : cases) {
        api.reply("EnumerateSessions", Json::parse(c.sessions));
        monitor.refresh_server_meta();
        EXPECT_EQ(monitor.save_name(), c.expected) << c.name;
    }
    // The real answer names the session in play in the state too.
    state({{"activeSessionName", "b"}});
    api.reply("EnumerateSessions",
              Json::parse(
                  R"({"sessions": [{"sessionName": "a", "numConnectedPlayers": 3}, {"sessionName": "b"}]})"));
    // The first answered pass of this monitor, so it refreshes the sessions itself. By players
    // alone a would win with its three; the active name in the state overrules that.
    monitor._pass();
    EXPECT_EQ(monitor.save_name(), "b");
}

TEST_F(MonitorPasses, ServerNameChainEndsAtTheEntryAndStays) {
    state({});
    api.reply("GetServerOptions", {{"serverOptions", {{"FG.AutosaveInterval", "300.0"}}}});
    // Neither the state nor the options hold a name and no settings file exists, so the name of
    // the configured entry is taken.
    monitor.refresh_server_meta();
    EXPECT_EQ(monitor.server_name(), "本机服务器");
    api.reply("GetServerOptions", {{"serverOptions", {{"ServerName", "Later Name"}}}});
    monitor.refresh_server_meta();
    EXPECT_EQ(monitor.server_name(), "本机服务器");  // never looked up again
    state({{"serverName", "  From State  "}});
    monitor._pass();  // a state name replaces it at any refresh
    monitor.refresh_server_meta();
    EXPECT_EQ(monitor.server_name(), "From State");
}

TEST_F(MonitorPasses, ServerNameFromOptionsThenSettingsFile) {
    // A name once found is kept, so each source is tried with a new monitor that has none yet.
    Monitor second(bus, config, clock);
    state({});
    api.reply("GetServerOptions", {{"serverOptions", {{"mServerName", "Options Name"}}}});
    second.refresh_server_meta();
    EXPECT_EQ(second.server_name(), "Options Name");

    Monitor third(bus, config, clock);
    api.reply("GetServerOptions", Json::object());
    // The value stands on the line after the equals sign with blanks around it, and is still found
    // and trimmed.
    dir.write("root/server/FactoryGame/Saved/Config/LinuxServer/ServerSettings.ini",
              "[/Script/FactoryGame.FGServerSubsystem]\nmServerName =\n  Ini Name  \nOther=1\n");
    third.refresh_server_meta();
    EXPECT_EQ(third.server_name(), "Ini Name");
}

// A limit of 0 in the state counts as none, so Game.ini decides. The file is read again at each
// such call: the rewritten 16 replaces 4 at once. Without an install path there is no file to read
// and the result is 0.
TEST_F(MonitorPasses, PlayerLimitFromStateThenGameIni) {
    game_ini("[/Script/Engine.GameSession]\nMaxPlayers=4\n");
    EXPECT_EQ(monitor.detect_max_players({{"playerLimit", 8}}), 8);
    EXPECT_EQ(monitor.detect_max_players({{"playerLimit", 0}}), 4);
    game_ini("[/Script/Engine.GameSession]\nMaxPlayers = 16\n");
    EXPECT_EQ(monitor.detect_max_players(Json::object()), 16);
    config.set("install_path", "");
    EXPECT_EQ(monitor.detect_max_players(Json::object()), 0);
}

TEST_F(MonitorPasses, MetadataRefreshOnTheFirstAndThirtyFirstAnsweredPass) {
    state({{"playerLimit", 5}});
    monitor._pass();
    EXPECT_EQ(monitor.max_players(), 5);
    // The calls are copied once so that begin and end belong to the same container.
    const auto enumerations = [&] {
        const auto calls = api.calls();
        return std::count(calls.begin(), calls.end(), "EnumerateSessions");
    };
    EXPECT_EQ(enumerations(), 1);
    api.set("QueryServerState", {401, "{}"});
    for (int i = 0; i < 10; ++i) {
        monitor._pass();  // unanswered passes do not count
    }
    state({{"playerLimit", 5}});
    // With the first pass these make 30 answered ones, still one enumeration; the next pass is the
    // 31st and brings the second.
    for (int i = 0; i < 29; ++i) {
        monitor._pass();
    }
    EXPECT_EQ(enumerations(), 1);
    monitor._pass();
    EXPECT_EQ(enumerations(), 2);
}

TEST_F(MonitorPasses, IndexOutsideTheListUsesTheOlderKeys) {
    FakeGameApi old_api;
    old_api.reply("QueryServerState", {{"serverGameState", {{"numConnectedPlayers", 7}}}});
    // The list has one entry, so index 4 is outside it and the three older keys name the server
    // instead.
    config.update({{"monitor_host", "127.0.0.1"},
                   {"game_port", old_api.port()},
                   {"api_token", ""},
                   {"active_server", 4}});
    monitor._pass();
    EXPECT_EQ(monitor.player_count(), 7);
}

// A stopped server is no idle machine: its own load is sampled at every pass all the same.
TEST_F(MonitorPasses, NobodyListeningStillSamplesThisMachine) {
    // Taken from a server that is destroyed at the end of the block, which leaves a loopback port
    // without a listener.
    int dead_port = 0;
    {
        FakeGameApi gone;
        dead_port = gone.port();
    }
    point_at(dead_port, "tok");
    // Five passes more than the history holds, to show that it stops growing at HISTORY_LENGTH.
    for (size_t i = 0; i < Monitor::HISTORY_LENGTH + 5; ++i) {
        monitor._pass();
    }
    const auto cpu = monitor.cpu_history();
    // The size is asserted before the values are used, because back() on an empty history would be
    // undefined.
    ASSERT_EQ(cpu.size(), Monitor::HISTORY_LENGTH);
    EXPECT_TRUE(std::all_of(cpu.begin(), cpu.end(), [](double v) { return v >= 0.0 && v <= 100.0; }));
    const auto memory = monitor.mem_history();
    ASSERT_EQ(memory.size(), Monitor::HISTORY_LENGTH);
    EXPECT_GT(memory.back(), 0.0);  // some memory is always in use
    EXPECT_EQ(monitor.player_count(), 0);
    EXPECT_EQ(monitor.reading().api, ApiState::unreachable);
    EXPECT_EQ(monitor.reading().memory_usage, memory.back());
}

// A dead address must not be polled at a high rate for long, and a started server is seen at once.
TEST_F(MonitorPasses, AServerThatAnswersNothingIsAskedLessAndLessOften) {
    ClosingListener dead;
    point_at(dead.port(), "tok");
    // One pass per simulated second. Ten contacts in the first ten seconds and about 110 / 5 = 22
    // afterwards make 32, hence the bounds of 30 and 34.
    for (int second = 0; second < 120; ++second) {
        monitor._pass();
        clock.advance(std::chrono::seconds(1));
    }
    // Every pass for the first ten, then every five seconds.
    EXPECT_GE(dead.accepted(), 30);
    EXPECT_LE(dead.accepted(), 34);
    EXPECT_EQ(monitor.cpu_history().size(), 120u);  // this machine is sampled every pass all the same
    const int asked = dead.accepted();
    monitor._pass();
    EXPECT_EQ(dead.accepted(), asked);
    // The clock has not moved since the pass that made no contact, so the next contact can only
    // come from this event ending the wait.
    bus.emit(EV::SERVER_STATE, {{"running", true}});  // the server was started
    monitor._pass();
    EXPECT_EQ(dead.accepted(), asked + 1);
}

// The first contact stores the certificate's fingerprint in the entry. Later contacts are compared
// with it before a request goes out, so a server with another certificate gets neither the call
// nor the token.
TEST_F(MonitorPasses, CertificateIsTrustedOnFirstUseAndAChangeStopsTheToken) {
    state({{"numConnectedPlayers", 1}});
    monitor._pass();
    const Json entry = config.get("monitored_servers")[0];
    ASSERT_TRUE(entry.contains("cert_sha256"));
    // Looks into the file on disk, since a fingerprint kept only in memory would be lost at the
    // next start.
    EXPECT_EQ(
        TempDir::read_file(config.path()).find(entry["cert_sha256"].get<std::string>()) != std::string::npos,
        true);

    // The same entry now meets another certificate.
    TempDir other_dir;
    FakeGameApi impostor(make_test_certificate(other_dir.path()));
    impostor.reply("QueryServerState", {{"serverGameState", {{"numConnectedPlayers", 9}}}});
    // Changes only the port and keeps the stored fingerprint; point_at would replace the entry and
    // make this a first contact again.
    config.edit([&](Json& data) { data["monitored_servers"][0]["port"] = impostor.port(); });
    monitor._pass();
    monitor._pass();
    EXPECT_TRUE(impostor.calls().empty());  // no request, so no token, reached it
    EXPECT_EQ(monitor.player_count(), 0);
    EXPECT_EQ(monitor.reading().api, ApiState::certificate_changed);  // not a stopped server
    // Two passes met the changed certificate, but the warning must appear once, not at every poll.
    int warnings = 0;
    for (const std::string& event : events.events()) {
        warnings += event.find("的证书与首次连接时记下的不同") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1);

    forget_server_certificate(config, 0);  // what trusting the new certificate does
    // With the fingerprint gone this is a first contact again, so the new certificate is accepted
    // and the count of 9 arrives.
    monitor._pass();
    EXPECT_EQ(monitor.player_count(), 9);
    EXPECT_EQ(monitor.reading().api, ApiState::answering);
}

// The proxy address has port 1, where no proxy is expected, so a call sent through it would fail
// and leave the count at 0. The variable is removed before the check so that later tests do not
// inherit it.
TEST_F(MonitorPasses, ProxyInTheEnvironmentIsNotUsedForLoopback) {
    ::setenv("https_proxy", "http://127.0.0.1:1", 1);
    state({{"numConnectedPlayers", 2}});
    monitor._pass();
    ::unsetenv("https_proxy");
    EXPECT_EQ(monitor.player_count(), 2);
}

TEST_F(MonitorPasses, LoopTicksOncePerSecondEvenWhenStartedTwice) {
    state({{"numConnectedPlayers", 1}});
    std::atomic<int> ticks{0};
    bus.subscribe(EV::MONITOR_TICK, [&](const Payload&) { ++ticks; });
    monitor.start();
    monitor.start();
    // The first tick comes without any advance of the clock: the loop polls first and sleeps
    // afterwards.
    ASSERT_TRUE(wait_until([&] { return ticks == 1; }));
    for (int second = 1; second <= 3; ++second) {
        // The loop must be asleep before the clock moves. An advance made earlier would be missed,
        // and the loop would then sleep a full second that nobody advances.
        ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(1)));
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(wait_until([&] { return ticks >= second + 1; }));
    }
    // Real time, in which a second loop left by the double start would show itself by extra ticks.
    // One tick at the start and three seconds make four.
    QThread::msleep(100);
    EXPECT_EQ(ticks, 4);
    monitor.stop(true);
    EXPECT_FALSE(monitor.running());
}

TEST_F(MonitorPasses, StopWithJoinReturnsWhileASilentServerHoldsTheCall) {
    state({});
    api.go_silent(30000);
    monitor.start();
    // Stopping must begin only once a call is in flight, or the test would not meet the silent
    // server at all.
    ASSERT_TRUE(wait_until([&] { return !api.calls().empty(); }));
    // Runs on another thread so that a join that hangs shows up as a timeout. Ten seconds is well
    // below the 30 seconds of silence, so waiting the server out fails the test.
    auto stopped = std::async(std::launch::async, [&] { monitor.stop(true); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    api.go_silent(0);
}

TEST_F(MonitorPasses, NumbersTheServerCannotHaveAreNotShown) {
    struct Case {
        Json value;
        int count;  // as a player count
        int limit;  // as a player limit, with no Game.ini
    };
    // Values that would turn into plausible numbers if narrowed to 32 bits: 4294967297 is 2^32 + 1
    // and would become 1. They count as 0, and so does a number sent as a string.
    const Case cases[] = {{-1, 0, 0},
                          {Json(18446744073709551615ULL), 0, 0},
                          {Json(4294967297LL), 0, 0},
                          {12, 12, 12},
                          {"3", 0, 0}};
    for (const Case& c : cases) {
        state({{"numConnectedPlayers", c.value}});
        monitor._pass();
        EXPECT_EQ(monitor.player_count(), c.count) << c.value;
        EXPECT_EQ(monitor.detect_max_players({{"maxPlayers", c.value}}), c.limit) << c.value;
    }
    // The number in the file is too large for an int and gives no limit, just like one from the
    // API.
    game_ini("[/Script/Engine.GameSession]\nMaxPlayers=99999999999\n");
    EXPECT_EQ(monitor.detect_max_players(Json::object()), 0);
}

TEST_F(MonitorPasses, PortsOutsideTheirRangeAreNoPorts) {
    // Valid ports run from 1 to 65535. Text is held to the same range and must be a number to its
    // end, so "77x" is refused rather than read as 77.
    for (const Json& port : {Json(-1), Json(0), Json(65536), Json(18446744073709551615ULL), Json(1e300),
                             Json("70000"), Json("-5"), Json("77x")}) {
        config.set("monitored_servers", Json::array({{{"host", "h"}, {"port", port}}}));
        EXPECT_EQ(get_active_server(config).port, -1) << port;
    }
    // Blanks around a text port are cut and a whole floating-point number is accepted. An empty
    // text means no port was given, so it takes the default 7777 instead of -1.
    for (const auto& [port, expected] : {std::pair{Json(1), 1}, std::pair{Json(" 65535 "), 65535},
                                         std::pair{Json(7777.0), 7777}, std::pair{Json(""), 7777}}) {
        config.set("monitored_servers", Json::array({{{"host", "h"}, {"port", port}}}));
        EXPECT_EQ(get_active_server(config).port, expected) << port;
    }
}

// A server that is outside input: it trickles, it answers without end, it sends the call elsewhere.
TEST(MonitorCalls, EveryCallIsBoundedInTimeAndSizeAndStaysWithItsServer) {
    TempDir dir;
    ConfigManager config{dir.file("server_config.json")};
    EventBus bus;
    // Built without the manual clock, because the limits tested here are measured in real time.
    Monitor monitor{bus, config};
    HttpsTestServer trickling, endless, moving;
    trickling.server().Post("/api/v1", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
            // Sends the start of a JSON text, then one byte about every 100 ms. Data keeps
            // arriving, so a limit on the silence between reads would not end the call; only a
            // limit on the whole answer does.
            if (offset == 0) {
                sink.write("{\"data\": {\"a\": \"", 16);
            } else if (trickling.linger(std::chrono::milliseconds(100))) {
                sink.done();
            } else {
                sink.write("x", 1);
            }
            return true;
        });
    });
    // The 2 MiB answer is complete and valid JSON, so an empty result comes from its size and not
    // from a parse error.
    endless.server().Post("/api/v1", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"data\": {\"a\": \"" + std::string(2 * 1024 * 1024, 'x') + "\"}}",
                        "application/json");
    });
    moving.server().Post("/api/v1", [](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "/elsewhere");
    });
    // Gives a usable answer, so following the redirect would show as a result that is not empty.
    moving.server().Post("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"data": {"numConnectedPlayers": 1}})", "application/json");
    });
    for (HttpsTestServer* server : {&trickling, &endless, &moving}) {
        server->start();
        // A new entry for each server, so no fingerprint of the previous one is compared with its
        // certificate.
        config.set("monitored_servers", Json::array({{{"host", "127.0.0.1"}, {"port", server->port()}}}));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(monitor.query_api_function("QueryServerState", Json::object(), 0.5), Json::object())
            << server->port();
        // Bounded by the call's own limits (0.5 s to connect, 0.5 s for the answer), not by the server.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
}
