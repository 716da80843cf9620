// The window's server actions against real launches of the server simulator and the SteamCMD
// stand-in; and the demo, in this process and as the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <filesystem>

#include <QLabel>
#include "app/demo.h"
#include "core/i18n.h"

#include "support/app_fixture.h"
#include "support/https_test_server.h"
#include "support/manual_clock.h"
#include "support/simulated_server.h"
#include "support/wait.h"
#include "ui/qt_text.h"
#include "ui/views/remote_console_card.h"

namespace orvane {
namespace {

using test::AppFixture;
using test::TempDir;

// Creates the parent folders first, so a test can name a nested path in a root that doesn't exist
// yet. An existing file is replaced, because WriteOnly truncates. The fatal assertion ends only
// this helper: a test that calls it goes on after a failed open, with the failure recorded.
void write_file(const std::string& path, const std::string& content) {
    QDir().mkpath(QFileInfo(qs(path)).absolutePath());
    QFile out(qs(path));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content.data(), qint64(content.size()));
}

// Each test gets its own install root inside the fixture's temporary folder and its own ports,
// stored before the test calls open(). Helpers fall into three groups: setting the simulator up,
// waiting for processes or boxes, and searching the window's log. The process helpers identify
// servers by folder, so a server belongs to a test exactly when it runs from below that test's
// directory.
class AppServer : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // A stop ends only what runs from this install root's server folder: no test touches
        // another's server.
        root = dir.canonical_path() + "/install";
        // The beacon port is the game port plus one, so a game port of 40000 gives 40001. The
        // start test derives the -ReliablePort argument it expects in the same way, so the two
        // must change together.
        const int port = test::free_port();
        config->set("install_path", root);
        config->set("game_port", port);
        config->set("beacon_port", port + 1);
        config->save();
    }
    // The base fixture is torn down first, then whatever still runs below this directory is killed
    // by folder. The last check waits for the count to reach zero, so no server outlives its test
    // and holds a port or files in the next one.
    void TearDown() override {
        AppFixture::TearDown();
        test::kill_processes_under(dir.canonical_path());
        EXPECT_TRUE(server_processes(0));
    }

    // The simulator as the installed server, with a quiet session unless told otherwise.
    void install_server(const std::string& events = "[]") {
        // If the simulator can't be installed, the fatal assertion returns here and no session
        // file is written. The calling test still continues, and fails at its first wait for
        // processes.
        ASSERT_TRUE(test::install_simulator(root + "/server"));
        session(events);
    }
    // The text is joined into the JSON as it stands, so `events` has to be a complete JSON array,
    // "[]" for a session where nothing happens. Calling this again replaces the whole file, which
    // the crash test uses to give the next launch a different session from the one that crashed.
    void session(const std::string& events) const {
        write_file(root + "/server/fake-server.json", R"({"startup_seconds": 0.1, "save_dir": ")" +
                                                          dir.file("saves") + R"(", "events": )" + events +
                                                          "}");
    }
    // Both the launch script and the Shipping binary it starts.
    bool server_processes(size_t count) const {
        // Polls for up to 15 seconds until the number is exactly `count`, so it serves for both
        // directions: 2 once a server is up, 0 once it has gone. A third process would make the
        // wait for 2 fail, which is how a doubled start shows.
        return wait_until([&] { return test::processes_under(dir.canonical_path()).size() == count; }, 15000);
    }
    // The quick-action button the dashboard registers, or a stand-in where it has none.
    QAbstractButton* action(const std::string& key) {
        if (QAbstractButton* button = app->busy().button(key)) {
            return button;
        }
        // The new button has the dashboard page as its parent, so Qt deletes it along with that
        // page. Binding it under the key lets the busy tracker switch it on and off, which is what
        // the tests read from it.
        auto* button = new QPushButton(app->page("dashboard"));
        app->busy().bind(key, button);
        return button;
    }
    // Counts lines whose whole message equals the text; a line that merely contains it doesn't
    // count. The prefix is one bracket, eight characters of time, one bracket and one space, 11 in
    // all. The size test comes first because substr throws when its start lies beyond the end.
    int logged(const std::string& message) const {
        int count = 0;
        for (const std::string& line : app->recent_logs()) {
            count += line.size() > 11 && line.substr(11) == message;  // after "[HH:MM:SS] "
        }
        return count;
    }
    // Gives the index of the first matching line at or after `from`, or -1 if there is none.
    // Passing the index of an earlier event finds the next occurrence of a message that is logged
    // more than once.
    int first_line(const std::string& message, int from = 0) const {
        const std::vector<std::string> lines = app->recent_logs();
        for (int i = from; i < int(lines.size()); ++i) {
            if (lines[size_t(i)].size() > 11 && lines[size_t(i)].substr(11) == message) {
                return i;
            }
        }
        return -1;
    }
    // A box of this kind that is already recorded satisfies the wait at once. A test that expects
    // a new one therefore clears script->boxes before the action, or compares counts.
    bool box_shown(const QString& kind) const {
        return wait_until([&] { return !script->of_kind(kind).empty(); }, 15000);
    }
    // Reads the three header buttons as they are now, without waiting. A caller whose change
    // arrives through the UI queue has to wait or settle first. The usual triples are (true, true,
    // false) for a stopped server and (false, true, true) for a running one.
    void expect_buttons(bool start, bool stop, bool restart) const {
        EXPECT_EQ(app->header()->start_button()->isEnabled(), start);
        EXPECT_EQ(app->header()->stop_button()->isEnabled(), stop);
        EXPECT_EQ(app->header()->restart_button()->isEnabled(), restart);
    }
    std::string port() const { return std::to_string(config->get("game_port").get<int>()); }

    std::string root;
    test::ManualClock manual;  // for the tests that drive the waits by hand; outlives the window
};

