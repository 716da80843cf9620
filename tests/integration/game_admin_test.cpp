// Administering the server simulator over its HTTPS API, as the window and the web console do.
#include <gtest/gtest.h>

#include <QProcess>

#include "core/game_admin.h"
#include "core/i18n.h"
#include "support/service_fixture.h"
#include "support/simulated_server.h"
#include "support/wait.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// Scripted into the simulator as its api_token and used by admin() when no token is given, so the
// two sides agree.
constexpr const char* kToken = "sim-token";

// Runs the simulator as a separate process and talks to it over its port. Each admin() call builds
// a new client, so whatever one call leaves for the next lives in the server.
class AdministeredSimulator : public ServiceFixture {
protected:
    int port = free_port();
    QProcess server;

    void TearDown() override {
        server.kill();
        // Waits for the started script to end, then sweeps up what is still running below root,
        // because killing a shell script need not end the processes it started.
        server.waitForFinished(5000);
        kill_processes_under(root);
    }
    // Takes the script by value because it adds entries of its own. It returns void, as the ASSERT
    // macros require.
    void start_server(Json script) {
        ASSERT_TRUE(install_simulator(root + "/server"));
        script["startup_seconds"] = 0.1;
        script["save_dir"] = root + "/saves";
        // Written before the launch, so the settings are in place when the simulator starts.
        dir.write("server/fake-server.json", script.dump());
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QString::fromStdString(root + "/server/FactoryServer.sh"),
                     {"-Port=" + QString::number(port)});
        ASSERT_TRUE(server.waitForStarted());
        // A started process is not yet a listening one, so the claim state is asked until an
        // answer comes. That question needs no token. waitForReadyRead takes in the server's
        // output and also paces the loop at up to 50 ms a round.
        ASSERT_TRUE(wait_until([&] {
            server.waitForReadyRead(50);
            return GameAdmin({"127.0.0.1", port, "", ""}).claim_state().outcome.ok;
        }));
    }
    GameAdmin admin(const std::string& token = kToken) { return GameAdmin({"127.0.0.1", port, token, ""}); }
};

}  // namespace

TEST_F(AdministeredSimulator, AFreshServerIsClaimedAndItsTokenKeptForTheMonitor) {
    start_server({{"claimed", false}});
    ASSERT_EQ(admin("").claim_state().state, ClaimState::unclaimed);
    const TokenOutcome got = admin("").claim_and_get_token("Rocky Start", "s3cret");
    ASSERT_TRUE(got.outcome) << got.outcome.text();
    EXPECT_EQ(admin("").claim_state().state, ClaimState::claimed);
    EXPECT_TRUE(admin(got.token).verify_token());

    // Both entries have the same port, so only the host can decide which one receives the token.
    config.set("monitored_servers",
               Json::array({{{"name", "本机服务器"}, {"host", "127.0.0.1"}, {"port", port}},
                            {{"name", "far"}, {"host", "192.0.2.1"}, {"port", port}}}));
    store_local_token(config, port, got.token);
    // Reads the file itself, to check what was stored and not what config holds in memory.
    const Json stored = Json::parse(TempDir::read_file(config.path()));
    EXPECT_EQ(stored["api_token"], got.token);
    EXPECT_EQ(stored["monitored_servers"][0]["token"], got.token);
    EXPECT_FALSE(stored["monitored_servers"][1].contains("token"));  // another machine
    // The admin password is used for the request only and must not reach the settings file.
    EXPECT_EQ(TempDir::read_file(config.path()).find("s3cret"), std::string::npos);

    // A claimed server: the admin password logs in, and a second token works beside the first.
    const TokenOutcome again = admin("").log_in_and_get_token("s3cret");
    ASSERT_TRUE(again.outcome) << again.outcome.text();
    EXPECT_NE(again.token, got.token);
    EXPECT_TRUE(admin(got.token).verify_token());
}

