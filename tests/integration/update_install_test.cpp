// Self-update end to end on this system: a packaged copy of a small program finds a newer signed
// version on a loopback update server, downloads it, and its restart script puts it in place and
// starts it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <map>

#include "config/config_manager.h"
#include "core/update_scripts.h"
#include "support/archive_writer.h"
#include "support/file_tree.h"
#include "support/minisign_tool.h"
#include "support/release_tool.h"
#include "support/temp_dir.h"
#include "support/update_server.h"
#include "support/wait.h"

using namespace orvane;
using namespace orvane::test;
using testing::HasSubstr;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool alive(long long pid) {
    return ::kill(pid_t(pid), 0) == 0;
}

// The program installed as a user has it: the program, `_internal`, and the user's own files.
class SelfUpdate : public testing::Test {
protected:
    TempDir dir;
    std::string root = dir.canonical_path();
    std::string program_dir = root + "/Orvane";
    std::string logs = root + "/logs";
    UpdateServer server{HttpsTestServer::Scheme::http};  // the plain-HTTP fallback is where replays come from
    std::vector<long long> started_pids;

    void SetUp() override {
        QDir().mkpath(QString::fromStdString(logs));
        QDir().mkpath(QString::fromStdString(program_dir + "/_internal"));
        ASSERT_TRUE(QFile::copy(ORVANE_PROBE_OLD, QString::fromStdString(program_dir + "/orvane")));
        {
            // Written in the store's own format, so that the program's start rewrites it unchanged.
            ConfigManager settings(program_dir + "/server_config.json");
            settings.set("update_fallback_url", server.base_url(), true);
            settings.set("max_players", 12, true);
        }
        dir.write("Orvane/update_history.txt", "=== v2.3.0 @ 2025-01-01 10:00:00 ===\nbefore\n\n");
        dir.write("Orvane/manager_logs/operation_20250101.log", "[10:00:00] a line\n");
        server.put_json("/test/version.json", R"({"version": "v2.4.0"})");
        server.put_json("/test/changelog.json", R"({"v2.4.0": "the probe's new version"})");
    }
    void TearDown() override {
        QFile(QString::fromStdString(logs + "/stop")).open(QIODevice::WriteOnly);
        for (const long long pid : runs_pids()) {
            if (wait_until([&] { return !alive(pid); }, 5000)) {
                continue;
            }
            ::kill(pid_t(pid), SIGKILL);  // a probe this test started, by its id
        }
    }

    std::string new_package() {
        ArchiveWriter writer(ArchiveFormat::zip);
        writer.folder("Orvane/")
            .file("Orvane/orvane", TempDir::read_file(ORVANE_PROBE_NEW), 0755)
            .file("Orvane/_internal/marker.txt", "from v2.4.0");
        const std::string zip = root + "/Orvane.zip";
        writer.save(zip);
        return zip;
    }
    void publish(const std::string& zip, const std::string& comment) {
        server.put("/test/Orvane.zip", {.body = TempDir::read_file(zip)});
        server.put("/test/Orvane.zip.minisig", {.body = minisign_sign(test_signing_key(), zip, comment)});
    }

    // Runs the installed program as the old version; returns its exit code, or -1 while it runs on.
    // `ca_file`: the certificate it trusts for an HTTPS update server.
    int run_old_program(const std::string& ca_file = {}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANE_PROBE_LOG_DIR", QString::fromStdString(logs));
        env.insert("ORVANE_PROBE_PUBLIC_KEY", QString::fromStdString(test_signing_key().public_key));
        env.insert("ORVANE_PROBE_CA_FILE", QString::fromStdString(ca_file));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QString::fromStdString(program_dir + "/orvane"));
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitCode();
    }
    std::vector<std::string> runs() const { return lines_of(TempDir::read_file(logs + "/runs.log")); }
    std::vector<long long> runs_pids() const {
        std::vector<long long> pids;
        for (const std::string& line : runs()) {
            pids.push_back(std::stoll(line.substr(line.find(' ') + 1)));
        }
        return pids;
    }
    std::string restart_log() const { return TempDir::read_file(program_dir + "/_restart.log"); }
};

}  // namespace

