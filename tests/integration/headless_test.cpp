// `orvane --headless` as a service manager runs it: a copy of the program in a folder of its own,
// no display, the server simulator as the dedicated server, driven through the web console.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <map>
#include <regex>

#include "config/config_manager.h"
#include "support/simulated_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

using orvane::Json;
using orvane::test::free_port;
using orvane::test::processes_under;
using orvane::test::TempDir;
using orvane::test::wait_until;

namespace {

// What a logged-in browser keeps: the session cookie as a bare name=value pair, and the token from
// the body of the login answer. Reading needs only the cookie, while post() sends both together
// with an Origin header. login() hands back both fields empty when it fails.
struct Login {
    std::string cookie;
    std::string csrf;
};

// The program and the web console module beside it, as a packaged copy lies on a server machine.
class Headless : public testing::Test {
protected:
    // Stays the first member: the initializers below build their paths from it, and members are
    // initialized in the order of declaration.
    TempDir root;
    QString program_dir = QString::fromStdString(root.file("Orvane Server"));  // a blank, as in a real path
    QString program = program_dir + "/orvane";
    // The same folder as program_dir plus "/server". server_runs() looks for processes under this
    // path alone, so the manager, whose binary lies one level higher, is not taken for the server.
    std::string server_dir = root.file("Orvane Server/server");
    int game_port = free_port();
    // Handed to the program with --web-port and not written by write_settings(). A start without
    // that option therefore does not know this port.
    int web_port = free_port();

