// The program as a user starts it: a copy of the built executable in a folder of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <nlohmann/json.hpp>

#include "config/config_manager.h"
#include "platform/version.h"
#include "support/simulated_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

using orvane::Json;
using orvane::test::TempDir;
using orvane::test::wait_until;

namespace {

// A packaged install: the program alone in an otherwise empty folder.
class PackagedInstall : public testing::Test {
protected:
    // Members are initialised in this order, and the paths below are built from this folder. The
    // home, the runtime folder and the dialogs file are its children too, beside the program
    // folder and not in it, so a listing of the program folder shows just what the install itself
    // holds.
    TempDir root;
    QString program_dir = QString::fromStdString(root.file("Orvane"));
    QString program = program_dir + "/orvane";
    QString dialogs_file = QString::fromStdString(root.file("dialogs.jsonl"));

    void SetUp() override {
        QDir().mkpath(program_dir);
        // The folder has to exist before the copy, since QFile::copy does not create it. A failed
        // assertion here also keeps the test body from running without a program.
        ASSERT_TRUE(QFile::copy(ORVANE_PROGRAM, program));
        // Qt takes a runtime folder only when it is private to the user; otherwise it makes one in
        // the temporary folder, which would outlive the test.
        const QString runtime = QString::fromStdString(root.file("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(QString::fromStdString(root.file("home")));
    }
    // Runs after a failed assertion as well, so a test may return early with its processes still
    // up. Each one is killed and waited for before its QProcess is deleted.
    void TearDown() override {
        for (QProcess* process : started_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
    }

    // The fixture keeps ownership of the returned process; tests must not delete it. The language
    // defaults to Chinese, so a test that wants English text passes another one or uses --lang.
    QProcess* start(const QStringList& args = {}, const QString& lang = "zh_CN.UTF-8") {
        auto* process = new QProcess;
        started_.push_back(process);
        // Begins with the environment of the test run and then replaces whatever would let the
        // user's own desktop, home or language reach the program.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(root.file("runtime")));
        env.insert("HOME", QString::fromStdString(root.file("home")));
        env.insert("ORVANE_HEADLESS_DIALOGS", dialogs_file);
        env.insert("LANG", lang);
        // These variables take precedence over LANG, so leaving one set would defeat the lang
        // argument. XDG_CONFIG_HOME goes for a similar reason: it would move the config folder
        // away from .config under the test's home.
        env.remove("LANGUAGE");
        env.remove("LC_ALL");
        env.remove("LC_MESSAGES");
        env.remove("XDG_CONFIG_HOME");
        process->setProcessEnvironment(env);
        // Error output shows up in the test log, while standard output stays readable through
        // readAllStandardOutput.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, args);
        // Callers send signals by processId, which is valid once the process has started.
        process->waitForStarted();
        return process;
    }
    std::string settings_path() const { return (program_dir + "/server_config.json").toStdString(); }
    Json settings() const { return settings_at(settings_path()); }
    // Polled while the program may be writing. An empty text gives a null value and a half-written
    // one a discarded value, because parsing is told not to throw; neither is an object, so
    // manager_is_up_at reports false and the poll goes on.
    static Json settings_at(const std::string& path) {
        const std::string text = TempDir::read_file(path);
        return text.empty() ? Json() : Json::parse(text, nullptr, false);
    }
    bool manager_is_up() const { return manager_is_up_at(settings_path()); }
    // A settings file that a test wrote beforehand with both keys satisfies this at once, so such
    // a test has to wait for some other sign of the start first.
    static bool manager_is_up_at(const std::string& path) {
        const Json data = settings_at(path);
        // The last two writes of a start: the language, then the install root.
        return data.is_object() && data.contains("language") && data.value("install_path", "") != "";
    }
    // The tests expect one JSON array per box, each on its own line: kind, title, text.
    std::string dialogs() const { return TempDir::read_file(dialogs_file.toStdString()); }

private:
    // Holds every process start() made, including those that have already exited, until TearDown
    // deletes them.
    std::vector<QProcess*> started_;
};

}  // namespace

TEST_F(PackagedInstall, FirstStartWritesTheSettingsFileBesideTheProgram) {
    // The option has to win over the Chinese LANG that start() sets, which is why "en" is expected
    // in the file further down.
    start({"--lang=en"});
    ASSERT_TRUE(wait_until([&] { return manager_is_up(); }));
    EXPECT_TRUE(QDir(program_dir + "/_internal").exists());

    const Json data = settings();
    // Collected as a list because the order is checked along with the set: defaults, then migrated
    // keys, then later defaults, then the language. install_path is not appended separately, so it
    // has to come from one of the default sets.
    std::vector<std::string> keys;
    for (const auto& [key, value] : data.items()) {
        keys.push_back(key);
    }
    std::vector<std::string> expected;
    // Held in a variable because items() refers to the object it is called on, and a temporary
    // would be gone before the loop body ran.
    const Json defaults = orvane::DEFAULT_CONFIG();
    for (const auto& [key, value] : defaults.items()) {
        expected.push_back(key);
    }
    for (const char* migrated : {"theme", "_auto_check_reset_done"}) {
        expected.push_back(migrated);
    }
    const Json later = orvane::LATER_DEFAULTS();
    for (const auto& [key, value] : later.items()) {
        expected.push_back(key);
    }
    expected.push_back("language");
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(data["language"], "en");
    EXPECT_EQ(data["install_path"], program_dir.toStdString());
    EXPECT_EQ(data["save_game_path"], root.file("home") + "/.config/Epic/FactoryGame/Saved/SaveGames");
    // Calling back() needs a non-empty text, which the wait above has already established.
    EXPECT_NE(TempDir::read_file(settings_path()).back(), '\n');
}

TEST_F(PackagedInstall, SecondStartShowsOneBoxExitsZeroAndLeavesTheFirstRunning) {
    QProcess* first = start();
    ASSERT_TRUE(wait_until([&] { return manager_is_up(); }));
    // Taken once the last write of the start is in, so a later difference can be laid to the
    // second instance.
    const std::string settings_before = TempDir::read_file(settings_path());

    for (const auto& [lang, text] :
         {std::pair{"zh_CN.UTF-8", "管理器已在运行中，不能重复打开。"},
          std::pair{"en_US.UTF-8", "The manager is already running. Only one instance is allowed."}}) {
        // Clears the box of the previous round, so the comparison below sees this start alone.
        QFile::remove(dialogs_file);
        QProcess* second = start({}, lang);
        ASSERT_TRUE(second->waitForFinished(20000));
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
        // Compares the whole file, so a second box would add a line and fail. The text follows the
        // language of the second process, not that of the running one.
        EXPECT_EQ(dialogs(), std::string("[\"info\",\"Orvane\",\"") + text + "\"]\n") << lang;
    }
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(TempDir::read_file(settings_path()), settings_before);  // a second instance changes no file

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(20000));
    // QProcess reports a process that dies from a signal as CrashExit, so NormalExit shows that
    // SIGTERM was handled and led to an orderly end.
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);

