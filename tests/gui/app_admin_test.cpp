// Administering a server from the window without its console: claim it and get a token, run a
// command, save, move saves down and up, and change its options; against the server simulator.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include "core/game_admin.h"
#include "support/app_fixture.h"
#include "support/simulated_server.h"
#include "ui/views/config_page.h"
#include "ui/views/remote_console_card.h"
#include "ui/views/sessions_card.h"

namespace orvane {
namespace {

using test::AppFixture;
using test::TempDir;

// The simulator is started with this as its api_token in the tests that begin authorised, and the
// monitored entry then carries the same value; the two have to agree.
constexpr const char* kToken = "sim-token";

// Each test gets its own folder, port and settings, with one local server that is both the
// installed one and the one being monitored. A test calls open() first and then start_server(),
// because the server is started through the window. Prompts are answered from queues on script,
// which also records the boxes shown, so a test sets its answers before the click that needs them.
class AppAdmin : public AppFixture {
protected:
    // The base setup comes first because config is its member. The settings are complete and saved
    // before a test opens the window, and game_port and the monitored entry share one port, so the
    // server that gets started is the one being watched.
    void SetUp() override {
        AppFixture::SetUp();
        root = dir.canonical_path() + "/install";
        port = test::free_port();
        config->set("install_path", root);
        config->set("game_port", port);
        config->set("beacon_port", port + 1);
        // Json::array keeps the outer braces a list of one entry; the name and value pairs inside
        // become its object. The token starts empty, and tests that need an authorised window
        // replace the whole list.
        config->set(
            "monitored_servers",
            Json::array({{{"name", "本机服务器"}, {"host", "127.0.0.1"}, {"port", port}, {"token", ""}}}));
        config->set("active_server", 0);
        config->save();
        ASSERT_TRUE(test::install_simulator(root + "/server"));
    }
    // Any process still running from the test's folder is killed last, so a simulator started by
    // the window does not outlive the test and keep its port.
    void TearDown() override {
        AppFixture::TearDown();
        test::kill_processes_under(dir.canonical_path());
    }