    // The folders come before the copies because QFile::copy() makes none. A fatal failure here
    // skips the test body, but TearDown() still runs.
    void SetUp() override {
        QDir().mkpath(program_dir + "/_internal");
        ASSERT_TRUE(QFile::copy(ORVANE_PROGRAM, program));
        ASSERT_TRUE(QFile::copy(ORVANE_WEB_MODULE, program_dir + "/_internal/web_server.so"));
        // start() points XDG_RUNTIME_DIR and HOME at these two folders, so what the program keeps
        // there stays apart from the user's own files and from other tests.
        QDir().mkpath(QString::fromStdString(root.file("runtime")));
        QDir().mkpath(QString::fromStdString(root.file("home")));
    }
    // Two sweeps are needed. The first ends the managers a failed test left running, but a killed
    // manager cannot stop its server, and a server may outlive its manager on purpose. The second
    // ends whatever still runs below the test's folder.
    void TearDown() override {
        for (QProcess* process : started_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
        orvane::test::kill_processes_under(root.canonical_path());
    }

    // The simulator installed where the settings' install root puts the server.
    void install_server() {
        // A failed ASSERT leaves only this method, not the calling test. Every call writes the
        // plain script again, so a test with a script of its own must write it after this call,
        // and a later call takes that script away.
        ASSERT_TRUE(orvane::test::install_simulator(server_dir));
        root.write("Orvane Server/server/fake-server.json",
                   Json{{"save_dir", root.file("saves")}, {"startup_seconds", 0.2}}.dump());
    }
    // Settings with ports of this test alone; `changes` over them.
    void write_settings(const Json& changes = Json::object()) {
        Json settings = {
            {"language", "zh-CN"},
            {"game_port", game_port},
            {"beacon_port", free_port()},
            {"monitored_servers",
             Json::array(
                 {{{"name", "本机服务器"}, {"host", "127.0.0.1"}, {"port", game_port}, {"token", ""}}})},
            {"stop_grace_seconds", 10}};
        // Replaces whole top-level keys: {"stop_grace_seconds", 50} turns the 10 into 50, and a
        // list given in `changes` takes the place of the whole list above instead of being joined
        // to it.
        settings.update(changes);
        root.write("Orvane Server/server_config.json", settings.dump(4));
    }
    std::string settings_path() const { return (program_dir + "/server_config.json").toStdString(); }
    // Reads the file as it lies on disk now, which shows what the manager has written back. Empty
    // text gives a null value, and broken JSON gives a discarded value instead of an exception
    // from the parser.
    Json settings() const {
        const std::string text = TempDir::read_file(settings_path());
        return text.empty() ? Json() : Json::parse(text, nullptr, false);
    }

    // Starts the program without a display; `--allow-root` unless `as_root_would` (this machine may
    // run the tests as root). Standard output and error go to files of their own per start.
    QProcess* start(QStringList args, const std::map<QString, QString>& env_changes = {},
                    bool allow_root = true) {
        auto* process = new QProcess;
        // Listed before it is started, so TearDown() deletes it however the start goes. The
        // position in this list also names the output files: the first process writes out-1 and
        // err-1.
        started_.push_back(process);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The display variables go so that no screen is found. LANGUAGE, LC_ALL and LC_MESSAGES
        // outrank LANG and XDG_CONFIG_HOME outranks HOME, so the values set below would not count
        // if these were inherited. An inherited ORVANE_CLOCK_START could shift the time a test
        // relies on.
        for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL",
                                    "LC_MESSAGES", "XDG_CONFIG_HOME", "ORVANE_CLOCK_START"}) {
            env.remove(display);
        }
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(root.file("runtime")));
        env.insert("HOME", QString::fromStdString(root.file("home")));
        env.insert("LANG", "zh_CN.UTF-8");
        // Comes last so that a test can put back a variable removed above, as the schedule test
        // does with ORVANE_CLOCK_START.
        for (const auto& [name, value] : env_changes) {
            env.insert(name, value);
        }
        process->setProcessEnvironment(env);
        const QString name = QString::number(started_.size());
        process->setStandardOutputFile(QString::fromStdString(root.file("out-" + name.toStdString())));
        process->setStandardErrorFile(QString::fromStdString(root.file("err-" + name.toStdString())));
        if (allow_root) {
            args << "--allow-root";
        }
        process->start(program, QStringList{"--headless"} + args);
        // Waits for the process to exist, not for the program to be ready. Tests wait for
        // readiness themselves, with said(), console_answers() or server_runs().
        process->waitForStarted();
        return process;
    }
    std::string output_of(const QProcess* process) const { return stream_of(process, "out-"); }
    std::string errors_of(const QProcess* process) const { return stream_of(process, "err-"); }
    // Searches everything the process has printed since its start, so a line from before the call
    // counts as well, and a finished process can still be asked. To see a line come a second time,
    // a test has to compare positions in output_of().
    bool said(const QProcess* process, const std::string& text, int timeout_ms = 20000) const {
        return wait_until([&] { return output_of(process).find(text) != std::string::npos; }, timeout_ms);
    }
    // Joins all operation logs in the program's folder. Unlike output_of(), the text is not tied
    // to one process: managers started one after the other in the same test share it.
    std::string operation_log() const {
        std::string text;
        for (const QString& file : QDir(program_dir + "/manager_logs").entryList({"operation_*.log"})) {
            text += TempDir::read_file((program_dir + "/manager_logs/" + file).toStdString());
        }
        return text;
    }
    // The process must still be running. QProcess gives 0 as the id of one that has ended, and
    // kill() with 0 signals the whole process group of the test itself.
    static void send_signal(QProcess* process, int number) { ::kill(pid_t(process->processId()), number); }
    // A process that dies of the signal is reported as CrashExit, so this passes only if the
    // program handles the signal and leaves with code 0. The minute of waiting has to cover a
    // server being stopped on the way out.
    static void expect_clean_exit(QProcess* process) {
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
    }
    bool server_runs() const { return !processes_under(server_dir).empty(); }

    // ---- the web console, as a phone's browser speaks to it ----
    httplib::Client client() const {
        httplib::Client made("127.0.0.1", web_port);
        made.set_connection_timeout(5);
        made.set_read_timeout(30);
        return made;
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(web_port); }
    // Any HTTP answer will do, an error status included: the result converts to true as soon as a
    // response came back. Tests call this before login(), which tries only once.
    bool console_answers() const {
        return wait_until([&] { return bool(client().Get("/api/session")); });
    }
    Login login(const std::string& password) const {
        const httplib::Result result = client().Post("/api/login", {{"Origin", origin()}},
                                                     Json{{"password", password}}.dump(), "application/json");
        if (!result || result->status != 200) {
            // ADD_FAILURE instead of ASSERT, since the fatal macros return without a value and
            // cannot stand in a method that returns one. The test goes on with an empty Login.
            ADD_FAILURE() << "login refused: " << (result ? result->body : "no answer");
            return {};
        }
        const std::string cookie = result->get_header_value("Set-Cookie");
        // Keeps the part before the first semicolon: "name=abc; Path=/" becomes "name=abc", the
        // form a Cookie header takes. Without a semicolon, find() gives npos and the whole value
        // stays.
        return {cookie.substr(0, cookie.find(';')), Json::parse(result->body)["csrf"].get<std::string>()};
    }
    // No answer, or any status but 200, gives a null value. A comparison with a field of it is
    // simply false, so wait_until() can poll through this while the console is not ready.
    Json get(const Login& session, const std::string& path) const {
        const httplib::Result result = client().Get(path.c_str(), {{"Cookie", session.cookie}});
        return result && result->status == 200 ? Json::parse(result->body, nullptr, false) : Json();
    }
    // Returns the raw result, not parsed JSON, because a refusal is also something to check: the
    // root test reads the status 409 and the body. Test the result itself before using it, as it
    // is empty when no answer came.
    httplib::Result post(const Login& session, const std::string& path) const {
        return client().Post(
            path.c_str(), {{"Cookie", session.cookie}, {"Origin", origin()}, {"X-CSRF-Token", session.csrf}},
            "{}", "application/json");
    }

