/*
 * Runs a simulated game server as a real child process and checks what can be seen from outside:
 * log lines, HTTPS API replies, query port replies, files on disk and exit status. The fixture
 * gives a test its own temporary folder and loopback port, writes the JSON script that steers the
 * server, and starts the binary either directly or through the installed launch script. Tests wait
 * for a known log line before they talk to the port, and for the end of the output before they
 * judge its last lines. Processes started one after another in the same test share the folder, the
 * port and the script file name, so one has to be gone before the next starts.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>

#include "child_process.h"
#include "sim_client.h"
#include "support/temp_dir.h"

namespace orvane::test {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The path comes from a macro set by the build. The same binary acts as installer with --install
// and as server without it.
const std::string kSim = ORVANE_FACTORY_SERVER_SIM;
// The token the server accepts when a script names no api_token. With a scripted token, or with
// claimed set to false, it is answered with 401.
const std::string kDefaultToken =
    "eyJwbCI6ICJBUElUb2tlbiJ9.9149B6A68A67CA4F625B0182B89E4BB9044CC0F2B624FA903CCACF6EA9347683";
// Used as the sign that the server is ready. It is not the last startup line, so a test that reads
// the whole startup log has to wait for a later one.
const std::string kEngineInitialized = "LogInit: Display: Engine is initialized. Leaving FEngineLoop::Init()";

// The mask drops the file type bits and keeps the permission bits plus setuid, setgid and sticky,
// so a regular file of mode 0100755 compares equal to 0755. A path that cannot be read gives 0,
// which shows up as a mismatch in the caller's expectation.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Both texts must stand on the same line, in either order, and a line counts once however often
// they occur in it. Callers compare with exactly 1, so a duplicated log line fails the test just
// as a missing one does.
size_t count_containing(const std::vector<std::string>& lines, const std::string& a, const std::string& b) {
    return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(a) != std::string::npos && line.find(b) != std::string::npos;
    }));
}

// GoogleTest builds a new fixture object for each test, so files and port are not carried from one
// test to another. Process handles are locals of the test bodies and are therefore destroyed
// before temp_.
class FactoryServerSim : public ::testing::Test {
protected:
    std::string server_dir() const { return temp_.file("server"); }
    std::string save_dir() const { return temp_.file("saves"); }
    // Where the installer puts the game binary. The launch script runs it as a child, and tests
    // compare the child's executable with this path.
    std::string shipping() const {
        return server_dir() + "/Engine/Binaries/Linux/FactoryServer-Linux-Shipping";
    }

    // Also serves for reinstalling over an existing folder, possibly with another branch. It
    // returns void because ASSERT_EQ can only be used in a function that does.
    void install(const std::string& branch) {
        ChildProcess installer({kSim, "--install", server_dir(), "--branch", branch}, env());
        ASSERT_EQ(installer.wait_exit(), 0);
    }

    // Saves land in the test's folder unless a script says otherwise, and HOME points there too.
    std::string write_script(json script) {
        // The script was taken by value, so the added key stays out of the caller's object, and a
        // test can pass the same constant script again.
        if (!script.contains("save_dir")) {
            script["save_dir"] = save_dir();
        }
        // The file name is fixed, so a later start overwrites the script of an earlier one. The
        // launcher test also relies on this name when it checks the child's command line.
        temp_.write("script.json", script.dump());
        return temp_.file("script.json");
    }

    // Returns at once, without waiting for readiness. The program, port and script come first and
    // the caller's arguments after them: {"-log", "two words"} becomes program, -Port=…,
    // --sim-script=…, -log, "two words". The launcher test checks this order.
    std::unique_ptr<ChildProcess> start(const std::string& program, const json& script,
                                        std::vector<std::string> args = {}) {
        args.insert(args.begin(),
                    {program, "-Port=" + std::to_string(port_), "--sim-script=" + write_script(script)});
        return std::make_unique<ChildProcess>(args, env());
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the line
    // never comes, the failure is recorded and the process is still handed back, so the test body
    // goes on.
    std::unique_ptr<ChildProcess> start_ready(const json& script, std::vector<std::string> args = {}) {
        auto sim = start(kSim, script, std::move(args));
        EXPECT_TRUE(sim->wait_for_line_containing(kEngineInitialized));
        return sim;
    }

    std::vector<std::string> env() const { return {"HOME=" + temp_.path()}; }

    TempDir temp_;
    // Chosen once per fixture, so restarts within a test use the same port and a test can compare
    // what is served there before and after.
    const int port_ = free_loopback_port();
};

TEST_F(FactoryServerSim, InstallLaysOutTheServerFolderAndAReinstallKeepsTheConfig) {
    install("public");
    const std::string game_ini = server_dir() + "/FactoryGame/Saved/Config/LinuxServer/Game.ini";
    const std::string manifest = server_dir() + "/steamapps/appmanifest_1690800.acf";
    EXPECT_EQ(mode_of(server_dir() + "/FactoryServer.sh"), 0755u);
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // check. The same idiom is used for log lines, tokens and content types below.
    EXPECT_EQ(TempDir::read_file(server_dir() + "/FactoryServer.sh").rfind("#!/bin/sh\n", 0), 0u);
    EXPECT_EQ(mode_of(shipping()), 0755u);
    // The installed binary has to be as large as the simulator itself, which a small wrapper or a
    // truncated copy would not be.
    EXPECT_EQ(fs::file_size(shipping()), fs::file_size(kSim));
    EXPECT_EQ(TempDir::read_file(game_ini), "[/Script/Engine.GameSession]\nMaxPlayers=4\n");
    EXPECT_NE(TempDir::read_file(manifest).find("\"BetaKey\"\t\t\"public\""), std::string::npos);

    const std::string edited = "[/Script/Engine.GameSession]\nMaxPlayers=6\n";
    {
        // The block closes the file before the reinstall, so the edited bytes are on disk when the
        // installer looks at them.
        QFile out(QString::fromStdString(game_ini));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(edited.data(), qint64(edited.size()));
    }
    // Another branch makes the two outcomes distinguishable: the manifest has to change to
    // "experimental" while the edited Game.ini stays as it is.
    install("experimental");
    EXPECT_EQ(TempDir::read_file(game_ini), edited);
    EXPECT_NE(TempDir::read_file(manifest).find("\"BetaKey\"\t\t\"experimental\""), std::string::npos);
}

TEST_F(FactoryServerSim, LauncherRunsTheBinaryAsAChildAndAnInterruptStopsBothGracefully) {
    install("public");
    const std::string game_ini = server_dir() + "/FactoryGame/Saved/Config/LinuxServer/Game.ini";
    const std::string original = TempDir::read_file(game_ini);
    // The argument with a space shows whether the launch script forwards its arguments quoted.
    // Unquoted, it would reach the binary as two arguments and the command line check would fail.
    auto launcher = start(server_dir() + "/FactoryServer.sh", json::object(), {"-log", "two words"});
    ASSERT_TRUE(launcher->wait_for_line_containing(kEngineInitialized));

    std::vector<pid_t> children = children_of(launcher->pid());
    // Fatal, because the lines below index children[0].
    ASSERT_EQ(children.size(), 1u);
    // The canonical path has symbolic links resolved, so the comparison holds even when the
    // temporary folder is reached through a link.
    EXPECT_EQ(executable_of(children[0]), fs::canonical(shipping()).string());
    // "FactoryGame" is not among the arguments the test passes. The launch script puts it between
    // the binary's path and the forwarded arguments.
    const std::vector<std::string> expected_args = {
        fs::canonical(shipping()).string(),          "FactoryGame", "-Port=" + std::to_string(port_),
        "--sim-script=" + temp_.file("script.json"), "-log",        "two words"};
    EXPECT_EQ(command_line_of(children[0]), expected_args);
    // The launcher has to stay alive beside its child, since its exit status is what the test
    // reads later.
    EXPECT_TRUE(launcher->running());

    // A graceful stop writes the settings back as they were read at start, as the real server does.
    temp_.write("server/FactoryGame/Saved/Config/LinuxServer/Game.ini", "edited while running\n");
    ::kill(children[0], SIGINT);
    // The signal went to the child alone, so a status of 0 here shows that the launcher ends with
    // its child and passes the child's status on.
    EXPECT_EQ(launcher->wait_exit(), 0);
    // A process can be gone while its last lines are still unread in the pipe. Without this wait,
    // the checks that count from the end could look at the wrong lines.
    ASSERT_TRUE(launcher->wait_for_output_end());
    const auto lines = launcher->lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "LogCore: Engine exit requested (reason: SIGINT)");
    EXPECT_EQ(lines.back(), "LogExit: Exiting.");
    // The text written while the server ran is gone, which proves that the server wrote its own
    // copy at the stop instead of leaving the file alone.
    EXPECT_EQ(TempDir::read_file(game_ini), original);
}

TEST_F(FactoryServerSim, EndsWithTheExpectedStatus) {
    // Who ends the server. None means that an option or a scripted event does it and the test just
    // waits.
    enum class Stop { None, Terminate, Shutdown };
    struct Case {
        const char* name;
        bool through_launcher;
        json events;
        std::vector<std::string> args;
        Stop stop;
        int status;
    };
    // The crash case expects 139 because a shell reports death by a signal as 128 plus its number,
    // and SIGSEGV is 11. That is why it goes through the launcher. The scripted exit with 3 goes
    // the same way, to show that ordinary codes pass through unchanged.
    const std::vector<Case> cases = {
        {"sigterm", false, json::array(), {}, Stop::Terminate, 0},
        {"api_shutdown", false, json::array(), {}, Stop::Shutdown, 0},
        {"exit_after_option",
         false,
         json::array(),
         {"--sim-exit-after=0.2", "--sim-exit-code=1"},
         Stop::None,
         1},
        {"scripted_exit_through_launcher",
         true,
         json::parse(R"([{"at": 0.4, "exit": 3}])"),
         {},
         Stop::None,
         3},
        {"scripted_crash_through_launcher",
         true,
         json::parse(R"([{"at": 0.4, "crash": true}])"),
         {},
         Stop::None,
         139},
    };
    install("public");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = start(c.through_launcher ? server_dir() + "/FactoryServer.sh" : kSim,
                         {{"events", c.events}}, c.args);
        // A stop from outside needs a server that is already up. The other cases end by
        // themselves, so there is no readiness to wait for.
        if (c.stop != Stop::None) {
            ASSERT_TRUE(sim->wait_for_line_containing(kEngineInitialized));
        }
        if (c.stop == Stop::Terminate) {
            sim->send_signal(SIGTERM);
        } else if (c.stop == Stop::Shutdown) {
            const auto reply = call_api(port_, "Shutdown", kDefaultToken);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 204);
        }
        EXPECT_EQ(sim->wait_exit(), c.status);
        ASSERT_TRUE(sim->wait_for_output_end());
        // 139 appears in the crash case alone, so the status doubles as the crash flag. A crash
        // must not log the orderly exit line, while ends with 0, 1 or 3 must.
        const bool crashed = c.status == 139;
        EXPECT_EQ(has_line(sim->lines(), "LogExit: Exiting."), !crashed);
    }
}

TEST_F(FactoryServerSim, StartupLinesComeInOrderAndTheFingerprintIsThatOfTheServedCertificate) {
    auto sim = start_ready(json::object());
    // start_ready returns at an earlier line. Taking the snapshot right away could miss the last
    // line that the order check needs.
    ASSERT_TRUE(
        sim->wait_for_line_containing("LogLoad: (Engine Initialization) Total time: "));  // the last one
    const auto lines = sim->lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(
        lines[0],
        "LogServer: Display: Generated a new Self-Signed certificate for the Server API (old certificate "
        "invalid or expired)");
    // A SHA-256 digest has 32 bytes, which in base64 makes 43 characters and one "=" of padding.
    std::smatch fingerprint;
    ASSERT_TRUE(std::regex_match(lines[1], fingerprint,
                                 std::regex("LogServer: Warning: SHA256:([A-Za-z0-9+/]{43}=)")))
        << lines[1];
    // The logged value must belong to the certificate the port really presents, so a well-formed
    // but unrelated fingerprint fails.
    EXPECT_EQ(fingerprint[1].str(), served_certificate_sha256(port_));

    const std::string port = std::to_string(port_);
    const std::vector<std::string> in_order = {
        "LogServer: Display: Server API listening on '127.0.0.1:" + port + "' (Standalone)",
        "LogNet: GameNetDriver FGDSIpNetDriver_2147482284 IpNetDriver listening on port " + port,
        kEngineInitialized, "LogLoad: (Engine Initialization) Total time: "};
    // Starts after the certificate line and the fingerprint line, which were checked by position.
    // From here on other lines may stand in between.
    auto at = lines.begin() + 2;
    for (const std::string& expected : in_order) {
        // Each search begins at the previous match, so an expected line that occurs only before it
        // is not found and counts as out of order. The failed search gives lines.end(), and the
        // fatal check stops before the next round would start there.
        at = std::find_if(at, lines.end(),
                          [&](const std::string& line) { return line.rfind(expected, 0) == 0; });
        ASSERT_NE(at, lines.end()) << "missing or out of order: " << expected;
    }
}

TEST_F(FactoryServerSim, ApiAnswersWithTheRealStatusesAndErrorCodes) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> token;
        int status;
        const char* error_code;  // nullptr: a success
    };
    const auto call = [](const char* function) { return json{{"function", function}}.dump(); };
    // An empty error_code asks for an error body of the right shape without fixing its code. The
    // unparsable body is sent as raw text, which is why the cases hold strings and not JSON
    // values.
    const std::vector<Case> cases = {
        {"health_check_needs_no_token", call("HealthCheck"), std::nullopt, 200, nullptr},
        {"verify_token", call("VerifyAuthenticationToken"), kDefaultToken, 204, nullptr},
        {"wrong_token", call("QueryServerState"), "ey.wrong", 401, "invalid_token"},
        {"missing_token", call("QueryServerState"), std::nullopt, 401, "invalid_token"},
        {"query_server_options_does_not_exist", call("QueryServerOptions"), kDefaultToken, 404, ""},
        {"save_game_without_name", call("SaveGame"), kDefaultToken, 400, "missing_params"},
        {"unparsable_body", "{\"function\": ", kDefaultToken, 400, ""},
    };
    auto sim = start_ready(json::object());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = post_api(port_, c.body, c.token);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        // Reached for error cases only. The object check is fatal because the member lookups below
        // need an object.
        if (c.error_code != nullptr) {
            ASSERT_TRUE(reply->body.is_object());
            EXPECT_TRUE(reply->body["errorCode"].is_string());
            EXPECT_TRUE(reply->body["errorMessage"].is_string());
            if (*c.error_code != '\0') {
                EXPECT_EQ(reply->body["errorCode"], c.error_code);
            }
        }
    }
    EXPECT_EQ(post_api(port_, call("HealthCheck"), std::nullopt)->body,
              json::parse(R"({"data":{"health":"healthy","serverCustomData":""}})"));
    EXPECT_EQ(post_api(port_, call("SaveGame"), kDefaultToken)->body["errorData"]["missingParameters"],
              json::array({"saveName"}));
    const auto options = call_api(port_, "GetServerOptions", kDefaultToken);
    ASSERT_TRUE(options);
    // The answer a real server gave, member order included.
    EXPECT_EQ(options->body, json::parse(R"({"data":{"serverOptions":{"FG.DSAutoPause":"False",
        "FG.DSAutoSaveOnDisconnect":"True","FG.DisableSeasonalEvents":"False","FG.AutosaveInterval":"300.0",
        "FG.ServerRestartTimeSlot":"1440.0","FG.SendGameplayData":"True","FG.NetworkQuality":"1"},
        "pendingServerOptions":{}}})"));
}

TEST_F(FactoryServerSim, ScriptedPlayersAndLinesShowInTheLogAndTheServerState) {
    // Both players join at the start and Alice leaves at 0.35, so one player is left when the
    // state is queried. The two say events share her time and come after her in the list, so their
    // lines follow hers.
    const json script = json::parse(R"({
        "api_token": "ey.custom.AB12",
        "session_name": "Shinigami World",
        "events": [
            {"at": 0.0, "join": "Alice"}, {"at": 0.0, "join": "Bob"}, {"at": 0.35, "leave": "Alice"},
            {"at": 0.35, "say": "LogTest: plain line"}, {"at": 0.35, "say_bytes_hex": "c3 28 ff"}
        ]})");
    // The command line setting has to win over the default: playerLimit is expected to be 6 below.
    auto sim = start_ready(script, {"-ini:Game:[/Script/Engine.GameSession]:MaxPlayers=6"});
    // These bytes are not valid UTF-8, so the match shows that they pass from script to log to
    // reader unchanged. As the last event, the line also marks that everything checked below has
    // been logged.
    ASSERT_TRUE(sim->wait_for_line([](const std::string& line) { return line == "\xc3\x28\xff"; }));
    const auto lines = sim->lines();

    // The user numbers follow the order of joining: Alice is Epic:1 and Bob Epic:2. The close
    // lines further down are matched through the same number, which ties them to Alice.
    EXPECT_EQ(
        count_containing(lines, "LogNet: Login request: ?ClientIdentity=", "?Name=Alice userId: Epic:1 ("),
        1u);
    EXPECT_EQ(count_containing(lines, "LogNet: Login request: ", "?Name=Bob userId: Epic:2 ("), 1u);
    EXPECT_TRUE(has_line(lines, "LogNet: Join succeeded: Alice"));
    EXPECT_TRUE(has_line(lines, "LogNet: Join succeeded: Bob"));
    EXPECT_EQ(count_containing(lines, "LogNet: UChannel::Close: Sending CloseBunch. ChIndex == 0.",
                               "UniqueId: Epic:1 ("),
              1u);
    EXPECT_EQ(count_containing(
                  lines, "LogNet: UNetConnection::Close: [UNetConnection] RemoteAddr: 203.0.113.5:51234,",
                  "UniqueId: Epic:1 ("),
              1u);
    EXPECT_TRUE(has_line(lines, "LogTest: plain line"));

    // A scripted token replaces the default one and does not merely add to it.
    EXPECT_EQ(call_api(port_, "QueryServerState", kDefaultToken)->status, 401);
    const auto reply = call_api(port_, "QueryServerState", std::string("ey.custom.AB12"));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    const json state = reply->body["data"]["serverGameState"];
    std::vector<std::string> members;
    // ordered_json keeps members in the order they were received, so the collected names show the
    // order on the wire.
    for (const auto& [name, value] : state.items()) {
        members.push_back(name);
    }
    const std::vector<std::string> real_order = {"activeSessionName", "numConnectedPlayers", "playerLimit",
                                                 "techTier",          "activeSchematic",     "gamePhase",
                                                 "isGameRunning",     "totalGameDuration",   "isGamePaused",
                                                 "averageTickRate",   "autoLoadSessionName"};
    EXPECT_EQ(members, real_order);
    EXPECT_EQ(state["activeSessionName"], "Shinigami World");
    EXPECT_EQ(state["autoLoadSessionName"], "Shinigami World");
    EXPECT_EQ(state["numConnectedPlayers"], 1);
    EXPECT_EQ(state["playerLimit"], 6);
    // Where a value has no fixed expectation, just its JSON type or its prefix is checked. A tick
    // rate must be written as a float, since an integer such as 30 would fail the float check.
    EXPECT_TRUE(state["techTier"].is_number_integer());
    EXPECT_TRUE(state["activeSchematic"].is_string());
    EXPECT_EQ(state["gamePhase"].get<std::string>().rfind("/Game/FactoryGame/GamePhases/", 0), 0u);
    EXPECT_EQ(state["isGameRunning"], true);
    EXPECT_TRUE(state["totalGameDuration"].is_number_integer());
    EXPECT_EQ(state["isGamePaused"], false);
    EXPECT_TRUE(state["averageTickRate"].is_number_float());
}

TEST_F(FactoryServerSim, SaveGameWritesTheSaveAndEnumerateSessionsListsIt) {
    auto sim = start_ready({{"session_name", "Orvane World"}});
    const auto saved = call_api(port_, "SaveGame", kDefaultToken, {{"saveName", "Orvane_Test"}});
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 204);
    EXPECT_TRUE(TempDir::exists(save_dir() + "/Orvane_Test.sav"));
    EXPECT_TRUE(sim->wait_for_line_containing("LogGame: Total Save Time took"));

    const auto reply = call_api(port_, "EnumerateSessions", kDefaultToken);
    ASSERT_TRUE(reply);
    const json data = reply->body["data"];
    // The index comes from the reply itself, so the test follows the server's own idea of the
    // current session. at() throws when the index is out of range.
    const json current = data["sessions"].at(data["currentSessionIndex"].get<size_t>());
    EXPECT_EQ(current["sessionName"], "Orvane World");
    // The save folder is new, so the save made above is the only one. The fatal check guards the
    // access to element 0.
    ASSERT_EQ(current["saveHeaders"].size(), 1u);
    const json header = current["saveHeaders"][0];
    EXPECT_EQ(header["saveName"], "Orvane_Test");
    EXPECT_EQ(header["sessionName"], "Orvane World");
    for (const char* member : {"saveVersion", "buildVersion", "mapName", "mapOptions", "playDurationSeconds",
                               "saveDateTime", "isModdedSave", "isEditedSave", "isCreativeModeEnabled"}) {
        EXPECT_TRUE(header.contains(member)) << member;
    }
}

TEST_F(FactoryServerSim, HangStopsAnsweringButKeepsTheProcessAlive) {
    // The line and the hang share the time 0.4, with the line listed first. Once it is seen, the
    // hang is the next event due.
    auto sim = start_ready(
        json::parse(R"({"events": [{"at": 0.4, "say": "about to hang"}, {"at": 0.4, "hang": true}]})"));
    ASSERT_TRUE(sim->wait_for_line_containing("about to hang"));
    // post_api gives an empty result when no answer comes within the timeout. The check below that
    // the process still runs tells a hang from a crash, which would leave the API just as silent.
    EXPECT_FALSE(
        post_api(port_, json{{"function", "HealthCheck"}}.dump(), std::nullopt, std::chrono::seconds(1)));
    EXPECT_TRUE(sim->running());
}

TEST_F(FactoryServerSim, StopsThatMisbehaveAsRealServersDo) {
    install("public");
    const std::string game_ini = server_dir() + "/FactoryGame/Saved/Config/LinuxServer/Game.ini";
    const std::string original = TempDir::read_file(game_ini);
    const auto binary_of = [](const ChildProcess& launcher) {
        const std::vector<pid_t> children = children_of(launcher.pid());
        return children.empty() ? pid_t(-1) : children.front();
    };

    // Deaf to SIGINT, not to SIGTERM.
    auto deaf = start(server_dir() + "/FactoryServer.sh", {{"ignore_sigint", true}});
    ASSERT_TRUE(deaf->wait_for_line_containing(kEngineInitialized));
    ::kill(binary_of(*deaf), SIGINT);
    // An empty result means that the launcher was still running after half a second. Because the
    // same process then ends with 0 on SIGTERM, the earlier signal was ignored and not merely
    // handled slowly.
    EXPECT_FALSE(deaf->wait_exit(500ms).has_value());
    ::kill(binary_of(*deaf), SIGTERM);
    EXPECT_EQ(deaf->wait_exit(), 0);

    // SIGUSR1: hung from then on, its API silent, no stop signal handled; SIGKILL still ends it.
    auto hung = start(server_dir() + "/FactoryServer.sh", json::object());
    ASSERT_TRUE(hung->wait_for_line_containing(kEngineInitialized));
    // Taken once, since three more signals go to this same process.
    const pid_t hung_binary = binary_of(*hung);
    ::kill(hung_binary, SIGUSR1);
    EXPECT_FALSE(post_api(port_, json{{"function", "HealthCheck"}}.dump(), std::nullopt, 1s));
    ::kill(hung_binary, SIGINT);
    EXPECT_FALSE(hung->wait_exit(500ms).has_value());
    ::kill(hung_binary, SIGKILL);
    // SIGKILL is 9, so the expected status is 137.
    EXPECT_EQ(hung->wait_exit(), 128 + SIGKILL);  // as the launch script reports it

    // The game's own restart time slot: a graceful end with code 0.
    temp_.write("server/FactoryGame/Saved/Config/LinuxServer/Game.ini", "edited while running\n");
    // The settings file was changed before this start, so the edited text is what the server
    // reads. That is why it survives the stop here, whereas an edit during a run is overwritten.
    auto slot = start(server_dir() + "/FactoryServer.sh",
                      {{"events", json::array({{{"at", 0.5}, {"restart_slot", true}}})}});
    EXPECT_EQ(slot->wait_exit(), 0);
    ASSERT_TRUE(slot->wait_for_output_end());
    EXPECT_TRUE(has_line(slot->lines(), "LogCore: Engine exit requested (reason: Server restart time slot)"));
    EXPECT_EQ(TempDir::read_file(game_ini), "edited while running\n");  // written back as read at its start
    temp_.write("server/FactoryGame/Saved/Config/LinuxServer/Game.ini", original);
}

TEST_F(FactoryServerSim, TheCallLogRecordsEachAnsweredCallInOrder) {
    const std::string log = temp_.file("calls.jsonl");
    auto sim = start_ready({{"call_log", log}});
    EXPECT_EQ(call_api(port_, "HealthCheck", std::nullopt)->status, 200);
    // A refused call is recorded as well, so the log shows attempts and not just successes.
    EXPECT_EQ(call_api(port_, "SaveGame", "wrong")->status, 401);
    EXPECT_EQ(call_api(port_, "SaveGame", kDefaultToken, {{"saveName", "Before_Stop"}})->status, 204);
    EXPECT_EQ(call_api(port_, "Shutdown", kDefaultToken)->status, 204);
    // The file is read after the process has ended, so the record of the Shutdown call itself is
    // in it.
    EXPECT_EQ(sim->wait_exit(), 0);
    std::vector<json> calls;
    std::istringstream lines(TempDir::read_file(log));
    // The log holds one JSON document per line. A partly written line would make parse throw and
    // fail the test.
    for (std::string line; std::getline(lines, line);) {
        calls.push_back(json::parse(line));
    }
    ASSERT_EQ(calls.size(), 4u);
    // A call sent without parameters is still recorded with an empty data object, so readers of
    // the log can rely on the member.
    EXPECT_EQ(calls[0], json::parse(R"({"function": "HealthCheck", "data": {}, "status": 200})"));
    EXPECT_EQ(calls[1]["status"], 401);
    EXPECT_EQ(calls[2],
              json::parse(R"({"function": "SaveGame", "data": {"saveName": "Before_Stop"}, "status": 204})"));
    EXPECT_EQ(calls[3]["function"], "Shutdown");
}

TEST_F(FactoryServerSim, ScriptedAnswersReplaceTheBuiltInOnesAfterTheTokenCheck) {
    // A scripted answer may give a JSON body, raw text that need not be JSON, or just a status,
    // which yields an empty body. after_token set to false makes the answer come before the token
    // check, so GetServerOptions gives its 403 even without a token.
    const json script = json::parse(R"({"answers": {
        "QueryServerState": {"status": 200, "body": {}},
        "EnumerateSessions": {"status": 200, "raw": "not { json"},
        "GetServerOptions": {"status": 403, "after_token": false,
                             "body": {"errorCode": "insufficient_scope", "errorMessage": "Too low"}},
        "UploadSaveGame": {"status": 201}
    }})");
    struct Case {
        const char* function;
        std::optional<std::string> token;
        int status;
        std::string text;
    };
    // QueryServerState appears twice to show the order of steps: with a wrong token the built-in
    // 401 wins over the scripted 200. HealthCheck has no scripted answer and keeps the built-in
    // one.
    const std::vector<Case> cases = {
        {"QueryServerState", kDefaultToken, 200, "{}"},
        {"QueryServerState", "ey.wrong", 401, ""},
        {"EnumerateSessions", kDefaultToken, 200, "not { json"},
        {"GetServerOptions", std::nullopt, 403,
         R"({"errorCode":"insufficient_scope","errorMessage":"Too low"})"},
        {"UploadSaveGame", kDefaultToken, 201, ""},
        {"HealthCheck", std::nullopt, 200, R"({"data":{"health":"healthy","serverCustomData":""}})"},
    };
    auto sim = start_ready(script);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + (c.token ? " with token" : " without token"));
        const auto reply = post_api(port_, json{{"function", c.function}}.dump(), c.token);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        // The 401 comes from the server's own token check, so its code is compared and not its
        // exact text, which the case leaves empty.
        if (c.status == 401) {
            EXPECT_EQ(reply->body["errorCode"], "invalid_token");
        } else {
            EXPECT_EQ(reply->text, c.text);
        }
        // An empty reply such as the 201 has no content whose type could be checked. The broken
        // raw text is still announced as JSON.
        if (!reply->text.empty()) {
            EXPECT_EQ(reply->content_type.rfind("application/json", 0), 0u) << reply->content_type;
        }
    }
}

TEST_F(FactoryServerSim, ScriptedStateMergesOverTheLiveStateAndNullRemovesAMember) {
    const std::string phase =
        "/Game/FactoryGame/GamePhases/GP_Project_Assembly_Phase_2.GP_Project_Assembly_Phase_2";
    const std::string schematic = "/Game/FactoryGame/Schematics/Progression/Schematic_3-2.Schematic_3-2_C";
    // The join and the line share the time 0.0 with the join listed first, so the player already
    // counts once "joined" is in the log.
    const json script = {
        {"state",
         {{"playerLimit", 8}, {"techTier", 3}, {"gamePhase", phase}, {"activeSchematic", schematic}}},
        {"events", json::parse(R"([{"at": 0.0, "join": "Alice"}, {"at": 0.0, "say": "joined"}])")}};
    struct Case {
        const char* name;
        json state_extra;
        bool has_player_count;
    };
    const std::vector<Case> cases = {
        {"player_count_kept", json::object(), true},
        {"player_count_removed", {{"numConnectedPlayers", nullptr}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json this_script = script;
        // update adds the case's members to the shared state object. A null stays in the script as
        // a value, and the server takes it as a request to leave that member out.
        this_script["state"].update(c.state_extra);
        auto sim = start_ready(this_script);
        ASSERT_TRUE(sim->wait_for_line_containing("joined"));
        const auto reply = call_api(port_, "QueryServerState", kDefaultToken);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200);
        const json state = reply->body["data"]["serverGameState"];
        // The full state has eleven members. Overrides must neither add nor drop one, and the null
        // takes away exactly one.
        EXPECT_EQ(state.size(), c.has_player_count ? 11u : 10u);
        EXPECT_EQ(state.contains("numConnectedPlayers"), c.has_player_count);
        if (c.has_player_count) {
            EXPECT_EQ(state["numConnectedPlayers"], 1);
        }
        EXPECT_EQ(state["playerLimit"], 8);
        EXPECT_EQ(state["techTier"], 3);
        EXPECT_EQ(state["gamePhase"], phase);
        EXPECT_EQ(state["activeSchematic"], schematic);
        EXPECT_EQ(state["isGameRunning"], true);
        EXPECT_TRUE(state["totalGameDuration"].is_number_integer());
        // An override keeps the member where the real server puts it.
        EXPECT_EQ(state.begin().key(), "activeSessionName");
        // playerLimit follows activeSessionName and numConnectedPlayers, so its index is 2. With
        // the player count removed it moves up to 1.
        EXPECT_EQ(std::next(state.begin(), c.has_player_count ? 2 : 1).key(), "playerLimit");
        sim.reset();
    }
}

TEST_F(FactoryServerSim, SilentApiTimesOutWhileTheProcessRunsAndStillStopsOnSigterm) {
    struct Case {
        const char* name;
        json script;
        std::string marker;
    };
    // The marker must show that the API is already silent. From the start, the readiness line will
    // do. For the event, it is the line listed right after it at the same time.
    const std::vector<Case> cases = {
        {"from_start", {{"silent_api", true}}, kEngineInitialized},
        {"by_event",
         json::parse(R"({"events": [{"at": 0.0, "silent_api": true}, {"at": 0.0, "say": "now silent"}]})"),
         "now silent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = start(kSim, c.script);
        ASSERT_TRUE(sim->wait_for_line_containing(c.marker));
        // Connections and TLS still work; only the answer never comes.
        EXPECT_FALSE(served_certificate_sha256(port_).empty());
        EXPECT_FALSE(
            post_api(port_, json{{"function", "HealthCheck"}}.dump(), std::nullopt, std::chrono::seconds(1)));
        EXPECT_TRUE(sim->running());
        // This is what sets a silent API apart from the hung server above, which ignores its stop
        // signals: here the stop is orderly, with status 0 and the usual last line.
        sim->send_signal(SIGTERM);
        EXPECT_EQ(sim->wait_exit(), 0);
        ASSERT_TRUE(sim->wait_for_output_end());
        EXPECT_EQ(sim->lines().back(), "LogExit: Exiting.");
    }
}

TEST_F(FactoryServerSim, CertificateDirKeepsTheCertificateUntilItIsDeleted) {
    const std::string generated =
        "LogServer: Display: Generated a new Self-Signed certificate for the Server API (old certificate "
        "invalid or expired)";
    const std::string dir = temp_.file("certs");
    // Runs the server once; gives the logged fingerprint, which must be the one served.
    const auto run_once = [&](bool expect_generated) {
        auto sim = start_ready({{"certificate_dir", dir}});
        std::string logged;
        // The certificate lines come before the readiness line, so they are already there when
        // start_ready returns. If none matched, logged would stay empty and differ from the served
        // fingerprint.
        for (const std::string& line : sim->lines()) {
            if (line.rfind("LogServer: Warning: SHA256:", 0) == 0) {
                logged = line.substr(std::string("LogServer: Warning: SHA256:").size());
            }
        }
        EXPECT_EQ(has_line(sim->lines(), generated), expect_generated);
        EXPECT_EQ(logged, served_certificate_sha256(port_));
        sim->send_signal(SIGTERM);
        // Waiting for the exit frees the port and leaves the certificate folder alone before the
        // next run uses both.
        EXPECT_EQ(sim->wait_exit(), 0);
        return logged;
    };
    const std::string first = run_once(true);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(TempDir::exists(dir + "/cert_chain.pem"));
    // The key must be readable and writable by its owner and closed to everyone else.
    EXPECT_EQ(mode_of(dir + "/private_key.pem"), 0600u);
    // The second run finds the stored certificate, so it logs no generation and serves the same
    // fingerprint. After the folder is deleted, the third run has to make a new one, which must
    // differ.
    EXPECT_EQ(run_once(false), first);
    fs::remove_all(dir);
    const std::string renewed = run_once(true);
    EXPECT_FALSE(renewed.empty());
    EXPECT_NE(renewed, first);
}

// A fresh server is claimed without a console: log in as its first administrator, claim it, and
// have it make an application token, which the API then takes.
TEST_F(FactoryServerSim, AnUnclaimedServerIsClaimedAndIssuesATokenThroughRunCommand) {
    auto sim = start_ready({{"claimed", false}});
    EXPECT_EQ(call_api(port_, "QueryServerState", kDefaultToken)->status, 401);  // no tokens yet
    QueryReply query;
    ASSERT_EQ(poll_query(port_, query), QueryOutcome::answered);
    EXPECT_EQ(query.state, 1);  // Idle: no game
    EXPECT_EQ(query.name, "");

    const auto initial =
        call_api(port_, "PasswordlessLogin", std::nullopt, {{"minimumPrivilegeLevel", "InitialAdmin"}});
    ASSERT_EQ(initial->status, 200);
    const std::string initial_token = initial->body["data"]["authenticationToken"];
    // The first administrator's token is good for claiming but not for commands: it is recognised,
    // hence 403 and not 401.
    EXPECT_EQ(call_api(port_, "RunCommand", initial_token, {{"command", "server.GenerateAPIToken"}})->status,
              403);
    const auto claimed = call_api(port_, "ClaimServer", initial_token,
                                  {{"serverName", "Rocky Start"}, {"adminPassword", "s3cret"}});
    ASSERT_EQ(claimed->status, 200);
    const std::string admin = claimed->body["data"]["authenticationToken"];
    EXPECT_EQ(
        call_api(port_, "ClaimServer", initial_token, {{"serverName", "x"}, {"adminPassword", "y"}})->status,
        401);  // the first administrator's token had one use
    // Once the server is claimed, this way in is closed for good measure by its own error code, so
    // a second client cannot become first administrator.
    EXPECT_EQ(call_api(port_, "PasswordlessLogin", std::nullopt, {{"minimumPrivilegeLevel", "InitialAdmin"}})
                  ->body["errorCode"],
              "passwordless_login_not_possible");

    const auto generated = call_api(port_, "RunCommand", admin, {{"command", "server.GenerateAPIToken"}});
    ASSERT_EQ(generated->status, 200);
    const std::string output = generated->body["data"]["commandResult"];
    // The token is the last word of the command's output. Without any space, npos + 1 wraps to 0
    // and the whole output is taken, so the prefix check below fails and prints it.
    const std::string token = output.substr(output.rfind(' ') + 1);
    EXPECT_EQ(token.rfind("eyJwbCI6ICJBUElUb2tlbiJ9.", 0), 0u) << output;
    EXPECT_EQ(call_api(port_, "VerifyAuthenticationToken", token)->status, 204);
    EXPECT_EQ(call_api(port_, "EnumerateSessions", token)->status, 200);
    ASSERT_EQ(poll_query(port_, query), QueryOutcome::answered);
    EXPECT_EQ(query.name, "Rocky Start");
    EXPECT_EQ(query.state, 3);

    EXPECT_EQ(call_api(port_, "PasswordLogin", std::nullopt,
                       {{"minimumPrivilegeLevel", "Administrator"}, {"password", "wrong"}})
                  ->body["errorCode"],
              "wrong_password");
    const auto login = call_api(port_, "PasswordLogin", std::nullopt,
                                {{"minimumPrivilegeLevel", "Administrator"}, {"password", "s3cret"}});
    ASSERT_EQ(login->status, 200);
    const std::string again = login->body["data"]["authenticationToken"];
    // The client password may not equal the administrator password, as the login level could then
    // not be told from the password.
    EXPECT_EQ(call_api(port_, "SetClientPassword", again, {{"password", "s3cret"}})->body["errorCode"],
              "password_in_use");
    EXPECT_EQ(call_api(port_, "SetClientPassword", again, {{"password", "players"}})->status, 204);
    EXPECT_EQ(call_api(port_, "PasswordLogin", std::nullopt,
                       {{"minimumPrivilegeLevel", "Client"}, {"password", "players"}})
                  ->status,
              200);
    // The command is sent with a login token, so it can go through while it revokes the generated
    // one. The next call shows that the generated token no longer works.
    EXPECT_EQ(call_api(port_, "RunCommand", again, {{"command", "server.InvalidateAPITokens"}})->status, 200);
    EXPECT_EQ(call_api(port_, "QueryServerState", token)->status, 401);
}

// The query port tells which part changed, so that a client asks the HTTPS API only then.
TEST_F(FactoryServerSim, QueryVersionsChangeWithTheirPartsAndLoadingShowsThere) {
    // The join waits until 1.0 so that the first poll can record the versions before it.
    // load_seconds sets how long the LoadGame below keeps the server busy.
    auto sim = start_ready({{"server_name", "Versioned"},
                            {"load_seconds", 1.5},
                            {"events", json::array({{{"at", 1.0}, {"join", "Ada"}}})}});
    QueryReply before;
    ASSERT_EQ(poll_query(port_, before), QueryOutcome::answered);
    EXPECT_EQ(before.state, 3);
    EXPECT_EQ(before.name, "Versioned");
    ASSERT_TRUE(sim->wait_for_line_containing("Join succeeded: Ada"));
    QueryReply joined;
    poll_query(port_, joined);
    // The expectations tie index 0 to the game state, 1 to the server options and 3 to the saves.
    // The first needs only to grow, while the other two must rise by exactly one per change.
    EXPECT_GT(joined.versions[0], before.versions[0]);
    EXPECT_EQ(joined.versions[3], before.versions[3]);

    ASSERT_EQ(call_api(port_, "SaveGame", kDefaultToken, {{"saveName", "Versioned_1"}})->status, 204);
    QueryReply saved;
    poll_query(port_, saved);
    EXPECT_EQ(saved.versions[3], joined.versions[3] + 1);
    EXPECT_EQ(saved.versions[1], joined.versions[1]);

    ASSERT_EQ(
        call_api(port_, "ApplyServerOptions", kDefaultToken,
                 {{"updatedServerOptions", {{"FG.AutosaveInterval", "600.0"}, {"FG.NetworkQuality", "3"}}}})
            ->status,
        204);
    // One option takes effect at once, while FG.NetworkQuality keeps its old value "1" and waits
    // among the pending ones until a game is loaded.
    const json options = call_api(port_, "GetServerOptions", kDefaultToken)->body["data"];
    EXPECT_EQ(options["serverOptions"]["FG.AutosaveInterval"], "600.0");
    EXPECT_EQ(options["serverOptions"]["FG.NetworkQuality"], "1");
    EXPECT_EQ(options["pendingServerOptions"], json({{"FG.NetworkQuality", "3"}}));
    QueryReply applied;
    poll_query(port_, applied);
    // Two options changed in a single call still raise the version by one.
    EXPECT_EQ(applied.versions[1], saved.versions[1] + 1);

    ASSERT_EQ(call_api(port_, "SetAutoLoadSessionName", kDefaultToken, {{"sessionName", "Other"}})->status,
              204);
    EXPECT_EQ(call_api(port_, "LoadGame", kDefaultToken, {{"saveName", "missing"}})->body["errorCode"],
              "file_not_found");
    // 202 means that the load was accepted and goes on after the reply. The failed load just
    // before must not start one, or the states below would no longer fit.
    ASSERT_EQ(call_api(port_, "LoadGame", kDefaultToken, {{"saveName", "Versioned_1"}})->status, 202);
    QueryReply loading;
    poll_query(port_, loading);
    EXPECT_EQ(loading.state, 2);
    // The load takes 1.5 seconds and this call gives up after 1, so it ends unanswered while the
    // query port still replies. The next call then waits about half a second and is answered when
    // loading is done.
    EXPECT_FALSE(
        post_api(port_, json{{"function", "HealthCheck"}}.dump(), std::nullopt, std::chrono::seconds(1)));
    const auto after = post_api(port_, json{{"function", "GetServerOptions"}}.dump(), kDefaultToken);  // held
    ASSERT_TRUE(after);
    // The load has moved the pending value into the active options and emptied the pending list.
    EXPECT_EQ(after->body["data"]["serverOptions"]["FG.NetworkQuality"], "3");
    EXPECT_EQ(after->body["data"]["pendingServerOptions"], json::object());
    QueryReply loaded;
    poll_query(port_, loaded);
    EXPECT_EQ(loaded.state, 3);
    EXPECT_EQ(call_api(port_, "QueryServerState", kDefaultToken)
                  ->body["data"]["serverGameState"]["autoLoadSessionName"],
              "Other");
}

TEST_F(FactoryServerSim, QueryPortCanBeClosedOrSilent) {
    QueryReply reply;
    {
        // The block destroys the first server's handle before the second server starts on the same
        // port.
        auto sim = start_ready({{"udp_query", false}});
        EXPECT_EQ(poll_query(port_, reply), QueryOutcome::refused);
    }
    auto sim = start_ready({{"udp_query", "silent"}});
    // Silent means that the port is there but gives no reply within the 300 ms, unlike the refusal
    // above. The API must keep working in either case where the query port is not of use.
    EXPECT_EQ(poll_query(port_, reply, std::chrono::milliseconds(300)), QueryOutcome::silent);
    EXPECT_EQ(call_api(port_, "HealthCheck", std::nullopt)->status, 200);
}

TEST_F(FactoryServerSim, SavesGoUpAndDownByteForByteAndCanBeDeleted) {
    auto sim = start_ready({{"session_name", "Round Trip"}});
    ASSERT_EQ(call_api(port_, "SaveGame", kDefaultToken, {{"saveName", "Trip_1"}})->status, 204);
    const auto downloaded = download(port_, kDefaultToken, {{"saveName", "Trip_1"}});
    ASSERT_EQ(downloaded->status, 200);
    EXPECT_EQ(downloaded->content_type, "application/octet-stream");
    EXPECT_EQ(downloaded->text, temp_.read("saves/Trip_1.sav"));

    // Uploading the downloaded bytes under a new name makes a full circle without loading the
    // game. The stored file must then equal the first one byte for byte.
    const auto uploaded =
        upload_save(port_, kDefaultToken,
                    {{"saveName", "Trip_2"}, {"loadSaveGame", false}, {"enableAdvancedGameSettings", false}},
                    downloaded->text);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->status, 201);
    EXPECT_EQ(temp_.read("saves/Trip_2.sav"), downloaded->text);
    // The content is inspected, not just the name, so text that is no save is refused.
    EXPECT_EQ(upload_save(port_, kDefaultToken, {{"saveName", "Junk"}}, "not a save")->body["errorCode"],
              "invalid_save_game");

    ASSERT_EQ(call_api(port_, "DeleteSaveFile", kDefaultToken, {{"saveName", "Trip_1"}})->status, 204);
    EXPECT_FALSE(TempDir::exists(save_dir() + "/Trip_1.sav"));
    // Deleting is not idempotent: the second attempt reports that the file is missing.
    EXPECT_EQ(call_api(port_, "DeleteSaveFile", kDefaultToken, {{"saveName", "Trip_1"}})->status, 404);
    // An unknown command is answered through the normal result text, with the command repeated in
    // it, and not through an error code.
    EXPECT_EQ(call_api(port_, "RunCommand", kDefaultToken, {{"command", "stat fps"}})
                  ->body["data"]["commandResult"],
              "Command not recognized: stat fps");
}

}  // namespace
}  // namespace orvane::test