TEST_F(SelfUpdate, NewerSignedVersionIsInstalledByTheRestartScriptAndRuns) {
    publish(new_package(), "file:Orvane.zip version:v2.4.0");
    QDir(QString::fromStdString(program_dir + "/_internal"))
        .removeRecursively();  // lost in an earlier update
    const auto before = tree_of(program_dir);

    EXPECT_EQ(run_old_program(), 0);  // ended by the update, at once and cleanly
    ASSERT_TRUE(wait_until([&] { return runs().size() == 2; }, 30000))
        << TempDir::read_file(logs + "/probe.log");
    ASSERT_TRUE(wait_until([&] { return restart_log().find("启动流程结束") != std::string::npos; }, 30000))
        << restart_log();

    EXPECT_EQ(runs()[0].substr(0, 7), "v2.3.1 ");
    EXPECT_EQ(runs()[1].substr(0, 7), "v2.4.0 ");
    EXPECT_TRUE(alive(runs_pids()[1]));  // the new version runs on, after the script has ended
    EXPECT_EQ(TempDir::read_file(program_dir + "/orvane"), TempDir::read_file(ORVANE_PROBE_NEW));
    EXPECT_EQ(TempDir::read_file(program_dir + "/_internal/marker.txt"), "from v2.4.0");
    EXPECT_FALSE(TempDir::exists(program_dir + "/update_temp"));
    // The script removes itself right after its last line.
    EXPECT_TRUE(wait_until([&] { return !TempDir::exists(program_dir + "/_restart.sh"); }, 10000));

    const std::string log = restart_log();
    for (const char* step : {"重启流程开始", "旧进程已退出，静置3秒", "文件复制完成", "启动流程结束"}) {
        EXPECT_THAT(log, HasSubstr(step));
    }
    EXPECT_THAT(log, testing::Not(HasSubstr("未存活")));
    EXPECT_THAT(log, testing::Not(HasSubstr("复制失败")));

    // The user's own files: untouched, and the history gained the update's record.
    for (const char* own : {"server_config.json", "manager_logs/operation_20250101.log"}) {
        EXPECT_EQ(TempDir::read_file(program_dir + "/" + own), before.at(own)) << own;
    }
    const std::string history = TempDir::read_file(program_dir + "/update_history.txt");
    EXPECT_EQ(history.substr(0, before.at("update_history.txt").size()), before.at("update_history.txt"));
    EXPECT_THAT(history.substr(before.at("update_history.txt").size()),
                testing::MatchesRegex("=== v2\\.4\\.0 @ [0-9-]+ [0-9:]+ ===\nthe probe's new version\n\n"));
}

TEST_F(SelfUpdate, RefusedPackagesLeaveTheInstalledProgramAsItWas) {
    const std::string zip = new_package();
    const struct {
        const char* name;
        std::function<void()> serve;
    } cases[] = {
        {"tampered",
         [&] {
             publish(zip, "file:Orvane.zip version:v2.4.0");
             server.put("/test/Orvane.zip", {.body = TempDir::read_file(zip) + "x"});
         }},
        {"an older signed release replayed", [&] { publish(zip, "file:Orvane.zip version:v2.3.0"); }},
    };
    for (const auto& c : cases) {
        c.serve();
        QFile::remove(QString::fromStdString(logs + "/probe.log"));
        const auto before = tree_of(program_dir);
        EXPECT_EQ(run_old_program(), 1) << c.name;  // it ran on and ended by itself
        EXPECT_THAT(TempDir::read_file(logs + "/probe.log"), HasSubstr("error:下载失败")) << c.name;
        // Its own start rewrites the settings file in the same form; nothing else is written.
        EXPECT_EQ(tree_of(program_dir), before) << c.name;
    }
    EXPECT_EQ(runs().size(), 2u);  // the old version twice, the new one never
}

// A release as a maintainer makes one: `make package` lays the update package out (`orvane` and
// `_internal/` at the top), tools/release signs it and writes the channel's files into a folder,
// and a static HTTPS server publishes that folder as it is.
class ReleasedUpdate : public SelfUpdate, public testing::WithParamInterface<std::string> {};

