// From the About page to the new version running: the window of this build (v2.3.1), installed as
// a packaged copy, finds a release that `make package`'s layout and tools/release made, published
// by a static HTTPS server on loopback; the user presses "🔍 检查更新" and "立即更新"; the window
// downloads and verifies the package, ends, and its restart script puts the new version in place
// and starts it. The new version is the update probe built as v2.4.0, which says that it runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "config/config_manager.h"
#include "platform/version.h"
#include "support/archive_writer.h"
#include "support/minisign_tool.h"
#include "support/release_tool.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "support/update_server.h"
#include "support/wait.h"

using namespace orvane;
using namespace orvane::test;
using testing::HasSubstr;

namespace {

class WindowUpdate : public testing::Test {
protected:
    TempDir dir;
    std::string root = dir.canonical_path();
    std::string program_dir = root + "/Orvane";
    std::string logs = root + "/logs";

    void TearDown() override {
        QFile(QString::fromStdString(logs + "/stop")).open(QIODevice::WriteOnly);
        const std::string runs = TempDir::read_file(logs + "/runs.log");
        for (size_t start = 0; start < runs.size();) {
            const size_t end = std::min(runs.find('\n', start), runs.size());
            const std::string line = runs.substr(start, end - start);
            const pid_t pid = pid_t(std::stoll(line.substr(line.find(' ') + 1)));
            if (!wait_until([&] { return ::kill(pid, 0) != 0; }, 5000)) {
                ::kill(pid, SIGKILL);  // the new version this test started, by its id
            }
            start = end + 1;
        }
    }
    std::string report() const { return TempDir::read_file(logs + "/report.txt"); }
    std::string restart_log() const { return TempDir::read_file(program_dir + "/_restart.log"); }
};

TEST_F(WindowUpdate, AboutPageUpdatesThisBuildToAReleasedVersionThatThenRuns) {
#ifndef ORVANE_WINDOW_HARNESS
    GTEST_SKIP() << "built without the window";
#else
    ASSERT_STREQ(APP_VERSION, "v2.3.1") << "the release below must be newer than this build";
    UpdateServer https;
    QDir().mkpath(QString::fromStdString(logs));
    QDir().mkpath(QString::fromStdString(program_dir + "/_internal"));
    ASSERT_TRUE(QFile::copy(ORVANE_WINDOW_HARNESS, QString::fromStdString(program_dir + "/orvane")));
    {
        ConfigManager settings(program_dir + "/server_config.json");
        settings.set("language", "zh-CN");
        settings.set("first_run_completed", true);
        settings.set("install_path", root + "/install");
        settings.set("max_players", 12);
        settings.set("web_password", "the user's own");
        settings.set("update_channel", "stable");
        settings.set("update_base_url", https.base_url());
        settings.set("update_fallback_url", unreachable_base_url());
        settings.save();
    }
    const std::string history_before = "=== v2.3.0 @ 2025-01-01 10:00:00 ===\nbefore\n\n";
    dir.write("Orvane/update_history.txt", history_before);

    // The release: the update package laid out as `make package` lays it out, signed by tools/release.
    ArchiveWriter writer(ArchiveFormat::zip);
    writer.file("orvane", TempDir::read_file(ORVANE_PROBE_NEW), 0755)
        .folder("_internal/")
        .file("_internal/marker.txt", "from v2.4.0");
    const std::string package = root + "/orvane-2.4.0-linux-x86_64-update.zip";
    writer.save(package);
    const ToolRun made = run_release_tool(
        {"--package", QString::fromStdString(package), "--key",
         QString::fromStdString(test_signing_key().secret_key_file), "--channel", "stable", "--notes-text",
         "· 关于页可以检查并安装更新", "--out", QString::fromStdString(root + "/site")});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    https.put_folder(root + "/site");

    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANE_HARNESS_REPORT", QString::fromStdString(logs + "/report.txt"));
    env.insert("ORVANE_HARNESS_RESOURCES", ORVANE_RESOURCE_TREE);
    env.insert("ORVANE_PROBE_LOG_DIR", QString::fromStdString(logs));  // the new version's, too
    env.insert("ORVANE_PROBE_PUBLIC_KEY", QString::fromStdString(test_signing_key().public_key));
    env.insert("ORVANE_PROBE_CA_FILE", QString::fromStdString(test_certificate().cert_path));
    env.insert("ORVANE_HEADLESS_DIALOGS", QString::fromStdString(logs + "/boxes.txt"));
    env.insert("ORVANE_SCREENSHOT_DIR", ORVANE_SCREENSHOT_DIR);
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(root + "/xdg"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::ForwardedChannels);
    window.start(QString::fromStdString(program_dir + "/orvane"));
    ASSERT_TRUE(window.waitForFinished(90000)) << report();
    EXPECT_EQ(window.exitCode(), 0) << report();  // ended by the update, at once and cleanly

    // What the user saw in the window.
    const std::string seen = report();
    for (const char* line :
         {"opened:v2.3.1\n", "pressed:检查更新\n", "dialog:新版本 v2.4.0\n",
          "header:📦 发现新版本 v2.4.0（当前: v2.3.1）\n", "changelog:· 关于页可以检查并安装更新\n",
          "progress:正在更新至 v2.4.0\n", "progress_percent:100%\n",
          "progress_stage:更新包已就绪，即将自动重启完成更新...\n"}) {
        EXPECT_THAT(seen, HasSubstr(line));
    }
    EXPECT_THAT(seen, testing::Not(HasSubstr("更新失败")));
    EXPECT_EQ(TempDir::read_file(logs + "/boxes.txt"), "");  // no error box

    // The restart script put the new version in place and started it; it runs on.
    ASSERT_TRUE(
        wait_until([&] { return TempDir::read_file(logs + "/runs.log").starts_with("v2.4.0 "); }, 30000))
        << restart_log();
    ASSERT_TRUE(wait_until([&] { return restart_log().find("启动流程结束") != std::string::npos; }, 30000))
        << restart_log();
    const std::string runs = TempDir::read_file(logs + "/runs.log");
    EXPECT_TRUE(::kill(pid_t(std::stoll(runs.substr(7))), 0) == 0);
    EXPECT_EQ(TempDir::read_file(program_dir + "/orvane"), TempDir::read_file(ORVANE_PROBE_NEW));
    EXPECT_EQ(TempDir::read_file(program_dir + "/_internal/marker.txt"), "from v2.4.0");
    EXPECT_FALSE(TempDir::exists(program_dir + "/update_temp"));

    // The user's settings are byte for byte what they were when the button was pressed.
    const std::string settings_at_press = TempDir::read_file(logs + "/settings_at_press.json");
    ASSERT_FALSE(settings_at_press.empty());
    EXPECT_EQ(TempDir::read_file(program_dir + "/server_config.json"), settings_at_press);
    EXPECT_EQ(ConfigManager(program_dir + "/server_config.json").get("web_password"), "the user's own");
    EXPECT_THAT(TempDir::read_file(program_dir + "/update_history.txt"),
                testing::MatchesRegex(
                    history_before + "=== v2\\.4\\.0 @ [0-9-]+ [0-9:]+ ===\n· 关于页可以检查并安装更新\n\n"));
#endif
}

}  // namespace