private:
    // Turns the place in started_ back into the number start() used: the second process is at
    // index 1 and reads out-2 or err-2. The process must come from start().
    std::string stream_of(const QProcess* process, const std::string& prefix) const {
        const auto found = std::find(started_.begin(), started_.end(), process);
        return TempDir::read_file(root.file(prefix + std::to_string(found - started_.begin() + 1)));
    }
    // Owns the processes until TearDown(). Nothing may be removed or reordered before that, or
    // stream_of() would read another process's files.
    std::vector<QProcess*> started_;
};

// Gives the six digits of the first password line, or an empty string if there is none. If a run
// printed two such lines, the later one would not be seen.
std::string printed_password(const std::string& output) {
    static const std::regex line("🔐 Web 控制端登录密码: ([0-9]{6})");
    std::smatch found;
    return std::regex_search(output, found, line) ? found[1].str() : std::string();
}

}  // namespace

TEST_F(Headless, ConsoleStartsTheServerWhichOutlivesTheManagerUnlessToldToStopIt) {
    install_server();
    write_settings({{"web_password", ""}});
    QProcess* manager = start({"--web-port", QString::number(web_port)});

    // No password was set: one is made, stored and shown once, on standard output only.
    ASSERT_TRUE(said(manager, "🔐 Web 控制端登录密码: "));
    const std::string password = printed_password(output_of(manager));
    ASSERT_EQ(password.size(), 6u) << output_of(manager);
    ASSERT_TRUE(console_answers()) << output_of(manager);
    // The empty password in the file has been replaced by the one printed, which shows that the
    // manager wrote its settings back.
    EXPECT_EQ(settings()["web_password"], password);
    // write_settings() gave neither of these two keys, so both values were filled in by the
    // program. Had the option been stored, web_port would hold this test's port instead of 8899.
    EXPECT_EQ(settings()["web_enabled"], false);  // --web-port is for this run only
    EXPECT_EQ(settings()["web_port"], 8899);

    const Login session = login(password);
    EXPECT_EQ(get(session, "/api/status")["running"], false);
    const httplib::Result started = post(session, "/api/server/start");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, 200) << started->body;
    ASSERT_TRUE(wait_until([&] { return server_runs(); }));
    EXPECT_TRUE(wait_until([&] { return get(session, "/api/status")["running"] == true; }));
    EXPECT_TRUE(said(manager, "Engine is initialized"));  // the server's own lines reach the journal too

    // A second manager, headless or not, leaves at once with the usual words.
    QProcess* second = start({});
    expect_clean_exit(second);
    EXPECT_NE(errors_of(second).find("管理器已在运行中，不能重复打开。"), std::string::npos)
        << errors_of(second);

    send_signal(manager, SIGTERM);
    expect_clean_exit(manager);
    // Checked after the manager has gone, as only then does it show that the server lives on
    // without it.
    EXPECT_TRUE(server_runs());
    EXPECT_TRUE(said(manager, "👋 已退出，服务器继续运行"));
    const std::string logged = operation_log();
    EXPECT_NE(logged.find("🌐 Web 控制端操作: 启动服务器"), std::string::npos);
    EXPECT_EQ(logged.find(password), std::string::npos);  // the password never reaches a log file

    // The next run takes the server over, shows no password, and stops the server as it ends.
    QProcess* again = start({"--stop-server-on-exit"});
    ASSERT_TRUE(said(again, "🔎 发现已在运行的服务器"));
    send_signal(again, SIGINT);
    expect_clean_exit(again);
    EXPECT_FALSE(server_runs());
    EXPECT_NE(output_of(again).find("⏹ 退出前以安全方式停止服务器"), std::string::npos);
    EXPECT_EQ(printed_password(output_of(again)), "");
}