// Runs both refusals in both languages, with a new window for each round. The rounds without a
// root leave the `install_path` setting filled and empty only the field, so they also show that
// the start judges what is typed in the window.
TEST_F(AppServer, StartNeedsAnInstallRootAndTheServerFiles) {
    struct Case {
        std::string language;
        bool with_root;
        QString title;
        QString text;
    };
    const Case cases[] = {
        {"zh-CN", false, "错误", "请先设置安装根目录"},
        {"zh-CN", true, "错误", "服务器文件不存在"},
        {"en", true, "Error", "Server files not found"},
        {"en", false, "Error", "Please set the install root first"},
    };
    for (const Case& c : cases) {
        config->set("language", c.language);
        // Emptied in every round, so a token that an earlier round carried into the settings can't
        // decide the check below.
        config->set("api_token", "");
        open();
        // Cleared after open(), so the count of one below covers the start alone.
        script->boxes.clear();
        app->var("install_path").set_text(c.with_root ? QString::fromStdString(root) : QString());
        app->var("api_token").set_text("typed-token");
        app->start_server();
        ASSERT_EQ(script->boxes.size(), 1u) << c.text.toStdString();
        EXPECT_EQ(script->boxes[0].kind, "error");
        EXPECT_EQ(script->boxes[0].title, c.title);
        EXPECT_EQ(script->boxes[0].text, c.text);
        if (!c.with_root) {
            EXPECT_EQ(config->get("api_token"), "");  // the settings are not touched
        }
        expect_buttons(true, true, false);
        // The window goes before the next round changes the language and opens another one.
        app.reset();
    }
    // The last round leaves English selected, while the texts expected elsewhere in these tests
    // are Chinese.
    set_language("zh-CN");
    EXPECT_TRUE(server_processes(0));
}

// Follows one server through its life: the fields reach the settings and the command line, a
// second start is ignored, the header survives a rebuild, and a stop the user asked for isn't
// treated as a crash.
TEST_F(AppServer, StartRunsTheServerWithTheFieldsAndStopEndsIt) {
    install_server();
    config->set("custom_startup_params", "-log -unattended");
    open();
    app->var("api_token").set_text("typed-token");
    app->start_server();
    expect_buttons(false, true, true);
    EXPECT_EQ(config->get("api_token"), "typed-token");
    // A second ConfigManager reads the file itself. The typed token is in the running settings but
    // not on disk, because starting a server doesn't save.
    EXPECT_EQ(ConfigManager(settings_path()).get("api_token"), "");  // in memory only
    // The order of the arguments is part of the check: game port, reliable port, player limit,
    // then the custom parameters unchanged at the end. With a game port of 40000 the line holds
    // -Port=40000 -ReliablePort=40001 and ends in -log -unattended.
    EXPECT_EQ(logged("命令: " + root + "/server/FactoryServer.sh -Port=" + port() +
                     " -ReliablePort=" + std::to_string(std::stoi(port()) + 1) +
                     " -ini:Game:[/Script/Engine.GameSession]:MaxPlayers=4 -log -unattended"),
              1);
    ASSERT_TRUE(server_processes(2));
    const QString listening = QString("Server API listening on '127.0.0.1:%1'").arg(qs(port()));
    ASSERT_TRUE(
        wait_until([&] { return app->dashboard()->log_panel()->toPlainText().contains(listening); }, 15000));
    // The second start below proves something only if it meets a server already known to be
    // running, so this wait has to come before it.
    ASSERT_TRUE(wait_until([&] { return app->server.is_running(); }));
    app->start_server();  // never a second server beside the first
    EXPECT_EQ(logged(">>> 正在启动服务器..."), 1);
    app->switch_language("en");  // a rebuilt header shows the running state too
    expect_buttons(false, true, true);
    app->switch_language("zh-CN");

    // The buttons follow the server: nothing to press while it saves and ends, then stopped.
    app->stop_server();
    EXPECT_FALSE(app->header()->start_button()->isEnabled());  // not before the server has ended
    // Called directly so that the stopping state can be checked without depending on when the
    // stop's own report reaches the UI.
    app->set_stopping_ui();                                    // as the stop's first report shows it
    expect_buttons(false, false, false);
    ASSERT_TRUE(server_processes(0));
    // The header learns of the end through a later report, so the processes can be gone a moment
    // before the start button is enabled again. Checking without this wait would be a race.
    ASSERT_TRUE(wait_until([&] { return app->header()->start_button()->isEnabled(); }));
    expect_buttons(true, true, false);
    app->stop_server();  // a second stop is still offered
    settle();
    expect_buttons(true, true, false);
    // One line for each of the two stops: the second press is carried out although nothing runs.
    // The zero below shows that the exit after a requested stop isn't taken for an abnormal one.
    EXPECT_EQ(logged(">>> 正在停止服务器..."), 2);
    EXPECT_EQ(logged("⚠️ 异常退出，5秒后自动重启..."), 0);
    EXPECT_FALSE(app->server.is_running());
}