TEST_P(ReleasedUpdate, FolderFromTheReleaseToolIsFoundVerifiedAndInstalledOverHttps) {
    const std::string channel = GetParam();
    const std::string prefix = channel == "stable" ? "" : "/" + channel;
    UpdateServer https;
    {
        ConfigManager settings(program_dir + "/server_config.json");
        settings.set("update_base_url", https.base_url(), true);
        settings.set("update_fallback_url", unreachable_base_url(), true);
        settings.set("update_channel", channel, true);
    }
    ArchiveWriter writer(ArchiveFormat::zip);
    writer.file("orvane", TempDir::read_file(ORVANE_PROBE_NEW), 0755)
        .folder("_internal/")
        .file("_internal/marker.txt", "from v2.4.0");
    const std::string package = root + "/orvane-2.4.0-linux-x86_64-update.zip";
    writer.save(package);
    dir.write("site" + prefix + "/changelog.json", R"({"v2.3.1": "the running version"})");
    const ToolRun made = run_release_tool({"--package", QString::fromStdString(package), "--key",
                                           QString::fromStdString(test_signing_key().secret_key_file),
                                           "--channel", QString::fromStdString(channel), "--notes-text",
                                           "新版本 v2.4.0", "--out", QString::fromStdString(root + "/site")});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    https.put_folder(root + "/site");
    const auto before = tree_of(program_dir);

    ASSERT_EQ(run_old_program(test_certificate().cert_path), 0) << TempDir::read_file(logs + "/probe.log");
    ASSERT_TRUE(wait_until([&] { return runs().size() == 2; }, 30000))
        << TempDir::read_file(logs + "/probe.log");
    ASSERT_TRUE(wait_until([&] { return restart_log().find("启动流程结束") != std::string::npos; }, 30000))
        << restart_log();
    EXPECT_EQ(runs()[1].substr(0, 7), "v2.4.0 ");
    EXPECT_EQ(TempDir::read_file(program_dir + "/orvane"), TempDir::read_file(ORVANE_PROBE_NEW));
    EXPECT_EQ(TempDir::read_file(program_dir + "/_internal/marker.txt"), "from v2.4.0");
    for (const char* path : {"/version.json", "/changelog.json", "/Orvane.zip", "/Orvane.zip.minisig"}) {
        EXPECT_GE(https.count(prefix + path), 1) << prefix + path;
    }
    EXPECT_EQ(TempDir::read_file(program_dir + "/server_config.json"), before.at("server_config.json"));
    EXPECT_THAT(TempDir::read_file(program_dir + "/update_history.txt"),
                testing::EndsWith(" ===\n新版本 v2.4.0\n\n"));  // the entry the tool added
}

INSTANTIATE_TEST_SUITE_P(Channels, ReleasedUpdate, testing::Values("stable", "test"));

TEST(RestartScript, StartsAProgramThatDoesNotStayUpThreeTimesAtMost) {
    TempDir dir;
    const std::string root = dir.canonical_path();
    dir.write("app/program", "#!/bin/sh\necho started >> \"$(dirname \"$0\")/starts.txt\"\n");
    ::chmod((root + "/app/program").c_str(), 0755);
    QProcess gone;
    gone.start("true");
    ASSERT_TRUE(gone.waitForFinished());
    const long long old_pid = gone.processId();  // an ended process: nothing to wait for

    RestartScriptInputs in{
        .log = root + "/app/_restart.log",
        .pid = old_pid,
        .exe_path = root + "/app/program",
        .exe_dir = root + "/app",
        .exe_name = "program",
        .source = std::nullopt,
        .temp = root + "/app/update_temp",
        .pauses = {.wait_poll = 0, .settle = 0, .copy_retry = 0, .before_launch = 0, .alive_check = 1}};
    dir.write("app/_restart.sh", posix_script_bytes(posix_restart_script(in)));
    QProcess script;
    script.start("/bin/sh", {QString::fromStdString(root + "/app/_restart.sh")});
    ASSERT_TRUE(script.waitForFinished(30000));
    EXPECT_EQ(dir.read("app/starts.txt"), "started\nstarted\nstarted\n");
    const std::string log = dir.read("app/_restart.log");
    for (const char* start : {"（第 1 次）", "（第 2 次）", "（第 3 次）"}) {
        EXPECT_THAT(log, HasSubstr(start));
    }
    EXPECT_EQ(lines_of(log).size(), 11u) << log;  // three starts, each found dead; no copy
    EXPECT_THAT(log, HasSubstr("未检测到 _internal 目录，已自动创建"));
    EXPECT_THAT(log, testing::Not(HasSubstr("cp -a")));
    EXPECT_TRUE(TempDir::exists(root + "/app/_internal"));
    EXPECT_FALSE(TempDir::exists(root + "/app/_restart.sh"));
}