TEST_F(AdministeredSimulator, WrongPasswordsAndWrongTokensSayWhatIsWrong) {
    start_server({{"api_token", kToken}, {"admin_password", "right"}});
    // The messages compared below are the Chinese ones, and the language is shared by the whole
    // process.
    set_language("zh-CN");
    const TokenOutcome wrong = admin("").log_in_and_get_token("wrong");
    EXPECT_FALSE(wrong.outcome);
    EXPECT_EQ(wrong.outcome.error_code, "wrong_password");
    EXPECT_EQ(wrong.outcome.text(), "管理员密码错误");
    EXPECT_TRUE(wrong.token.empty());
    const TokenOutcome claim = admin("").claim_and_get_token("x", "y");
    EXPECT_EQ(claim.outcome.text(), "服务器已被认领，请输入它的管理员密码");

    const CommandOutcome refused = admin("not-a-token").run_command("stat fps");
    EXPECT_EQ(refused.outcome.status, 401);
    EXPECT_EQ(refused.outcome.text(), "API Token 无效或已失效，请点击「🔑 获取 Token」重新获取");
    set_language("en");
    // The same outcome object now answers in English, so it keeps what went wrong and text() puts
    // it into words at the time of the call.
    EXPECT_EQ(refused.outcome.text(),
              "The API Token is invalid or no longer valid: press \"🔑 Get Token\" to get a new one");
    set_language("zh-CN");

    // Nothing was started on this second port. Status 0 stands for no HTTP answer at all, unlike
    // the 401 above.
    const AdminOutcome gone = GameAdmin({"127.0.0.1", free_port(), kToken, ""}).verify_token();
    EXPECT_EQ(gone.status, 0);
    // rfind from position 0 tests for the start only, as more detail may follow.
    EXPECT_EQ(gone.text().rfind("无法连接到服务器的 API", 0), 0u) << gone.text();
}

TEST_F(AdministeredSimulator, ACommandGivesItsOutput) {
    start_server({{"api_token", kToken}, {"commands", {{"stat fps", "FPS: 30.0\nFrame: 33 ms"}}}});
    const CommandOutcome ran = admin().run_command("stat fps");
    ASSERT_TRUE(ran.outcome) << ran.outcome.text();
    EXPECT_EQ(ran.output, "FPS: 30.0\nFrame: 33 ms");
    // The token has to be picked out of the command's printed output. Only its first 25
    // characters, up to and including the dot, can be known in advance.
    EXPECT_EQ(GameAdmin::token_in_output(admin().run_command("server.GenerateAPIToken").output).substr(0, 25),
              "eyJwbCI6ICJBUElUb2tlbiJ9.");
}

TEST_F(AdministeredSimulator, SavesGoDownAndUpByteForByteAndOptionsWaitForALoad) {
    // The load is given a noticeable length, so the options below really have to be waited for.
    start_server({{"api_token", kToken}, {"session_name", "Round Trip"}, {"load_seconds", 0.3}});
    ASSERT_TRUE(admin().save_game("Trip_1"));
    ASSERT_TRUE(admin().set_auto_load_session("Round Trip"));
    const SessionList list = admin().sessions();
    ASSERT_TRUE(list.outcome) << list.outcome.text();
    // current is an index, and a negative one must be stopped here: cast to size_t it would point
    // far outside the list.
    ASSERT_GE(list.current, 0);
    const SessionSaves& current = list.sessions[size_t(list.current)];
    EXPECT_EQ(current.session_name, "Round Trip");
    ASSERT_EQ(current.saves.size(), 1u);
    EXPECT_EQ(current.saves[0].save_name, "Trip_1");
    // The server's time text is turned into another form for display, so the two must differ.
    EXPECT_NE(GameAdmin::local_save_time(current.saves[0].saved_at), current.saves[0].saved_at);

    const std::string downloaded = root + "/down/Trip_1.sav";
    QDir().mkpath(QString::fromStdString(root + "/down"));
    ASSERT_TRUE(admin().download_save("Trip_1", downloaded));
    // Compared with the file in the simulator's own save folder, so the check does not rest on a
    // second download.
    const std::string original = TempDir::read_file(root + "/saves/Trip_1.sav");
    EXPECT_EQ(TempDir::read_file(downloaded), original);
    const AdminOutcome missing = admin().download_save("Nope", root + "/down/Nope.sav");
    EXPECT_EQ(missing.error_code, "file_not_found");
    EXPECT_FALSE(TempDir::exists(root + "/down/Nope.sav"));  // nothing half-made is left

    ASSERT_TRUE(admin().upload_save("Trip_2", downloaded, false));
    EXPECT_EQ(TempDir::read_file(root + "/saves/Trip_2.sav"), original);
    // Readable but with the wrong contents, so the upload is refused for what is in the file.
    dir.write("junk.sav", "not a save");
    EXPECT_EQ(admin().upload_save("Junk", root + "/junk.sav", false).error_code, "invalid_save_game");
    ASSERT_TRUE(admin().delete_save("Trip_2"));
    EXPECT_FALSE(TempDir::exists(root + "/saves/Trip_2.sav"));

    // The two options behave differently: the autosave interval is in force at once, while the
    // network quality stays pending until a save is loaded.
    ASSERT_TRUE(admin().apply_server_options(
        {{server_option::AUTOSAVE_INTERVAL, "600.0"}, {server_option::NETWORK_QUALITY, "3"}}));
    ServerOptionsState options = admin().server_options();
    EXPECT_EQ(options.options[server_option::AUTOSAVE_INTERVAL], "600.0");
    EXPECT_EQ(options.pending[server_option::NETWORK_QUALITY], "3");
    ASSERT_TRUE(admin().load_game("Trip_1"));
    ASSERT_TRUE(wait_until([&] {
        options = admin().server_options();
        // The outcome is tested as well, because a request that fails during the load could bring
        // back an empty pending list and end the wait too early.
        return options.outcome && options.pending.empty();
    }));
    EXPECT_EQ(options.options[server_option::NETWORK_QUALITY], "3");
    EXPECT_TRUE(admin().set_client_password("players"));
    EXPECT_TRUE(admin().set_client_password(""));
}