    // The simulator as the installed server, started from the window.
    void start_server(Json script) {
        // These two keys overwrite whatever the caller passed. The file has to be written before
        // the start, since the simulator takes its behaviour from it: {"claimed": false} is stored
        // together with a startup of 0.1 seconds and the save folder.
        script["startup_seconds"] = 0.1;
        script["save_dir"] = saves();
        dir.write("install/server/fake-server.json", script.dump());
        app->start_server();
        ASSERT_TRUE(wait_until(
            [&] {
                // Asked with neither token nor password, so the same check works for a claimed and
                // an unclaimed server. The wait ends once the server answers at all, or after 15
                // seconds.
                return GameAdmin({"127.0.0.1", port, "", ""}).claim_state().outcome.ok;
            },
            15000));
    }
    // The simulator writes its saves in this folder, so tests can compare its files on disk with
    // what the window sent or fetched.
    std::string saves() const { return dir.canonical_path() + "/saves"; }
    // Matches part of a line, which serves both ways: to find a message and to prove that a secret
    // was not written. An empty string would match the first line.
    bool logged_anywhere(const std::string& words) const {
        for (const std::string& line : app->recent_logs()) {
            if (line.find(words) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Looks through every box of this kind recorded so far, not only new ones, so the words
    // searched for must not have appeared in an earlier box of the test.
    bool box(const QString& kind, const QString& text) const {
        return wait_until(
            [&] {
                for (const auto& shown : script->of_kind(kind)) {
                    if (shown.text.contains(text)) {
                        return true;
                    }
                }
                return false;
            },
            15000);
    }
    SessionsCard* sessions() const { return app->config_page()->sessions_card(); }
    // Waits for the card's work to end and says what its status line says then.
    QString settled_status() const {
        // The result of the wait is dropped on purpose of simplicity for callers: after a timeout
        // the status is returned as it stands, and the caller's comparison shows it. The action
        // must have marked "sessions" busy before this is called, or the previous status is read.
        wait_until([&] { return !app->busy().busy("sessions"); }, 15000);
        return sessions()->status()->text();
    }

    std::string root;
    int port = 0;
};

}  // namespace

TEST_F(AppAdmin, AFreshServerIsClaimedFromTheConfigPageAndThenWatched) {
    App& window = open();
    start_server({{"claimed", false}});
    // Answers are used up in order: the server's name first, then the admin password for the two
    // prompts after it.
    script->texts = {QString("Rocky Start"), QString("s3cret"), QString("s3cret")};
    window.config_page()->get_token_button()->click();
    ASSERT_TRUE(box("info", "Rocky Start"));
    const std::string token = window.var("api_token").text().toStdString();
    // Stops the test on an empty token, because the search for it in the log below would otherwise
    // match any line.
    ASSERT_FALSE(token.empty());
    const Json stored = Json::parse(TempDir::read_file(settings_path()));
    // The token is kept in two places, the settings of the window and the entry of the monitored
    // server, and a claim has to update both on disk.
    EXPECT_EQ(stored["api_token"], token);
    EXPECT_EQ(stored["monitored_servers"][0]["token"], token);  // the entry the monitor watches
    // The admin password goes to the server and nowhere else.
    EXPECT_EQ(TempDir::read_file(settings_path()).find("s3cret"), std::string::npos);
    EXPECT_FALSE(logged_anywhere("s3cret"));
    EXPECT_FALSE(logged_anywhere(token));
    EXPECT_TRUE(logged_anywhere("已认领服务器: Rocky Start"));

    // The name comes from the query port, and with the token the API answers.
    ASSERT_TRUE(
        wait_until([&] { return window.dashboard()->server_name()->text() == "Rocky Start"; }, 15000));
    ASSERT_TRUE(wait_until([&] { return window.dashboard()->tile("server")->text() == "运行中"; }, 15000));
    EXPECT_EQ(window.dashboard()->query_state()->text(), "🟢 游戏中");
    screenshot("admin-dashboard-claimed-zh");

    // Claimed now: the same button asks for the admin password, and a wrong one is said so.
    script->texts = {QString("wrong")};
    // One answer is enough this time: a claimed server is asked for a token with the password
    // alone, without a name or a repeat.
    window.config_page()->get_token_button()->click();
    ASSERT_TRUE(box("error", "管理员密码错误"));
    EXPECT_EQ(window.var("api_token").text().toStdString(), token);  // the good one stays
}

// The token is fetched from inside the entry editor, which is nested in the server list's dialog.
// The simulator is already claimed, as it has an admin password, while the entry still has no
// token.
TEST_F(AppAdmin, TheEditorGetsATokenForTheServerAsTyped) {
    App& window = open();
    start_server({{"api_token", kToken}, {"admin_password", "right"}});
    window.manage_monitored_servers();
    // The dialogs are found by object name while they are open, so renaming one of these widgets
    // breaks the test.
    auto* manager = window.findChild<QDialog*>("monitored_servers_dialog");
    ASSERT_NE(manager, nullptr);
    QPlainTextEdit* list = manager->findChild<QPlainTextEdit*>("server_list");
    // The list holds a single entry, so selecting all of its text leaves that entry chosen for the
    // edit button.
    list->selectAll();
    manager->findChild<QPushButton*>("edit_server")->click();
    auto* editor = manager->findChild<QDialog*>("server_entry_editor");
    ASSERT_NE(editor, nullptr);
    script->texts = {QString("right")};
    editor->findChild<QPushButton*>("entry_get_token")->click();
    ASSERT_TRUE(
        wait_until([&] { return !editor->findChild<QLineEdit*>("entry_token")->text().isEmpty(); }, 15000));
    const std::string token = editor->findChild<QLineEdit*>("entry_token")->text().toStdString();
    // rfind with position 0 can match only at the very start, so this is a test for the prefix: 0
    // if the token begins with it, npos otherwise.
    EXPECT_EQ(token.rfind("eyJwbCI6ICJBUElUb2tlbiJ9.", 0), 0u);
    // An entry saved at this address keeps it at once.
    EXPECT_EQ(Json::parse(TempDir::read_file(settings_path()))["monitored_servers"][0]["token"], token);
    // A new client with the token and no password shows that the server accepts the token by
    // itself.
    EXPECT_TRUE(GameAdmin({"127.0.0.1", port, token, ""}).verify_token());
}

TEST_F(AppAdmin, TheRemoteConsoleRunsACommandAndRemembersIt) {
    // Replaces the list from SetUp, whose entry has no token. It is done before open(), so the
    // window has the token from its start.
    config->set(
        "monitored_servers",
        Json::array({{{"name", "本机服务器"}, {"host", "127.0.0.1"}, {"port", port}, {"token", kToken}}}));
    App& window = open();
    start_server({{"api_token", kToken}, {"commands", {{"stat fps", "FPS: 30.0"}}}});
    RemoteConsoleCard* console = window.dashboard()->remote_console();
    console->command()->setText("stat fps");
    QTest::keyClick(console->command(), Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return console->output()->toPlainText().contains("FPS: 30.0"); }, 15000));
    EXPECT_TRUE(console->output()->toPlainText().contains("> stat fps"));
    EXPECT_TRUE(console->command()->text().isEmpty());
    // Up brings back the last command from the history; Down from the newest one returns to an
    // empty line.
    QTest::keyClick(console->command(), Qt::Key_Up);
    EXPECT_EQ(console->command()->text(), "stat fps");
    QTest::keyClick(console->command(), Qt::Key_Down);
    EXPECT_TRUE(console->command()->text().isEmpty());
    EXPECT_TRUE(logged_anywhere("远程控制台命令: stat"));