TEST_F(Headless, ACrashedServerIsStartedAgain) {
    install_server();
    // Written after install_server(), which would replace it with the plain script. The server
    // crashes one second into its run.
    root.write("Orvane Server/server/fake-server.json",
               Json{{"save_dir", root.file("saves")},
                    {"startup_seconds", 0.2},
                    {"events", Json::array({{{"at", 1.0}, {"crash", true}}})}}
                   .dump());
    write_settings({{"auto_start_server", true}});
    QProcess* manager = start({});
    // 139 is 128 + 11, the code a shell reports for a child that died of signal 11, a segmentation
    // fault.
    ASSERT_TRUE(said(manager, "服务器退出码: 139")) << output_of(manager);
    install_server();  // the next session runs without the crash
    ASSERT_TRUE(said(manager, "🔄 执行自动重启...")) << output_of(manager);
    EXPECT_TRUE(wait_until([&] {
        const std::string output = output_of(manager);
        // True once the start line has been printed twice. With one such line find() and rfind()
        // give the same position, and with none both give npos, so neither case passes.
        return output.find(">>> 正在启动服务器...") != output.rfind(">>> 正在启动服务器...") && server_runs();
    }));
    send_signal(manager, SIGTERM);
    expect_clean_exit(manager);
    EXPECT_TRUE(server_runs());
}

TEST_F(Headless, ScheduledStopEndsTheServerStartedAtLaunch) {
    install_server();
    // The launch at 09:59:50 falls inside the 03:00 to 10:00 window, but the start time is long
    // past. The server therefore runs because of auto_start_server, and it has to be up before the
    // clock reaches 10:00.
    write_settings({{"auto_start_server", true},
                    {"schedule_enabled", true},
                    {"use_unified_schedule", true},
                    {"unified_start_time", "03:00"},
                    {"unified_end_time", "10:00"}});
    // A Monday, ten seconds before the stop.
    QProcess* manager = start({}, {{"ORVANE_CLOCK_START", "2030-01-07T09:59:50"}});
    ASSERT_TRUE(wait_until([&] { return server_runs(); }, 20000)) << output_of(manager);
    ASSERT_TRUE(said(manager, "⏰ 定时停止", 30000)) << output_of(manager);
    // The line above announces the stop, and the process may need a while longer to end, so this
    // polls instead of checking once.
    EXPECT_TRUE(wait_until([&] { return !server_runs(); }, 20000));
    send_signal(manager, SIGTERM);
    expect_clean_exit(manager);
    // These words also begin the longer line printed when a server is left running. That the
    // server is gone is shown by the check above, not by this one.
    EXPECT_TRUE(said(manager, "👋 已退出"));
}

// Left alone, the host looks for a newer build of the installed server, as the window does.
TEST_F(Headless, ANewerServerBuildIsFoundAtTheStart) {
    install_server();
    const QString steamcmd = QString::fromStdString(root.file("Orvane Server/steamcmd"));
    // tar's -C needs the folder to exist, and the script below goes into a folder the archive
    // brings along, so the order of these steps matters.
    QDir().mkpath(steamcmd);
    ASSERT_EQ(QProcess::execute("tar", {"-xzf", ORVANE_FAKE_STEAMCMD_ARCHIVE, "-C", steamcmd}), 0);
    // The build number is looked for again in the output below, so the two must be changed
    // together.
    root.write("Orvane Server/steamcmd/linux32/fake-steamcmd.json",
               Json{{"builds", {{"public", "15851372"}}}}.dump());
    write_settings();
    QProcess* manager = start({}, {{"ORVANE_FIRST_SERVER_CHECK_MS", "0"}});
    EXPECT_TRUE(said(manager, "🆕 服务器有更新", 30000)) << output_of(manager);
    EXPECT_NE(output_of(manager).find("15851372"), std::string::npos);
    send_signal(manager, SIGTERM);
    expect_clean_exit(manager);
}

