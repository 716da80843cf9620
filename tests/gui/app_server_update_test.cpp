// The window's side of server updates and ports, against the simulator and the SteamCMD
// stand-in: the dashboard's update card, a start refused on a taken port, the configuration page's
// port card and update settings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <fstream>

#include "app/demo.h"
#include "core/archive.h"
#include "core/i18n.h"
#include "support/app_fixture.h"
#include "support/simulated_server.h"
#include "ui/qt_text.h"
#include "ui/views/config_page.h"

namespace orvane {
namespace {

using test::AppFixture;

constexpr const char* kSimToken =
    "eyJwbCI6ICJBUElUb2tlbiJ9.9149B6A68A67CA4F625B0182B89E4BB9044CC0F2B624FA903CCACF6EA9347683";

class AppServerUpdates : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        root = dir.canonical_path() + "/install";
        config->set("install_path", root);
        config->set("game_port", game_port);
        config->set("beacon_port", reliable_port);
        config->set("api_token", kSimToken);
        config->save();
        ASSERT_TRUE(test::install_simulator(root + "/server"));
        // Written relative to the temporary directory, so "install/server" is the same folder as
        // root + "/server". The same holds for the SteamCMD file below.
        dir.write("install/server/fake-server.json",
                  Json{{"startup_seconds", 0.1}, {"save_dir", dir.file("saves")}}.dump());
        ASSERT_TRUE(extract_archive(ORVANE_FAKE_STEAMCMD_ARCHIVE, root + "/steamcmd").ok);
        // Has to come after the archive is unpacked, so that unpacking can't replace it.
        dir.write("install/steamcmd/linux32/fake-steamcmd.json", R"({"builds": {"public": "15851372"}})");
    }
    void TearDown() override {
        AppFixture::TearDown();
        test::kill_processes_under(dir.canonical_path());
    }
    ConfigPage& config_page() { return *app->config_page(); }
    // Finds a button by its object name, which stays the same in every language. The result is
    // null if the page has no such button, so the tests check it before clicking where that
    // matters.
    QPushButton* button(QWidget* page, const char* name) { return page->findChild<QPushButton*>(name); }
    // Looks for the text anywhere in a line, so the time at the beginning needn't be cut off, and
    // part of a message is enough.
    bool logged_containing(const std::string& text) const {
        for (const std::string& line : app->recent_logs()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::string root;
    // Two ports asked for separately, so they needn't be neighbours. That shows the program uses
    // the configured reliable port instead of deriving it from the game port.
    int game_port = test::free_port();
    int reliable_port = test::free_port();
};

TEST_F(AppServerUpdates, TheDashboardShowsANewerBuildWithBothNumbers) {
    App& window = open();
    DashboardPage* dashboard = window.dashboard();
    // isVisibleTo asks whether the card would be visible if the dashboard were. Plain isVisible
    // would be false whenever another view is in front, and so would prove nothing here.
    EXPECT_FALSE(dashboard->server_update_card()->isVisibleTo(dashboard));
    EXPECT_EQ(dashboard->server_version_label()->text(), "build 15684116（public）");

    window.switch_view("config");
    QPushButton* check = button(&config_page(), "check_server_update");
    ASSERT_TRUE(check);
    check->click();
    EXPECT_FALSE(check->isEnabled());  // until the check has an answer
    // The check runs in the background and marks itself busy under this key. Waiting for the key
    // to clear, then settling, lets the answer reach both pages before they are read.
    ASSERT_TRUE(wait_until([&] { return !window.busy().busy("server_update_check"); }, 30000));
    settle();
    EXPECT_TRUE(check->isEnabled());

    dashboard = window.dashboard();
    EXPECT_TRUE(dashboard->server_update_card()->isVisibleTo(dashboard));
    EXPECT_EQ(dashboard->server_update_title()->text(), "🆕 服务器有更新");
    EXPECT_TRUE(dashboard->server_update_detail()->text().startsWith(
        "已安装 build 15684116 → 最新 build 15851372（public）\n点击「📦 安装/更新服务器」即可更新"))
        << dashboard->server_update_detail()->text().toStdString();
    // The server has no mods, so the card offers no separate go-ahead.
    EXPECT_FALSE(dashboard->server_update_go_ahead()->isVisibleTo(dashboard));
    window.switch_view("dashboard");
    screenshot("dashboard_server_update");

    window.switch_language("en");
    // Switching the language rebuilds the pages, so the earlier pointer can't be used any more and
    // the dashboard is fetched again.
    dashboard = window.dashboard();
    EXPECT_EQ(dashboard->server_update_title()->text(), "🆕 Server update available");
    EXPECT_TRUE(dashboard->server_update_detail()->text().startsWith(
        "Installed build 15684116 → newest build 15851372 (public)"));
    EXPECT_EQ(dashboard->server_version_label()->text(), "build 15684116 (public)");
    screenshot("dashboard_server_update_en");
}

TEST_F(AppServerUpdates, AStartIsRefusedWhileAnotherProgramHoldsAPortAndTheBoxNamesIt) {
    // The test itself plays the other program: binding a UDP socket is enough to hold the port,
    // with no listening involved. The zeroed address means all interfaces.
    const int held = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(game_port));
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    App& window = open();
    window.start_server();
    ASSERT_EQ(script->of_kind("error").size(), 1u);
    const QString text = script->of_kind("error")[0].text;
    // The holder is this very process, so the expected text carries its own PID and the name of
    // the test executable. Renaming that executable means changing this text.
    const QString taken =
        QString("端口 %1/UDP（游戏端口）已被 app_server_tests（PID %2） 占用").arg(game_port).arg(::getpid());
    EXPECT_TRUE(text.contains(taken)) << text.toStdString();
    EXPECT_TRUE(logged_containing("❌ " + taken.toStdString() + "，服务器未启动"));
    EXPECT_FALSE(window.server.is_running());
    EXPECT_TRUE(window.header()->start_button()->isEnabled());

    ::close(held);
    script->boxes.clear();
    // The same window can start once the socket is closed, so the ports are examined at each start
    // and no earlier refusal is remembered.
    window.start_server();
    EXPECT_TRUE(script->boxes.empty());
    EXPECT_TRUE(window.server.is_running());
    window.server.stop_and_wait();
}

TEST_F(AppServerUpdates, TheConfigPageTellsWhatToForwardAndChecksThePorts) {
    App& window = open();
    window.switch_view("config");
    const auto hint = [&] { return config_page().forward_hint()->text(); };
    EXPECT_TRUE(hint().contains(
        QString("· 游戏端口 %1：TCP 和 UDP\n· 可靠端口 %2：TCP").arg(game_port).arg(reliable_port)))
        << hint().toStdString();
    // The hint follows the field while it is edited, without saving. The real port is put back
    // afterwards, because the port check below has to test the one the server will use.
    window.var("beacon_port").set_text("9123");
    EXPECT_TRUE(hint().contains("· 可靠端口 9123：TCP"));
    window.var("beacon_port").set_integer(reliable_port);
    bool named = false;
    for (const QLabel* label : config_page().findChildren<QLabel*>()) {
        // The loop has to see the reliable port's label at least once and must not meet the other
        // name on any label of the page.
        named = named || label->text() == "可靠端口:";
        EXPECT_NE(label->text(), "Beacon端口:");
    }
    EXPECT_TRUE(named);

    QPushButton* check = button(&config_page(), "check_ports");
    ASSERT_TRUE(check);
    // One press of the button from start to finish: the button is disabled during the check, and
    // the result is read only after the busy key has cleared. It runs twice, before and after the
    // server starts.
    const auto run_check = [&] {
        check->click();
        EXPECT_FALSE(check->isEnabled());
        EXPECT_TRUE(wait_until([&] { return !window.busy().busy("port_check"); }, 20000));
        return config_page().port_check_result()->text();
    };
    // With no server running, each of the three probes fails on its own line, and a note adds that
    // nothing is listening at all.
    const QString nothing = run_check();
    EXPECT_TRUE(nothing.contains(QString("❌ 游戏端口 %1/TCP：服务器 API 没有应答").arg(game_port)))
        << nothing.toStdString();
    EXPECT_TRUE(nothing.contains(QString("❌ 游戏端口 %1/UDP：查询没有应答").arg(game_port)));
    EXPECT_TRUE(nothing.contains(QString("❌ 可靠端口 %1/TCP：无法连接").arg(reliable_port)));
    EXPECT_TRUE(
        nothing.contains("ℹ️ 这些端口上没有程序在监听：服务器似乎没有运行"));

    window.start_server();
    ASSERT_TRUE(wait_until([&] { return logged_containing("Server API listening on"); }, 15000));
    const QString answered = run_check();
    const QStringList lines = answered.split('\n');
    // Exactly three lines, one for each probe: once the ports answer, the note about nothing
    // listening has to be gone.
    ASSERT_EQ(lines.size(), 3) << answered.toStdString();
    EXPECT_EQ(lines[0],
              QString("✅ 游戏端口 %1/TCP：服务器 API 有应答（HealthCheck: healthy）").arg(game_port));
    // Idle or playing, as far as the simulated engine has come.
    EXPECT_TRUE(lines[1].startsWith(QString("✅ 游戏端口 %1/UDP：查询有应答（").arg(game_port)))
        << answered.toStdString();
    EXPECT_FALSE(lines[1].contains("装有模组"));
    EXPECT_EQ(lines[2], QString("✅ 可靠端口 %1/TCP：可以连接").arg(reliable_port));
    screenshot("config_ports", &config_page());
    window.server.stop_and_wait();
}

TEST_F(AppServerUpdates, UpdateSettingsAreOnTheConfigPageAndStoredBySave) {
    App& window = open();
    window.switch_view("config");
    auto* automatic = config_page().findChild<QCheckBox*>("server_auto_update");
    auto* password = config_page().findChild<QLineEdit*>("server_beta_password");
    ASSERT_TRUE(automatic && password);
    EXPECT_FALSE(automatic->isChecked());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window.var("server_update_check_hours").text(), "6");