// The API only counts the players; the local server's log names them, and the card shows the names.
TEST_F(AppServer, ThePlayersCardNamesWhoIsOnTheLocalServer) {
    // The times decide the result: Ada joins at 0.2, Linus at 0.3, and Ada leaves at 0.6. The list
    // passes through Ada alone and then both names before it holds Linus alone.
    install_server(R"([{"at": 0.2, "join": "Pioneer_Ada"}, {"at": 0.3, "join": "Pioneer_Linus"},
                       {"at": 0.6, "leave": "Pioneer_Ada"}])");
    // The monitored entry points at the loopback address and the configured game port, the same
    // server the window starts. That match is what lets names from the local log appear on a card
    // about a monitored server.
    config->set("monitored_servers", Json::array({{{"name", "本机服务器"},
                                                   {"host", "127.0.0.1"},
                                                   {"port", config->get("game_port")},
                                                   {"token", ""}}}));
    config->save();
    open();
    app->start_server();
    // The comparison is with the whole list, so it holds only after the leave has been read, not
    // merely after Linus has joined.
    ASSERT_TRUE(wait_until(
        [&] { return app->server.player_names() == std::vector<std::string>{"Pioneer_Linus"}; }, 10000));
    // Refreshes the card by hand, so the check below doesn't depend on the next periodic update.
    app->safe_update_status();
    EXPECT_EQ(app->dashboard()->player_list()->text(), "  1. Pioneer_Linus");
    app->stop_server();
    ASSERT_TRUE(server_processes(0));
}

// SteamCMD beside a running server would change its files under it: the user is asked first.
TEST_F(AppServer, InstallWhileTheServerRunsAsksToStopItFirst) {
    install_server();
    open();
    app->start_server();
    ASSERT_TRUE(server_processes(2));
    // Answers are queued for the question boxes in the order they appear. With "no", exactly one
    // question is asked, the server keeps running and the install button is free again.
    script->answers = {false};
    app->install_server();
    ASSERT_EQ(script->of_kind("question").size(), 1u);
    EXPECT_EQ(script->of_kind("question")[0].title, "服务器正在运行");
    EXPECT_TRUE(app->server.is_running());
    EXPECT_TRUE(action("install")->isEnabled());

    // The boxes aren't cleared after the first attempt, so the questions add up: one refused
    // earlier, one answered yes to stop the server, and one about SteamCMD. That makes three, and
    // index 2 is the last.
    script->answers = {true, false};  // stop it; then no SteamCMD download
    app->install_server();
    EXPECT_FALSE(action("install")->isEnabled());  // while the server saves and ends
    ASSERT_TRUE(server_processes(0));
    // The third question comes only after the server has ended, since the install resumes by
    // itself from there. It has to be waited for; it isn't there when install_server() returns.
    ASSERT_TRUE(wait_until([&] { return script->of_kind("question").size() == 3; }, 15000));
    EXPECT_EQ(script->of_kind("question")[2].title, "SteamCMD");  // the install went on
}

TEST_F(AppServer, AFieldWithoutANumberIsReportedEvenWhenAnEventStarts) {
    install_server();
    open();
    // The text goes into the field only. It is turned into a number when the start reads the
    // field, so the error appears at that point and not while typing.
    app->var("game_port").set_text("seven");
    bus.emit(EV::AUTO_RESTART);  // answered from the UI queue, which drops what escapes it
    ASSERT_TRUE(box_shown("error"));
    EXPECT_EQ(script->boxes[0].title, "错误");
    EXPECT_TRUE(script->boxes[0].text.startsWith("expected an integer but got \"seven\""));
    // The failure comes before the launch is announced, so the header must still show a stopped
    // server.
    EXPECT_EQ(logged(">>> 正在启动服务器..."), 0);
    expect_buttons(true, true, false);
}

TEST_F(AppServer, ACrashComesBackByItselfWithAutoRestartOn) {
    // Set before open(), so the window created there runs its waits on the manual clock. The five
    // seconds then pass only when the test advances them.
    clock = &manual;
    install_server(R"([{"at": 0.3, "crash": true}])");
    open();
    app->start_server();
    ASSERT_TRUE(
        wait_until([&] { return logged("⚠️ 异常退出，5秒后自动重启...") == 1; }, 15000));
    // Time may be moved only once the restart wait has begun. An advance made before that could be
    // missed, and the restart would then never come.
    ASSERT_TRUE(manual.wait_for_sleeper(std::chrono::seconds(5)));
    expect_buttons(false, true, true);  // running through the wait
    // The session is made quiet while the restart is still waiting. Otherwise the second launch
    // would read the same crash event and end again after 0.3 seconds.
    session("[]");
    manual.advance(std::chrono::seconds(5));
    ASSERT_TRUE(wait_until([&] { return logged(">>> 正在启动服务器...") == 2; }, 15000));
    ASSERT_TRUE(server_processes(2));
    // Logged once, for the server that crashed; the one started after it is still running at this
    // point.
    EXPECT_EQ(logged("服务器退出码: 139"), 1);
    const int crashed = first_line("⚠️ 异常退出，5秒后自动重启...");
    const int restarting = first_line("🔄 执行自动重启...");
    EXPECT_LT(crashed, restarting);
    // The start message is in the log twice. Searching from the crash line skips the first launch
    // and finds the restart. A missing line gives -1, which is lower than the index before it and
    // fails the comparison.
    EXPECT_LT(restarting, first_line(">>> 正在启动服务器...", crashed));
    expect_buttons(false, true, true);

    app->stop_server();
    EXPECT_TRUE(server_processes(0));
}