TEST_F(Headless, HangUpReadsTheSettingsAgainAndABrokenFileChangesNothing) {
    write_settings({{"web_password", "424242"},
                    {"enable_auto_backup", true},
                    {"backup_interval", 60},
                    {"backup_locations",
                     Json::array({{{"type", "local"}, {"path", root.file("backups")}, {"enabled", true}}})}});
    QProcess* manager =
        start({"--web-port", QString::number(web_port)}, {{"ORVANE_CLOCK_START", "2030-01-07T10:00:00"}});
    ASSERT_TRUE(console_answers()) << output_of(manager);
    const Login session = login("424242");
    // Sixty minutes after the 10:00 the clock was started with. The value shows that the first
    // settings are in force before they are changed.
    ASSERT_TRUE(wait_until([&] { return get(session, "/api/status")["next_backup"] == "2030-01-07 11:00"; }))
        << output_of(manager);

    // Starts from the file as the manager left it, so the interval is the only difference the
    // reload can find.
    Json changed = settings();
    changed["backup_interval"] = 5;
    root.write("Orvane Server/server_config.json", changed.dump(4));
    send_signal(manager, SIGHUP);
    ASSERT_TRUE(said(manager, "🔄 已重新读取设置文件"));
    // Five minutes after 10:00: the new interval replaces the backup that was due at 11:00 instead
    // of waiting for it to pass.
    EXPECT_TRUE(wait_until([&] { return get(session, "/api/status")["next_backup"] == "2030-01-07 10:05"; }))
        << get(session, "/api/status").dump();
    EXPECT_EQ(get(session, "/api/backups")["interval"], 5);

    // An editor's half-written file: the running settings stay, and the file is not replaced.
    root.write("Orvane Server/server_config.json", "{\"backup_interval\": 3");
    send_signal(manager, SIGHUP);
    ASSERT_TRUE(said(manager, "⚠️ 设置文件无法读取，继续使用当前设置"));
    // Still 5, neither the 3 from the broken text nor the 60 from the launch. The next two checks
    // show that the broken file was left byte for byte and that no copy of it was set aside.
    EXPECT_EQ(get(session, "/api/backups")["interval"], 5);
    EXPECT_EQ(TempDir::read_file(settings_path()), "{\"backup_interval\": 3");
    EXPECT_TRUE(QDir(program_dir).entryList({"server_config.json.corrupt-*"}).isEmpty());

    // A file without a password: the one drawn for it is stored and shown, and it lets a phone in.
    changed.erase("web_password");
    root.write("Orvane Server/server_config.json", changed.dump(4));
    send_signal(manager, SIGHUP);
    ASSERT_TRUE(said(manager, "🔐 Web 控制端登录密码: "));
    const std::string password = printed_password(output_of(manager));
    ASSERT_EQ(password.size(), 6u);
    EXPECT_EQ(settings()["web_password"], password);
    EXPECT_EQ(get(login(password), "/api/backups")["interval"], 5);

    send_signal(manager, SIGTERM);
    expect_clean_exit(manager);
    EXPECT_EQ(operation_log().find(password), std::string::npos);
}

TEST_F(Headless, QuietKeepsWarningsOnStandardOutputAndEverythingInTheOperationLog) {
    // Something else listens on the console's port.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(web_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 4), 0);

    write_settings({{"web_password", "135790"}});
    QProcess* manager = start({"--quiet", "--web-port", QString::number(web_port)});
    const std::string in_use = "⚠️ Web 端口 " + std::to_string(web_port) + " 已被占用";
    ASSERT_TRUE(said(manager, in_use));
    send_signal(manager, SIGTERM);
    expect_clean_exit(manager);
    ::close(taken);
    // Read after the exit, when the output is final. Before that, a missing line might only be
    // late.
    const std::string output = output_of(manager);
    EXPECT_EQ(output.find("无界面运行中"), std::string::npos) << output;
    EXPECT_EQ(output.find("👋 已退出"), std::string::npos) << output;
    // The warning keeps its time stamp under --quiet, in a form such as "[10:00:00] ⚠️ Web 端口".
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(\[\d\d:\d\d:\d\d\] ⚠️ Web 端口)"))) << output;
    const std::string logged = operation_log();
    EXPECT_NE(logged.find("无界面运行中"), std::string::npos);
    EXPECT_NE(logged.find(in_use), std::string::npos);
}