    automatic->click();
    password->setText("letmein");
    // setText doesn't emit textEdited, which Qt reserves for changes made by the user. The signal
    // is sent by hand, so the field is handled as it would be after typing.
    Q_EMIT password->textEdited("letmein");  // as typing does
    window.var("server_update_check_hours").set_text("12");
    window.save_settings();
    EXPECT_EQ(config->get("server_auto_update"), true);
    EXPECT_EQ(config->get("server_beta_password"), "letmein");
    EXPECT_EQ(config->get("server_update_check_hours"), 12);

    script->boxes.clear();
    // The allowed range ends at 720, so 721 is the first value above it. Saving reports the field
    // by name, and the setting keeps the 12 stored before.
    window.var("server_update_check_hours").set_text("721");
    window.save_settings();
    ASSERT_EQ(script->of_kind("error").size(), 1u);
    EXPECT_EQ(script->of_kind("error")[0].text, "服务器更新的检查间隔: 数值 721 超出范围（0 到 720）");
    EXPECT_EQ(config->get("server_update_check_hours"), 12);
}

// The demo as a user meets it: a port another program holds is named before the start; the newer
// build the stand-in offers is found while a simulated player is on, shown, and installed by itself
// once they have left, and the server comes back on the new build.
// A modded server (its query port's flags say so): the dashboard says it, an update by hand asks
// first, and the automatic update waits for the dashboard's go-ahead.
TEST_F(AppServerUpdates, AModdedServerIsSaidAndItsUpdatesWaitForTheUser) {
    // Replaces the fixture's session file with one that also reports mods. It has to be written
    // before the server starts.
    dir.write("install/server/fake-server.json",
              Json{{"startup_seconds", 0.1}, {"save_dir", dir.file("saves")}, {"modded", true}}.dump());
    config->set("server_auto_update", true);
    config->set("save_game_path", dir.file("saves"));
    // The automatic update backs the saves up before it installs, so it needs an enabled location
    // and, below, a saves folder that exists.
    config->set("backup_locations",
                Json::array({{{"type", "local"}, {"path", dir.file("backups")}, {"enabled", true}}}));
    QDir().mkpath(qs(dir.file("saves")));
    App& window = open();
    window.start_server();
    ASSERT_TRUE(wait_until([&] { return logged_containing("Server API listening on"); }, 15000));

    window.switch_view("config");
    button(&config_page(), "check_server_update")->click();
    DashboardPage* dashboard = window.dashboard();
    // Although automatic updates are on, the update stops here: with mods installed, the dashboard
    // shows the go-ahead button and nothing is installed until it is pressed.
    ASSERT_TRUE(
        wait_until([&] { return dashboard->server_update_go_ahead()->isVisibleTo(dashboard); }, 30000));
    EXPECT_EQ(dashboard->server_mods()->text(),
              "🧩 此服务器装有模组：新版本的游戏可能使模组失效");
    EXPECT_TRUE(
        dashboard->server_update_detail()->text().endsWith("服务器装有模组：确认后将在无人在线时自动更新"))
        << dashboard->server_update_detail()->text().toStdString();
    EXPECT_TRUE(
        logged_containing("🧩 "
                          "服务器装有模组：新版本的游戏可能使模组失效，自动更新等你在「运行概览」中确认"));
    window.switch_view("dashboard");
    settle();
    screenshot("dashboard_modded_update");

    // By hand: the warning first; "no" leaves the server as it is.
    script->answers = {false};
    window.install_server();
    ASSERT_EQ(script->of_kind("warning_question").size(), 1u);
    EXPECT_TRUE(script->of_kind("warning_question")[0].text.startsWith("新版本的游戏可能使模组失效"));
    EXPECT_TRUE(script->of_kind("warning_question")[0].text.endsWith("仍要安装/更新服务器吗？"));
    // Declining leaves no trace: the install isn't marked as busy and the server hasn't been
    // stopped.
    EXPECT_FALSE(window.busy().busy("install"));
    EXPECT_TRUE(window.server.is_running());

    // The go-ahead, confirmed: stopped, backed up, updated and started again by itself.
    script->answers = {true};
    dashboard->server_update_go_ahead()->click();
    // The message names the restart, so a single wait covers the stop, the backup, the update and
    // the new start. If it never comes, the whole log is printed; that text is built only on
    // failure.
    ASSERT_TRUE(wait_until(
        [&] { return logged_containing("✅ 服务器已自动更新：build 15684116 → 15851372，服务器已重新启动"); },
        60000))
        << [&] {
               std::string all;
               for (const std::string& line : app->recent_logs()) {
                   all += line + "\n";
               }
               return all;
           }();
    ASSERT_TRUE(wait_until([&] { return window.server.is_running(); }, 15000));
    // One question from the declined install and one from the go-ahead; the boxes weren't cleared
    // in between.
    EXPECT_EQ(script->of_kind("warning_question").size(), 2u);
    EXPECT_TRUE(logged_containing(
        "🧩 服务器装有模组：已确认更新，新版本的游戏可能使模组失效"));
    settle();
    EXPECT_FALSE(window.dashboard()->server_update_go_ahead()->isVisibleTo(window.dashboard()));
    EXPECT_TRUE(window.dashboard()->server_mods()->isVisibleTo(window.dashboard()));  // still modded
    window.server.stop_and_wait();
}