TEST_F(AppServer, ScheduleStartStartsOnlyAStoppedServer) {
    install_server();
    open();
    bus.emit(EV::SCHEDULE_START);
    ASSERT_TRUE(server_processes(2));
    // Processes can exist before the window counts the server as running. The second scheduled
    // start is meant to meet a running server, so both are waited for.
    ASSERT_TRUE(wait_until([&] { return app->server.is_running(); }));
    bus.emit(EV::SCHEDULE_START);
    // Gives the second event time to be handled. Without it, the count of one could be read before
    // a wrong second start had been logged.
    settle();
    EXPECT_EQ(logged(">>> 正在启动服务器..."), 1);
    expect_buttons(false, true, true);

    bus.emit(EV::SCHEDULE_STOP);
    EXPECT_TRUE(server_processes(0));
    EXPECT_TRUE(wait_until([&] { return app->header()->start_button()->isEnabled(); }));
}

TEST_F(AppServer, WithoutAConsoleWindowTheButtonBringsUpTheRemoteConsole) {
    // The Linux server has no window: the button leads to the remote console instead.
    for (const auto& [language, text] :
         {std::pair{"zh-CN", "⌨️ 远程控制台"}, std::pair{"en", "⌨️ Remote Console"}}) {
        config->set("language", language);
        open();
        // Looked up again in each round, because the button belongs to the window opened in that
        // round.
        QAbstractButton* button = action("console");
        EXPECT_TRUE(button->isEnabled());
        EXPECT_FALSE(button->toolTip().isEmpty());
        EXPECT_EQ(button->text(), QString::fromUtf8(text));
        button->click();
        // the window keeps it as its focus widget even where no window is active (offscreen)
        EXPECT_EQ(app->focusWidget(), app->dashboard()->remote_console()->command());
        app->toggle_console_window();  // asked for by name all the same: nothing to show, and it says so
        EXPECT_FALSE(app->console_shown());
        EXPECT_EQ(button->text(), QString::fromUtf8(text));
        // `_` gives the message in the round's language, so the same line serves both. One log
        // entry comes from the direct call; the click before it must not add another.
        EXPECT_EQ(logged(_("⚠️ 未找到服务器控制台窗口（服务器可能未运行）")), 1);
        app.reset();
    }
    set_language("zh-CN");
}

TEST_F(AppServer, DecliningTheSteamCmdDownloadRunsTheWorkWhichFailsWithTheSystemsWords) {
    struct Case {
        // A pointer to a member function lets one loop body run either action on the same window.
        void (App::*run)();
        std::string button;
        std::string question;
    };
    // Only the install question names the target folder; the update question doesn't. Both rounds
    // rely on no answer being queued, which has to count as declining.
    const Case cases[] = {
        {&App::install_server, "install", "未找到 SteamCMD，是否下载到:\n" + root + "/steamcmd?"},
        {&App::update_steamcmd, "steamcmd", "未找到 SteamCMD，是否下载?"},
    };
    open();
    for (const Case& c : cases) {
        // One window serves both rounds, so the first round's boxes would otherwise satisfy the
        // waits of the second.
        script->boxes.clear();
        (app.get()->*c.run)();
        ASSERT_FALSE(script->boxes.empty());
        EXPECT_EQ(script->boxes[0].kind, "question");
        EXPECT_EQ(script->boxes[0].title, "SteamCMD");
        EXPECT_EQ(script->boxes[0].text.toStdString(), c.question);
        EXPECT_FALSE(action(c.button)->isEnabled());  // disabled until the work has ended
        ASSERT_TRUE(box_shown("error"));
        EXPECT_EQ(script->of_kind("error")[0].title, "失败");
        EXPECT_TRUE(script->of_kind("error")[0].text.contains("No such file")) << c.button;
        // Checked without a wait: by the time the error box is seen, the action has to be free
        // again, so the user can retry straight away.
        EXPECT_TRUE(action(c.button)->isEnabled());
    }
}