    // A rebuilt dashboard shows what the console said before.
    window.switch_language("en");
    // The console pointer taken above belongs to the dashboard that was replaced and must not be
    // used again; the lines below ask the window for the new one.
    ASSERT_TRUE(wait_until([&] { return window.dashboard() && window.dashboard()->remote_console(); }));
    EXPECT_TRUE(window.dashboard()->remote_console()->output()->toPlainText().contains("FPS: 30.0"));
    screenshot("admin-remote-console-en");
    window.switch_language("zh-CN");
}

// The steps build on each other: Trip_1 is saved, downloaded, uploaded again as Trip_2, chosen for
// loading at start and finally deleted. Each status is asserted before the next step, since a
// failed step would leave the later ones without their save.
TEST_F(AppAdmin, SessionsCardSavesMovesSavesBothWaysAndChangesOptions) {
    config->set(
        "monitored_servers",
        Json::array({{{"name", "本机服务器"}, {"host", "127.0.0.1"}, {"port", port}, {"token", kToken}}}));
    App& window = open();
    start_server({{"api_token", kToken}, {"session_name", "Round Trip"}, {"load_seconds", 0.3}});
    window.switch_view("config");
    sessions()->refresh();
    ASSERT_EQ(settled_status(), "✅ 已读取服务器上的会话、存档与设置");
    EXPECT_EQ(sessions()->autosave_minutes()->value(), 5);  // "300.0" seconds

    script->texts = {QString("Trip_1")};
    sessions()->save_now();
    ASSERT_EQ(settled_status(), "✅ 服务器已存档: Trip_1");
    // The status can be set before the list shows the new save, so the selection is retried until
    // the row exists; the line after it then fails the test if it never came.
    wait_until([&] { return sessions()->select_save("Trip_1"); }, 15000);
    ASSERT_TRUE(sessions()->select_save("Trip_1"));

    const std::string downloaded = dir.file("Trip_1.sav");
    // The answer to the file dialog: the path to write to now, and the path to read from in the
    // upload below.
    script->paths = {QString::fromStdString(downloaded)};
    sessions()->download_save();
    ASSERT_EQ(settled_status().toStdString(), "✅ 已下载到 " + downloaded);
    EXPECT_EQ(TempDir::read_file(downloaded), TempDir::read_file(saves() + "/Trip_1.sav"));

    script->paths = {QString::fromStdString(downloaded)};
    script->texts = {QString("Trip_2")};
    script->answers = {false};  // not loaded after the upload
    sessions()->upload_save();
    ASSERT_EQ(settled_status(), "✅ 已上传存档: Trip_2");
    EXPECT_EQ(TempDir::read_file(saves() + "/Trip_2.sav"), TempDir::read_file(downloaded));

    ASSERT_TRUE(sessions()->select_save("Trip_2"));
    sessions()->set_auto_load();
    // The message names the session, "Round Trip", and not the file Trip_2 that was selected.
    ASSERT_EQ(settled_status(), "✅ 服务器启动时将加载会话: Round Trip");

    // Minutes on the card become seconds on the server: 10 * 60 is expected below as "600.0".
    sessions()->autosave_minutes()->setValue(10);
    sessions()->network_quality()->setCurrentIndex(3);
    sessions()->apply_options();
    ASSERT_EQ(settled_status(), "✅ 设置已应用，部分设置在下次加载存档或重启后生效");
    // Read back through a separate client, so the values are what the server holds and not what
    // the card shows.
    const ServerOptionsState options = GameAdmin({"127.0.0.1", port, kToken, ""}).server_options();
    // The two options take different paths: the autosave interval is in force at once, while the
    // network quality, index 3, waits in pending and is marked so on the card.
    EXPECT_EQ(options.options.at(server_option::AUTOSAVE_INTERVAL), "600.0");
    EXPECT_EQ(options.pending.at(server_option::NETWORK_QUALITY), "3");
    EXPECT_EQ(sessions()->pending(server_option::NETWORK_QUALITY)->text(),
              "⏳ 待生效: 极高（下次加载存档或重启后）");
    EXPECT_TRUE(sessions()->pending(server_option::AUTOSAVE_INTERVAL)->text().isEmpty());

    ASSERT_TRUE(sessions()->select_save("Trip_2"));
    // Answers the question asked before the deletion; without the yes the file would stay.
    script->answers = {true};
    sessions()->delete_save();
    ASSERT_EQ(settled_status(), "✅ 已删除存档: Trip_2");
    EXPECT_FALSE(TempDir::exists(saves() + "/Trip_2.sav"));
    screenshot("admin-config-sessions-zh", window.page("config"));
}

}  // namespace orvane