    // With the first gone, the next start is a manager again.
    QFile::remove(QString::fromStdString(settings_path()));
    // The old settings file was removed just before, otherwise manager_is_up() would be true from
    // the earlier run without this start having done anything.
    QProcess* again = start();
    EXPECT_TRUE(wait_until([&] { return manager_is_up(); }));
    ::kill(pid_t(again->processId()), SIGINT);
    ASSERT_TRUE(again->waitForFinished(20000));
    EXPECT_EQ(again->exitCode(), 0);
}

TEST_F(PackagedInstall, UpdateProgressModeSkipsTheGuardAndTheSettings) {
    QProcess* manager = start();
    ASSERT_TRUE(wait_until([&] { return manager_is_up(); }));
    // The running manager had made this folder. With it gone, its return would show that the
    // progress process went through the manager's start.
    QDir(program_dir + "/_internal").removeRecursively();
    // The progress window takes the install script's signal file as its own once it runs.
    const QString signal = program_dir + "/_update_done.signal";
    // The temporary QFile closes at the end of the statement and leaves an empty file behind.
    QFile(signal).open(QIODevice::WriteOnly);
    QProcess* progress = start({"--update-progress"});
    // The file's disappearance is the sign that the window is really running; the checks below
    // would prove little before that.
    ASSERT_TRUE(wait_until([&] { return !QFile::exists(signal); }));
    EXPECT_EQ(progress->state(), QProcess::Running);
    // The first manager is still up, so a start that went through the guard would have recorded a
    // box here.
    EXPECT_EQ(dialogs(), "");
    EXPECT_FALSE(QDir(program_dir + "/_internal").exists());  // none of the manager's steps ran
    EXPECT_EQ(manager->state(), QProcess::Running);
}

TEST_F(PackagedInstall, StoredLanguageAndInstallRootAreKept) {
    // Both keys that manager_is_up() looks for are already in this file, hence the earlier wait
    // for "theme", which the start has to add.
    root.write("Orvane/server_config.json",
               R"({"language": "en", "install_path": "/srv/sf", "max_players": 6})");
    // An unknown language on the command line must not displace the stored "en".
    QProcess* manager = start({"--lang=xx"});
    ASSERT_TRUE(
        wait_until([&] { return settings().value("max_players", 0) == 6 && settings().contains("theme"); }));
    ASSERT_TRUE(wait_until([&] { return manager_is_up(); }));
    EXPECT_EQ(settings()["language"], "en");
    EXPECT_EQ(settings()["install_path"], "/srv/sf");
    // Not in the file written above, so the start itself has to set it.
    EXPECT_EQ(settings()["first_run_completed"], true);
    manager->kill();
}

TEST_F(PackagedInstall, SystemInstallKeepsItsDataInTheUsersConfigFolderEvenWhereItCouldWriteBesideItself) {
    // The Debian package marks its program folder; the package manager owns that folder.
    root.write("Orvane/_internal/system-install", "installed by the package manager\n");
    // Lists names at the top level, hidden ones included, after the marker is written, so the
    // marker's folder is part of both lists.
    const auto before = QDir(program_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const std::string data_dir = root.file("home") + "/.config/Orvane";
    QProcess* manager = start();
    // Polls the file in the home folder, since none is expected beside the program in this mode.
    ASSERT_TRUE(wait_until([&] { return manager_is_up_at(data_dir + "/server_config.json"); }));
    EXPECT_EQ(settings_at(data_dir + "/server_config.json")["install_path"], data_dir);
    EXPECT_EQ(QDir(program_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    ::kill(pid_t(manager->processId()), SIGTERM);
    ASSERT_TRUE(manager->waitForFinished(20000));
    EXPECT_EQ(manager->exitCode(), 0);
}

TEST_F(PackagedInstall, VersionAndHelpAnswerOnTheTerminalWithoutStartingTheManager) {
    // The output field is the expected beginning of standard output. In the last case --lang=en
    // overrides a Chinese LANG for the help text.
    const struct {
        QStringList args;
        QString lang;
        std::string output;
    } cases[] = {
        {{"--version"}, "zh_CN.UTF-8", std::string("Orvane ") + orvane::APP_VERSION + "\n"},
        {{"--help"}, "en_US.UTF-8", "Usage: orvane [options]\n"},
        {{"--help"}, "zh_CN.UTF-8", "用法: orvane [选项]\n"},
        {{"--lang=en", "--help"}, "zh_CN.UTF-8", "Usage: orvane [options]\n"},
    };
    for (const auto& c : cases) {
        QProcess* info = start(c.args, c.lang);
        ASSERT_TRUE(info->waitForFinished(20000));
        EXPECT_EQ(info->exitCode(), 0);
        const std::string output = info->readAllStandardOutput().toStdString();
        // Compares a prefix, which leaves the rest of the help free to change. Output shorter than
        // the prefix fails too, because substr then returns what there is.
        EXPECT_EQ(output.substr(0, c.output.size()), c.output) << c.args.join(' ').toStdString();
        if (c.args.contains("--help")) {
            for (const char* option :
                 {"--lang=zh-CN|en", "--demo", "--headless", "--quiet", "--web-port N",
                  "--stop-server-on-exit", "--allow-root", "--install-service", "--help", "--version"}) {
                EXPECT_NE(output.find(option), std::string::npos) << option;
            }
        }
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(settings_path())));
    EXPECT_FALSE(QDir(program_dir + "/_internal").exists());  // not even the runtime folder
    EXPECT_EQ(dialogs(), "");
}

TEST_F(PackagedInstall, AsRootTheWindowRefusesToStartTheServerAndSaysWhy) {
    // The refusal depends on the effective user, and an ordinary user would see the server start
    // instead.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs a test run as root";
    }
    const std::string server_dir = (program_dir + "/server").toStdString();
    // With a simulator in place, a missing server cannot be what prevents the start.
    ASSERT_TRUE(orvane::test::install_simulator(server_dir));
    const int port = orvane::test::free_port();
    root.write(
        "Orvane/server_config.json",
        Json{{"language", "zh-CN"},
             {"install_path", program_dir.toStdString()},
             {"first_run_completed", true},
             {"auto_start_server", true},
             {"game_port", port},
             {"monitored_servers", Json::array({{{"host", "127.0.0.1"}, {"port", port}, {"token", ""}}})}}
            .dump(4));
    QProcess* manager = start();  // the start at 3 s is refused in a box
    // The limit of 20 s leaves ample room beyond the 3 s delay, and the dialogs read so far are
    // printed on a timeout.
    EXPECT_TRUE(wait_until(
        [&] { return dialogs().find("以 root 身份运行时不启动服务器") != std::string::npos; }, 20000))
        << dialogs();
    // rfind with position 0 matches at the beginning alone, so the refusal must be the first box
    // recorded, not just one among several.
    EXPECT_EQ(dialogs().rfind("[\"error\",\"错误\",\"🚫 以 root 身份运行时不启动服务器", 0), 0u) << dialogs();
    EXPECT_TRUE(orvane::test::processes_under(server_dir).empty());
    ::kill(pid_t(manager->processId()), SIGTERM);
    ASSERT_TRUE(manager->waitForFinished(20000));
    // Matters when the check above failed: that one does not end the test, and a server started by
    // mistake would otherwise stay behind.
    orvane::test::kill_processes_under(server_dir);
}