TEST_F(AppServer, FetchesSteamCmdThenInstallsTheServerAndUpdatesSteamCmd) {
    test::HttpsTestServer archive(test::HttpsTestServer::Scheme::http);
    archive.server().Get("/steamcmd_linux.tar.gz", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(TempDir::read_file(ORVANE_FAKE_STEAMCMD_ARCHIVE), "application/octet-stream");
    });
    archive.start();
    // Points the download at the local server. The options have to be in place before open()
    // creates the window.
    server_options.steamcmd = {archive.url("/"), {}};
    open();

    // A single yes, used up by the download question. The later presses find SteamCMD in place,
    // and the question count of zero in the loop confirms that they don't ask again.
    script->answers = {true};
    app->install_server();
    // A second press of either button would download into the same folder.
    EXPECT_FALSE(action("install")->isEnabled());
    EXPECT_FALSE(action("steamcmd")->isEnabled());
    ASSERT_TRUE(box_shown("info"));
    EXPECT_EQ(script->of_kind("info")[0].text, "SteamCMD 就绪");
    EXPECT_TRUE(action("install")->isEnabled());
    EXPECT_TRUE(action("steamcmd")->isEnabled());
    EXPECT_FALSE(TempDir::exists(root + "/server/FactoryServer.sh"));  // the install waits for the next press

    // The install has to come first in this list only for the story it tells; each round needs
    // nothing but the SteamCMD folder made by the download above.
    for (const auto& [run, message] : {std::pair{&App::install_server, "安装/更新完成！"},
                                       std::pair{&App::update_steamcmd, "SteamCMD 已更新"}}) {
        script->boxes.clear();
        (app.get()->*run)();
        ASSERT_TRUE(box_shown("info"));
        EXPECT_EQ(script->boxes.back().title, "成功");
        EXPECT_EQ(script->boxes.back().text, message);
        EXPECT_EQ(script->of_kind("question").size(), 0u);
    }
    EXPECT_TRUE(TempDir::exists(root + "/server/FactoryServer.sh"));
    EXPECT_TRUE(action("install")->isEnabled());
    EXPECT_TRUE(action("steamcmd")->isEnabled());
}

// The work belongs to the action, not to the button: a rebuilt page shows it still busy, and a
// second press starts no second SteamCMD.
TEST_F(AppServer, AButtonRebuiltWhileItsWorkRunsStaysDisabled) {
    test::HttpsTestServer archive(test::HttpsTestServer::Scheme::http);
    archive.server().Get("/steamcmd_linux.tar.gz", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(TempDir::read_file(ORVANE_FAKE_STEAMCMD_ARCHIVE), "application/octet-stream");
    });
    archive.start();
    server_options.steamcmd = {archive.url("/"), {}};
    open();
    script->answers = {true};
    app->install_server();
    ASSERT_TRUE(box_shown("info"));
    write_file(root + "/steamcmd/linux32/fake-steamcmd.json",
               R"({"progress_lines": 4, "delay_seconds": 0.25})");

    script->boxes.clear();
    app->install_server();
    app->switch_language("en");
    // Fetched after the switch, because the rebuilt page has a new button and a pointer taken
    // earlier would belong to the old page.
    QAbstractButton* rebuilt = action("install");
    EXPECT_FALSE(rebuilt->isEnabled());
    QTest::mouseClick(rebuilt, Qt::LeftButton);  // a disabled button takes no click; the call refuses too
    app->install_server();
    ASSERT_TRUE(box_shown("info"));
    // A second run would end in a second info box. Settling first gives such a box the chance to
    // arrive before the count is taken.
    settle();
    EXPECT_EQ(script->of_kind("info").size(), 1u);
    EXPECT_TRUE(action("install")->isEnabled());
    set_language("zh-CN");
}

// The running server would write over restored saves: a restore waits until it is stopped.
TEST_F(AppServer, RestoreIsRefusedWhileTheServerRuns) {
    install_server();
    open();
    app->start_server();
    ASSERT_TRUE(server_processes(2));
    app->restore_backup();
    // The refusal is immediate and needs no wait. That no box of kind "list" was shown means the
    // user never gets as far as choosing a backup.
    ASSERT_EQ(script->of_kind("warning").size(), 1u);
    EXPECT_EQ(script->of_kind("warning")[0].text, "服务器正在运行，请先停止服务器再恢复备份。");
    EXPECT_TRUE(script->of_kind("list").empty());
    app->stop_server();
}