// Holds the demo as a member so that it outlives the test body. TearDown runs before members are
// destroyed, so leftover processes are killed while the demo's folder still exists.
class DemoServerUpdates : public AppFixture {
protected:
    void TearDown() override {
        AppFixture::TearDown();
        // Empty until the demo has been prepared, so a test that fails earlier has nothing to
        // kill.
        if (!demo_root.empty()) {
            test::kill_processes_under(demo_root);  // a failed assertion skips the demo's own stop
        }
    }
    std::string demo_root;
    std::unique_ptr<Demo> demo;  // its folder goes after the processes in it
};

TEST_F(DemoServerUpdates, FindsANewerBuildAndInstallsItOnceThePlayersHaveLeft) {
    std::string error;
    demo = Demo::create(error);
    ASSERT_TRUE(demo) << error;
    ASSERT_TRUE(demo->prepare(error)) << error;
    const std::string root = demo_root = demo->data_dir();
    // The demo's own session, quicker: one player, on for a few seconds.
    Json session = Json::parse(test::TempDir::read_file(root + "/server/fake-server.json"));
    session["startup_seconds"] = 0.3;
    // Ada is on from 0.5 to 6 seconds. The newer build is found while she plays, and the
    // installation has to wait until she has left.
    session["events"] =
        Json::array({{{"at", 0.5}, {"join", "Pioneer_Ada"}}, {{"at", 6}, {"leave", "Pioneer_Ada"}}});
    std::ofstream(root + "/server/fake-server.json") << session.dump();
    ConfigManager settings(root + "/server_config.json");
    EXPECT_EQ(settings.get("server_auto_update"), true);
    settings.set("language", "zh-CN");

    demo->watch(bus);
    AppSeams seams;
    seams.dialogs = std::make_unique<test::ScriptedDialogs>(script);
    seams.server = demo->server_options();
    seams.server_updates = Demo::server_update_options();
    // The regular first check is at least an hour away, so it can't be what finds the update
    // within this test.
    EXPECT_GE(seams.server_updates.first_check_delay, std::chrono::hours(1));  // the first join asks
    // Looks again every half second whether anyone is still on, so the update follows soon after
    // the player leaves.
    seams.server_updates.players_recheck = std::chrono::milliseconds(500);
    seams.autostart_command = "/opt/orvane/orvane";
    {
        App window(settings, root, ORVANE_RESOURCE_TREE, bus, std::move(seams));
        demo->attach(window);
        window.show();
        const auto logged = [&](const std::string& text) {
            const std::vector<std::string> lines = window.recent_logs();
            return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
                       return line.find(text) != std::string::npos;
                   }) != lines.end();
        };

        // Another program on the reliable port: named, and nothing starts.
        const int reliable = settings.get("beacon_port").get<int>();
        const int held = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(reliable));
        ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A TCP port counts as taken once something listens on it, so this socket has to listen as
        // well as bind.
        ASSERT_EQ(::listen(held, 1), 0);
        window.start_server();
        ASSERT_EQ(script->of_kind("error").size(), 1u);
        EXPECT_TRUE(script->of_kind("error")[0].text.contains(
            QString("端口 %1/TCP（可靠端口）已被 app_server_tests（PID %2） 占用")
                .arg(reliable)
                .arg(::getpid())))
            << script->of_kind("error")[0].text.toStdString();
        EXPECT_FALSE(window.server.is_running());
        ::close(held);
        script->boxes.clear();

        window.start_server();
        DashboardPage* dashboard = window.dashboard();
        ASSERT_TRUE(
            wait_until([&] { return dashboard->server_update_card()->isVisibleTo(dashboard); }, 30000));
        EXPECT_EQ(dashboard->server_update_title()->text(), "🆕 服务器有更新");
        EXPECT_TRUE(dashboard->server_update_detail()->text().startsWith(
            "已安装 build 15684116 → 最新 build 15851372（public）"));
        settle();
        screenshot("demo_server_update", &window);

        // The last step first: the server runs again on the new build.
        const std::string done = "✅ 服务器已自动更新：build 15684116 → 15851372，服务器已重新启动";
        // Waiting for the last message first means the earlier ones, checked below, are already in
        // the log and need no waits of their own.
        ASSERT_TRUE(wait_until([&] { return logged(done); }, 90000));
        ASSERT_TRUE(wait_until([&] { return window.server.is_running(); }, 15000));
        EXPECT_TRUE(logged("🆕 服务器有更新：已安装 build 15684116，最新 build 15851372（public）"));
        EXPECT_TRUE(logged("⏳ 有 1 名玩家在线：服务器更新等他们离开"));
        EXPECT_TRUE(logged("💾 自动更新：备份存档"));
        EXPECT_TRUE(logged("Success! App '1690800' fully installed."));
        settle();
        dashboard = window.dashboard();
        // The card goes away once installed and newest build agree, and the label now shows
        // 15851372.
        EXPECT_FALSE(dashboard->server_update_card()->isVisibleTo(dashboard));
        EXPECT_EQ(dashboard->server_version_label()->text(), "build 15851372（public）");
        // The boxes were cleared after the refused start, so this covers the update from beginning
        // to end: it ran without asking or reporting anything in a box.
        EXPECT_TRUE(script->boxes.empty());

        demo->finish(window);
        EXPECT_TRUE(wait_until([&] { return test::processes_under(root).empty(); }, 15000));
    }
    demo.reset();
    EXPECT_FALSE(test::TempDir::exists(root));
}

}  // namespace
}  // namespace orvane