// Needs no server: each case builds an answer by hand and checks how admin_outcome() reads it.
TEST(GameAdminOutcome, EveryErrorCodeHasItsOwnMessage) {
    set_language("zh-CN");
    struct Case {
        int status;
        const char* body;
        const char* message;
    };
    // An errorCode decides first, even with status 200. Without one the status does, so 403 and
    // 503 have messages of their own. An unknown code gets the general refusal with the server's
    // errorMessage added, and missing parameters are joined with commas.
    const Case cases[] = {
        {204, "", ""},
        {200, R"({"data": {}})", ""},
        {401, R"({"errorCode": "invalid_token", "errorMessage": "x"})",
         "API Token 无效或已失效，请点击「🔑 获取 Token」重新获取"},
        {403, "", "权限不足：此操作需要管理员权限的 Token（HTTP 403）"},
        {400, R"({"errorCode": "missing_params", "errorData": {"missingParameters": ["saveName", "x"]}})",
         "请求缺少参数：saveName, x"},
        {500, R"({"errorCode": "save_game_failed", "errorMessage": "disk full"})",
         "服务器存档失败：disk full"},
        {400, R"({"errorCode": "server_not_claimed"})", "服务器尚未认领，请先认领"},
        {400, R"({"errorCode": "password_in_use"})", "这是管理员密码，客户端密码不能与它相同"},
        {400, R"({"errorCode": "cannot_reset_admin_password", "errorMessage": "no"})",
         "无法修改管理员密码：no"},
        {404, R"({"errorCode": "function_not_found", "errorMessage": "gone"})",
         "服务器不认识这个功能（版本较旧？）：gone"},
        {200, R"({"errorCode": "something_new", "errorMessage": "odd"})", "服务器拒绝了请求：odd"},
        {503, "", "服务器的 API 暂时无法处理（可能正在加载存档）：HTTP 503"},
    };
    for (const Case& c : cases) {
        GameApiAnswer answer;
        answer.transferred = true;
        answer.status = c.status;
        // Parsing empty text would throw, so an empty body becomes a null Json.
        answer.body = *c.body ? Json::parse(c.body) : Json();
        const AdminOutcome outcome = admin_outcome(answer);
        EXPECT_EQ(outcome.text(), c.message) << c.status << " " << c.body;
        // An empty expected message marks the cases that count as success.
        EXPECT_EQ(outcome.ok, *c.message == '\0');
        set_language("en");
        // A text that stays the same after the switch has no translation. Chinese is set again
        // afterwards for the next case.
        EXPECT_TRUE(outcome.ok || outcome.text() != c.message) << "no English for " << c.message;
        set_language("zh-CN");
    }
}