// The four rounds are: no at the first question; yes, then no; yes twice with nothing else in the
// root; and yes twice beside a file that isn't the program's. Only the last two delete, and only
// the last one leaves the root standing.
TEST_F(AppServer, DeleteAsksTwiceThenRemovesWhatTheProgramPutThere) {
    struct Case {
        std::deque<bool> answers;
        size_t questions;
        bool foreign_file;
        bool deleted;
    };
    const Case cases[] = {
        {{false}, 1, false, false},
        {{true, false}, 2, false, false},
        {{true, true}, 2, false, true},
        {{true, true}, 2, true, true},
    };
    // One file in each of the four folders that the question lists, so a folder that was named but
    // not removed would be noticed.
    const std::vector<std::string> parts = {"server/FactoryServer.sh", "steamcmd/steamcmd.sh",
                                            "backups/satisfactory_backup_20250314_120000/a.sav",
                                            "manager_logs/operation_20250314.log"};
    for (const Case& c : cases) {
        for (const std::string& part : parts) {
            write_file(root + "/" + part, "x");
        }
        if (c.foreign_file) {
            write_file(root + "/notes.txt", "mine");  // e.g. the user's, or the settings file
        }
        // Needed in each round, because a completed deletion empties this setting in the file as
        // well.
        config->set("install_path", root);
        config->save();
        open();
        script->answers = c.answers;
        app->delete_server_confirm();
        // Both questions are already recorded when delete_server_confirm() returns, so they are
        // counted without a wait. The deletion itself finishes later, which is why its info box is
        // waited for.
        const auto questions = script->of_kind("warning_question");
        ASSERT_EQ(questions.size(), c.questions);
        EXPECT_EQ(questions[0].title, "⚠️ 确认删除");
        // Exactly what goes: the program's own parts, not the whole root.
        EXPECT_EQ(questions[0].text.toStdString(),
                  "将永久删除安装根目录\n" + root +
                      "\n中的:\n  • server/\n  • steamcmd/\n  • backups/\n  • manager_logs/\n\n"
                      "目录中的其他文件会保留；删除后目录若已为空，目录本身也一并删除。\n\n此操作不可逆！");
        if (c.questions > 1) {
            EXPECT_EQ(questions[1].title, "最终确认");
            EXPECT_EQ(questions[1].text, "确定要删除吗？");
        }
        if (c.deleted) {
            ASSERT_TRUE(box_shown("info"));
            EXPECT_EQ(script->of_kind("info")[0].title, "成功");
            EXPECT_EQ(script->of_kind("info")[0].text, "已删除");
            EXPECT_EQ(logged(">>> 删除服务器..."), 1);
            EXPECT_EQ(app->var("install_path").text(), "");
            EXPECT_EQ(ConfigManager(settings_path()).get("install_path"), "");
            // The root goes only when nothing is left in it. In the third round it is empty and
            // removed; in the fourth, notes.txt keeps both itself and the folder.
            EXPECT_EQ(TempDir::exists(root), c.foreign_file);
            EXPECT_EQ(TempDir::exists(root + "/notes.txt"), c.foreign_file);
        }
        for (const std::string& part : parts) {
            EXPECT_EQ(TempDir::exists(root + "/" + part), !c.deleted) << part;
        }
        app.reset();
        // Clears away what a declined round or the foreign file left behind, so each round begins
        // without a root. If the deletion already removed it, remove_all finds nothing and reports
        // no error.
        std::filesystem::remove_all(root);
        script->boxes.clear();
    }
}

TEST_F(AppServer, DeleteStopsARunningServerFirst) {
    // The manual clock holds the deletion at its pause after the stop, so the state between the
    // two steps can be examined.
    clock = &manual;
    install_server();
    open();
    app->start_server();
    ASSERT_TRUE(server_processes(2));
    script->answers = {true, true};
    app->delete_server_confirm();
    ASSERT_TRUE(manual.wait_for_sleeper(std::chrono::seconds(3)));  // the server's last moments
    EXPECT_TRUE(server_processes(0));
    // The processes have ended but the files are still there: deletion waits for the pause as well
    // as for the processes. Only the advance below lets it continue.
    EXPECT_TRUE(TempDir::exists(root + "/server/FactoryServer.sh"));
    manual.advance(std::chrono::seconds(3));
    ASSERT_TRUE(box_shown("info"));
    EXPECT_FALSE(TempDir::exists(root + "/server"));
    expect_buttons(true, true, false);
}

TEST_F(AppServer, DeleteRefusedBySystemKeepsTheRootAndSaysWhy) {
    // Linux refuses no deletion for files in use; a folder without write permission stands in,
    // which root ignores.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may delete anything: no refusal to provoke";
    }
    write_file(root + "/server/FactoryServer.sh", "x");
    // Removing an entry needs write permission on the folder that holds it. With read and execute
    // alone the folder can be listed, but the script inside can't be deleted.
    std::filesystem::permissions(root + "/server",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    open();
    script->answers = {true, true};
    app->delete_server_confirm();
    ASSERT_TRUE(box_shown("error"));
    // Permissions are given back before the remaining checks, so the folder can be cleaned up
    // afterwards.
    std::filesystem::permissions(root + "/server", std::filesystem::perms::owner_all);
    EXPECT_EQ(script->of_kind("error")[0].title, "失败");
    EXPECT_EQ(script->of_kind("error")[0].text, "权限不足或文件被占用");
    // After a refusal the saved setting still names the root, so the user can try again.
    EXPECT_EQ(ConfigManager(settings_path()).get("install_path"), root);
}

TEST_F(AppServer, DeleteOfAMissingFolderIsRefused) {
    // An empty field and a path that doesn't exist are treated alike: one warning, and no question
    // about deleting.
    for (const QString& field : {QString(), QString::fromStdString(root + "/nowhere")}) {
        open();
        app->var("install_path").set_text(field);
        app->delete_server_confirm();
        ASSERT_EQ(script->boxes.size(), 1u);
        EXPECT_EQ(script->boxes[0].kind, "warning");
        EXPECT_EQ(script->boxes[0].title, "提示");
        EXPECT_EQ(script->boxes[0].text, "目录无效");
        app.reset();
        script->boxes.clear();
    }
}