TEST_F(Headless, AsRootTheServerIsNotStartedUnlessAllowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs a test run as root";
    }
    install_server();
    write_settings({{"web_password", "975311"}, {"auto_start_server", true}});
    // The last argument leaves out --allow-root. Two ways to start the server are then tried, the
    // automatic one and the console's, and both must be refused while the console itself goes on
    // working.
    QProcess* manager = start({"--web-port", QString::number(web_port)}, {}, false);
    ASSERT_TRUE(said(manager, "🚫 以 root 身份运行时不启动服务器"));  // the automatic start at 3 s
    ASSERT_TRUE(console_answers());
    const Login session = login("975311");
    const httplib::Result refused = post(session, "/api/server/start");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    EXPECT_NE(refused->body.find("--allow-root"), std::string::npos) << refused->body;
    EXPECT_FALSE(server_runs());
    send_signal(manager, SIGTERM);
    expect_clean_exit(manager);
}

TEST_F(Headless, InstallServiceWritesAUserUnitThatRunsThisCopy) {
    write_settings({{"stop_grace_seconds", 50}});
    const QString config_home = QString::fromStdString(root.file("home/.config"));
    // Not started through start(), which would add --headless and --allow-root to the command
    // line. The language is English here because the message at the end is compared in English.
    QProcess install;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(root.file("home")));
    env.insert("XDG_CONFIG_HOME", config_home);
    env.insert("LANG", "en_US.UTF-8");
    env.remove("LANGUAGE");
    env.remove("LC_ALL");
    install.setProcessEnvironment(env);
    install.start(program, {"--install-service", "--stop-server-on-exit", "--web-port", "9000"});
    ASSERT_TRUE(install.waitForFinished(20000));
    EXPECT_EQ(install.exitCode(), 0);
    const std::string unit_file = (config_home + "/systemd/user/orvane.service").toStdString();
    EXPECT_NE(install.readAllStandardOutput().toStdString().find(unit_file), std::string::npos);

    const std::string unit = TempDir::read_file(unit_file);
    // The line ends are part of the search, so "95" would not match "950". KillMode=process makes
    // systemd signal only the manager, so a server can outlive it. TimeoutStopSec has to be longer
    // than the 50 seconds of grace set above, or systemd would kill the manager during a slow
    // stop. ExecReload sends the hang-up signal that makes a running manager read its settings
    // again.
    for (const std::string& line :
         {"ExecStart=\"" + program.toStdString() + "\" --headless --stop-server-on-exit --web-port 9000\n",
          std::string("Type=simple\n"), std::string("Restart=on-failure\n"),
          std::string("KillMode=process\n"), std::string("TimeoutStopSec=95\n"),
          std::string("ExecReload=/bin/kill -HUP $MAINPID\n"), std::string("WantedBy=default.target\n")}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line << "\n" << unit;
    }
    // systemd reads it back as meant: the quoted path names this very program.
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    // A machine without systemd-analyze skips this part and the test goes on. The channels are
    // merged so that a failure shows the complaints printed on standard error too.
    if (!analyze.isEmpty()) {
        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(analyze, {"verify", "--man=no", QString::fromStdString(unit_file)});
        ASSERT_TRUE(verify.waitForFinished(30000));
        EXPECT_EQ(verify.exitCode(), 0) << verify.readAll().toStdString();
    }

    // A port that is none is refused before anything is written.
    QProcess wrong;
    wrong.setProcessEnvironment(env);
    // 99999 lies above 65535, the highest port. Exit code 2 sets this refusal apart from the 0 of
    // a normal end, also the code with which a second manager leaves.
    wrong.start(program, {"--headless", "--web-port", "99999"});
    ASSERT_TRUE(wrong.waitForFinished(20000));
    EXPECT_EQ(wrong.exitCode(), 2);
    EXPECT_NE(
        wrong.readAllStandardError().toStdString().find("--web-port needs a port number from 1 to 65535"),
        std::string::npos);
}