TEST_F(AppServer, OpenSaveFolderCreatesItOrSaysWhyNot) {
    write_file(dir.file("a_file"), "x");
    struct Case {
        std::string setting;
        bool opener_succeeds;
        bool opened;
        QString error;  // empty: any text of the system's
    };
    // The rounds are: no folder set; a nested path that has to be created; a path below a regular
    // file, where no folder can be made; and a folder that is created but that the opener refuses
    // to show. In the last one the error names the folder.
    const Case cases[] = {
        {"", true, false, {}},
        {dir.file("saves/deep/SaveGames"), true, true, {}},
        {dir.file("a_file/SaveGames"), true, false, {}},
        {dir.file("elsewhere"), false, true, qs("无法打开目录: " + dir.file("elsewhere"))},
    };
    open();
    for (const Case& c : cases) {
        script->boxes.clear();
        QStringList opened;
        // Replaces the desktop's opener with one that notes the folder and returns the round's
        // result. It refers to this round's variables, so it has to be set anew before each call.
        app->open_folder = [&](const QString& folder) {
            opened << folder;
            return c.opener_succeeds;
        };
        config->set("save_game_path", c.setting);
        app->open_save_directory();
        EXPECT_EQ(opened, c.opened ? QStringList{qs(c.setting)} : QStringList{}) << c.setting;
        if (c.opened) {
            EXPECT_TRUE(QFileInfo(qs(c.setting)).isDir());
        }
        // There are two ways to fail: the opener is never reached, or it is reached and returns
        // false. The fourth round has opened true and opener_succeeds false, so exactly one error
        // is expected there.
        const bool fails = !c.opened || !c.opener_succeeds;
        ASSERT_EQ(script->of_kind("error").size(), fails ? 1u : 0u) << c.setting;
        if (fails) {
            EXPECT_EQ(script->boxes[0].title, "错误");
            EXPECT_FALSE(script->boxes[0].text.isEmpty());
            if (!c.error.isEmpty()) {
                EXPECT_EQ(script->boxes[0].text, c.error);
            }
        }
    }
}

// The demo, as `orvane --demo` builds it, with its window in this process.
class DemoWindow : public AppFixture {};

TEST_F(DemoWindow, StartsTheSimulatorWhichTheMonitorReachesAndStopLeavesNothing) {
    std::string error;
    std::unique_ptr<Demo> demo = Demo::create(error);
    ASSERT_TRUE(demo) << error;
    ASSERT_TRUE(demo->prepare(error)) << error;
    // A copy, because the path is needed again after the demo object has been destroyed.
    const std::string root = demo->data_dir();
    // A failed assertion must not leave the demo's server running: ended while its folder is there.
    const auto end_servers = qScopeGuard([&] { test::kill_processes_under(root); });
    EXPECT_TRUE(QFileInfo(qs(root + "/server/FactoryServer.sh")).isExecutable());
    EXPECT_TRUE(QFileInfo(qs(root + "/steamcmd/steamcmd.sh")).isExecutable());
    const Json session = Json::parse(TempDir::read_file(root + "/server/fake-server.json"));
    const auto events = session["events"];
    // An event without a "crash" key counts as false, so this finds the one event that ends the
    // server abnormally.
    const auto crash = std::find_if(events.begin(), events.end(),
                                    [](const Json& event) { return event.value("crash", false); });
    ASSERT_NE(crash, events.end());
    EXPECT_GE((*crash)["at"].get<double>(), 40);
    EXPECT_LE((*crash)["at"].get<double>(), 60);
    // Everyone who joined leaves after it, so that the session after the crash empties.
    int online = 0;
    for (const Json& event : events) {
        // A join adds one and a leave takes one away. Two joins and two leaves give 1, 2, 1, 0; a
        // leave without an earlier join would go to -1 and be caught below.
        online += event.contains("join") ? 1 : event.contains("leave") ? -1 : 0;
        if (event.contains("leave")) {
            EXPECT_GE(online, 0);
        }
    }
    EXPECT_EQ(online, 0);

    ConfigManager settings(root + "/server_config.json");
    EXPECT_EQ(settings.get("auto_restart"), true);
    const Json watched = settings.get("monitored_servers")[0];
    EXPECT_EQ(watched["host"], "127.0.0.1");
    // The watched entry has to agree with the settings on the port and with the simulator's
    // session on the token, or the monitor couldn't reach the server and sign in.
    EXPECT_EQ(watched["port"], settings.get("game_port"));
    EXPECT_EQ(watched["token"], session["api_token"]);

    demo->watch(bus);
    AppSeams seams;
    // Boxes are recorded in the script instead of being shown, which allows the check at the end
    // that the demo raised none at all.
    seams.dialogs = std::make_unique<test::ScriptedDialogs>(script);
    seams.server = demo->server_options();
    seams.autostart_command = "/opt/orvane/orvane";
    {
        // The inner block destroys the window before the demo is reset, so the settings, the bus
        // and the demo all outlive it.
        App window(settings, root, ORVANE_RESOURCE_TREE, bus, std::move(seams));
        demo->attach(window);
        window.show();
        EXPECT_EQ(window.windowTitle(), "Orvane v2.3.1 — " + _q("演示"));
        window.switch_language("en");  // the title follows a live switch too
        EXPECT_EQ(window.windowTitle(), "Orvane v2.3.1 — Demo");
        window.switch_language("zh-CN");

        window.start_server();
        const QString listening =
            QString("Server API listening on '127.0.0.1:%1'").arg(settings.get("game_port").get<int>());
        ASSERT_TRUE(wait_until(
            [&] { return window.dashboard()->log_panel()->toPlainText().contains(listening); }, 15000));
        ASSERT_TRUE(wait_until(
            [&] {
                return window.monitor.state().value("activeSessionName", Json("")) == "Orvane Demo World";
            },
            20000));
        // For the picture only: the dashboard refreshes at the monitor's next tick.
        wait_until([&] {
            // The dashboard is looked up in every poll. A missing page or tile ends the wait, and
            // its result isn't checked, since only the screenshot depends on it.
            const QLabel* tile = window.dashboard() ? window.dashboard()->tile("savename") : nullptr;
            return !tile || tile->text() == "Orvane Demo World";
        });
        QDir().mkpath(ORVANE_SCREENSHOT_DIR);
        window.grab().save(QDir(ORVANE_SCREENSHOT_DIR).filePath("demo_server_running.png"));

        // After the crash has been seen once, the session goes on without one.
        bus.emit(EV::AUTO_RESTART);
        // The event has to be handled before the session file is read, or the old content with the
        // crash would still be there.
        settle();
        const Json replayed = Json::parse(TempDir::read_file(root + "/server/fake-server.json"));
        EXPECT_TRUE(std::none_of(replayed["events"].begin(), replayed["events"].end(),
                                 [](const Json& event) { return event.value("crash", false); }));

        // SteamCMD, fetched again, comes from the demo itself.
        std::atomic<int> fetched{-1};
        window.server.download_steamcmd(dir.file("fetched"),
                                        [&](bool success, const std::string&) { fetched = success; });
        ASSERT_TRUE(wait_until([&] { return fetched != -1; }, 15000));
        EXPECT_EQ(fetched, 1);

        demo->finish(window);  // the safe stop: the demo's world is saved before it goes
        EXPECT_TRUE(wait_until([&] { return test::processes_under(root).empty(); }, 15000));
        const std::vector<std::string> lines = window.recent_logs();
        // The placeholder is filled with the save's name, and the line is searched for the text
        // because it begins with a time.
        const std::string saved = _("💾 已保存存档 {} 并关闭服务器", "Orvane Demo World_stop");
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(saved) != std::string::npos;
        }));
        EXPECT_TRUE(script->boxes.empty());
    }
    // Only now, with the window gone and no process left in the folder, is the demo destroyed; its
    // folder has to go with it.
    demo.reset();
    EXPECT_FALSE(TempDir::exists(root));
}

// The program itself: `--demo` builds its folder, and SIGTERM ends it cleanly with that folder gone.
TEST(DemoProgram, BuildsItsFolderAndEndsCleanlyOnSigterm) {
    TempDir place;
    // The program gets its own temporary, runtime and home folders, so nothing it writes lands in
    // those of the user running the tests.
    for (const char* folder : {"tmp", "runtime", "home"}) {
        QDir().mkpath(qs(place.file(folder)));
    }
    // XDG_RUNTIME_DIR has to be accessible to its owner alone, mode 0700, as the XDG base
    // directory specification demands.
    QFile::setPermissions(qs(place.file("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", qs(place.file("tmp")));
    env.insert("XDG_RUNTIME_DIR", qs(place.file("runtime")));
    env.insert("HOME", qs(place.file("home")));
    // Boxes go to this file instead of the screen. It has to be empty at the end, so a box raised
    // during start or shutdown fails the test.
    env.insert("ORVANE_HEADLESS_DIALOGS", qs(place.file("dialogs.jsonl")));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(ORVANE_PROGRAM, {"--demo"});
    ASSERT_TRUE(program.waitForStarted());

    QString demo_dir;
    const auto window_is_up = [&] {
        const QStringList found = QDir(qs(place.file("tmp"))).entryList({"orvane-demo-*"}, QDir::Dirs);
        if (found.isEmpty()) {
            return false;
        }
        // Set as a side effect of the poll; the checks after the wait use this path.
        demo_dir = QDir(qs(place.file("tmp"))).filePath(found.first());
        const std::string text = TempDir::read_file((demo_dir + "/server_config.json").toStdString());
        // The file can be read while it is still being written. Parsing without exceptions gives a
        // discarded value for broken text, which isn't an object, so the poll simply tries again.
        const Json settings = text.empty() ? Json() : Json::parse(text, nullptr, false);
        return settings.is_object() && settings.contains("language");  // written by the window
    };
    ASSERT_TRUE(test::wait_until(window_is_up, 30000));
    EXPECT_TRUE(QFileInfo(demo_dir + "/server/FactoryServer.sh").isExecutable());
    EXPECT_TRUE(QFileInfo(demo_dir + "/server/fake-server.json").isFile());
    EXPECT_TRUE(QFileInfo(demo_dir + "/steamcmd/steamcmd.sh").isExecutable());
    EXPECT_FALSE(QFileInfo::exists(qs(place.file("home") + "/.config/autostart")));

    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    // A process that SIGTERM had killed outright would be reported as CrashExit. NormalExit with
    // code 0 means the program caught the signal and left by its ordinary path.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(demo_dir));
    EXPECT_TRUE(test::processes_under(place.canonical_path()).empty());
    EXPECT_EQ(TempDir::read_file(place.file("dialogs.jsonl")), "");
}

}  // namespace
}  // namespace orvane
