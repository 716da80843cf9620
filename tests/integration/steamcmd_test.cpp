// SteamCMD work against stand-ins: a recording script, a loopback archive server, and the fake
// SteamCMD that installs the server simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <future>

#include "core/server_manager.h"
#include "support/archive_writer.h"
#include "support/event_recorder.h"
#include "support/https_test_server.h"
#include "support/service_fixture.h"
#include "support/simulated_server.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// Defaults to failure, so an outcome that was never filled in cannot pass for a success.
struct Outcome {
    bool success = false;
    std::string message;
};

// Collects the one completion a SteamCMD operation promises.
class CompletionProbe {
public:
    // The callback holds a pointer to this probe, so the probe has to outlive the operation. It
    // may be called on another thread than the test's, hence the lock.
    ServerManager::Completion callback() {
        return [this](bool success, const std::string& message) {
            std::lock_guard lock(mutex_);
            outcomes_.push_back({success, message});
        };
    }
    // Returns the first outcome and leaves later ones to count(), so a test can tell a repeated
    // completion from a single one. On a timeout it gives a failure with a marker text instead of
    // blocking for good.
    Outcome wait(int timeout_ms = 20000) const {
        // The lock is taken after this poll, because count() takes the same non-recursive mutex
        // itself.
        wait_until([&] { return count() > 0; }, timeout_ms);
        std::lock_guard lock(mutex_);
        return outcomes_.empty() ? Outcome{false, "<no completion>"} : outcomes_.front();
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return int(outcomes_.size());
    }

private:
    // Mutable so that the const methods wait() and count() can lock it.
    mutable std::mutex mutex_;
    std::vector<Outcome> outcomes_;
};

class SteamCmd : public ServiceFixture {
protected:
    HttpsTestServer web;
    std::unique_ptr<ServerManager> manager;
    CompletionProbe probe;

    void SetUp() override {
        // The address is taken before the server starts, which lets each test register its handler
        // first and call start() afterwards. The certificate path makes the manager accept the
        // test server's certificate.
        manager = std::make_unique<ServerManager>(
            bus, config, system_clock(),
            ServerManagerOptions{{web.url("/client/installer/"), test_certificate().cert_path}});
    }
    void TearDown() override {
        // The manager goes first; the sweep after it then also catches processes that survived the
        // manager's own end.
        manager.reset();
        kill_processes_under(root);
    }
    // A steamcmd.sh that prints each argument on a line of its own and exits with `code`.
    void recording_steamcmd(int code) const {
        // One line per argument keeps an argument with a space whole: "s3cret pass" comes out as
        // "arg:s3cret pass". The manager logs each line, which is how the arguments get back to
        // the test.
        dir.write("steamcmd/steamcmd.sh", "#!/bin/sh\nfor a in \"$@\"; do echo \"arg:$a\"; done\nexit " +
                                              std::to_string(code) + "\n");
        // The script is run as a program, so the owner needs the execute bit.
        QFile::setPermissions(QString::fromStdString(root + "/steamcmd/steamcmd.sh"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The prefix "log:arg:" is 8 characters long, so "log:arg:+quit" yields "+quit". It reads the
    // whole event list, so a test with several runs has to clear the events between them.
    std::vector<std::string> recorded_args() const {
        std::vector<std::string> args;
        for (const std::string& event : events.events()) {
            if (event.rfind("log:arg:", 0) == 0) {
                args.push_back(event.substr(8));
            }
        }
        return args;
    }
    // The handler keeps its own copy of the bytes, because it answers requests after this function
    // has returned. With a length the client can work out percentages; the chunked form sends no
    // Content-Length.
    void serve_archive(const std::string& bytes, bool with_length) {
        web.server().Get("/client/installer/steamcmd_linux.tar.gz",
                         [bytes, with_length](const httplib::Request&, httplib::Response& response) {
                             if (with_length) {
                                 response.set_content(bytes, "application/gzip");
                                 return;
                             }
                             response.set_chunked_content_provider(
                                 "application/gzip", [bytes](size_t, httplib::DataSink& sink) {
                                     // Cuts the data into pieces of 5000 bytes with a shorter last
                                     // one: 12000 bytes go out as 5000, 5000 and 2000.
                                     for (size_t at = 0; at < bytes.size(); at += 5000) {
                                         sink.write(bytes.data() + at,
                                                    std::min<size_t>(5000, bytes.size() - at));
                                     }
                                     sink.done();
                                     return true;
                                 });
                         });
        web.start();
    }
    // The file is made directly under root, outside the steamcmd folder, so it does not mix with
    // what a download leaves there.
    std::string archive_with(const std::function<void(ArchiveWriter&)>& fill) const {
        ArchiveWriter writer(ArchiveFormat::tar_gz);
        fill(writer);
        const std::string path = root + "/made.tar.gz";
        writer.save(path);
        return TempDir::read_file(path);
    }
    // The colon and the space matter: the opening line that names the target folder also starts
    // with 下载 but has no colon there, and so is not counted.
    int progress_lines() const {
        int lines = 0;
        for (const std::string& event : events.events()) {
            lines += event.rfind("log:下载: ", 0) == 0 ? 1 : 0;
        }
        return lines;
    }
};

}  // namespace

TEST_F(SteamCmd, InstallPassesTheBranchAndReportsTheExitCode) {
    const std::string server_dir = root + "/server";
    struct Case {
        std::string branch;
        int code;
        bool success;
        std::string message;
    };
    // The second case has the script exit with 8, so the code in the message must come from the
    // process itself.
    for (const Case& c :
         {Case{"public", 0, true, "安装/更新完成！"}, Case{"experimental", 8, false, "退出码: 8"}}) {
        // Drops the previous round's lines, which recorded_args() and the check of the first event
        // would otherwise pick up.
        events.clear();
        recording_steamcmd(c.code);
        CompletionProbe done;
        ASSERT_EQ(manager->install_or_update(root, c.branch, done.callback()), ToolRun::started);
        const Outcome outcome = done.wait();
        EXPECT_EQ(outcome.success, c.success);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(done.count(), 1);
        // The branch line has to be logged before any output of SteamCMD.
        EXPECT_EQ(events.events().front(), "log:分支: " + c.branch + " | 目录: " + server_dir);
        EXPECT_EQ(recorded_args(),
                  (std::vector<std::string>{"+login", "anonymous", "+force_install_dir", server_dir,
                                            "+app_update", "1690800", "-beta", c.branch, "+quit"}));
        // The recording script creates nothing, so the manager must have made the folder.
        EXPECT_TRUE(QFileInfo(QString::fromStdString(server_dir)).isDir());
    }
}

// Switching the installed server to another branch validates its files; the password of a
// private branch goes to SteamCMD and into no log line of ours.
TEST_F(SteamCmd, ABranchSwitchValidatesAndThePasswordReachesOnlySteamCmd) {
    const std::string server_dir = root + "/server";
    // Records "public" as the installed branch. The recording script changes no files, so it is
    // still the installed branch when the second case asks for "experimental".
    ASSERT_TRUE(install_simulator(server_dir, "public"));
    struct Case {
        std::string branch;
        std::string password;
        // The arguments expected after the app id. Staying on the same branch brings no validate;
        // changing it does, placed after the password and before +quit.
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {"public", "", {"-beta", "public", "+quit"}},
        {"experimental",
         "s3cret pass",
         {"-beta", "experimental", "-betapassword", "s3cret pass", "validate", "+quit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.branch);
        events.clear();
        recording_steamcmd(0);
        CompletionProbe done;
        ASSERT_EQ(manager->install_or_update(root, c.branch, done.callback(), c.password), ToolRun::started);
        EXPECT_TRUE(done.wait().success);
        std::vector<std::string> expected = {"+login",   "anonymous",   "+force_install_dir",
                                             server_dir, "+app_update", "1690800"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(recorded_args(), expected);
        // Both sides are booleans, so the line must appear on the switch and must be absent when
        // the branch stays the same.
        EXPECT_EQ(events.has("log:🔁 分支由 public 切换为 experimental：将校验全部文件（validate）"),
                  c.branch == "experimental");
        for (const std::string& event : events.events()) {
            if (event.rfind("log:arg:", 0) != 0) {  // the recording stand-in's own lines aside
                EXPECT_EQ(event.find("s3cret"), std::string::npos) << event;
            }
        }
    }
}

// While SteamCMD changes the server's files, the server is not started from them.
TEST_F(SteamCmd, NoStartWhileAnInstallRuns) {
    ASSERT_TRUE(install_simulator(root + "/server", "public"));
    // The script loops until the file "go" appears, so the test decides how long the install lasts
    // and needs no guess about timing.
    dir.write("steamcmd/steamcmd.sh", "#!/bin/sh\nwhile [ ! -e \"" + root + "/go\" ]; do sleep 0.02; done\n");
    QFile::setPermissions(QString::fromStdString(root + "/steamcmd/steamcmd.sh"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(manager->install_or_update(root, "public", probe.callback()), ToolRun::started);
    EXPECT_TRUE(manager->installing());
    // A server is installed and the ports are free, so the running install is what the refusal
    // must name.
    EXPECT_EQ(manager->start(root, free_port(), free_port(), 4, ""),
              ServerManager::Result(false, ServerManager::INSTALL_RUNNING));
    // Lets the script leave its loop and exit with 0.
    dir.write("go", "");
    EXPECT_TRUE(probe.wait().success);
    // The flag has to be down by the time the completion is delivered, so that a caller can start
    // the server from there.
    EXPECT_FALSE(manager->installing());
    // Waits for the script and its last sleep to be gone before the fixture is torn down.
    EXPECT_TRUE(events.wait_until([&] { return processes_under(root + "/steamcmd").empty(); }));
}

TEST_F(SteamCmd, UpdateRunsQuitOnly) {
    recording_steamcmd(0);
    manager->update_steamcmd(root, probe.callback());
    const Outcome outcome = probe.wait();
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.message, "SteamCMD 已更新");
    EXPECT_EQ(events.events().front(), "log:更新 SteamCMD...");
    // No login and no app id: with +quit alone, SteamCMD has just its own update to do.
    EXPECT_EQ(recorded_args(), std::vector<std::string>{"+quit"});
}

TEST_F(SteamCmd, MissingRootOrProgramIsReportedOnce) {
    // Without a root there is nothing to launch, so the call itself reports the failure and
    // returns refused.
    EXPECT_EQ(manager->install_or_update("", "public", probe.callback()), ToolRun::refused);
    EXPECT_EQ(probe.count(), 1);  // at once, on this thread
    EXPECT_EQ(probe.wait().message, "请先设置安装根目录");

    // The folder exists but holds no steamcmd.sh. The root check passes, the call returns started,
    // and the failure to launch arrives through the completion.
    QDir().mkpath(QString::fromStdString(root + "/steamcmd"));
    CompletionProbe missing;
    ASSERT_EQ(manager->install_or_update(root, "public", missing.callback()), ToolRun::started);
    const Outcome outcome = missing.wait();
    EXPECT_FALSE(outcome.success);
    EXPECT_THAT(outcome.message, testing::HasSubstr("No such file"));
    EXPECT_EQ(missing.count(), 1);
}

TEST_F(SteamCmd, DownloadExtractsWithAndWithoutContentLength) {
    // Incompressible and over 800 KiB, so that the first 8 KiB piece falls below 1 %.
    std::string noise(1 << 20, '\0');
    // A fixed seed gives the same noise on every run. The loop keeps the top 8 bits of each state,
    // as the low bits of such a generator repeat in short cycles.
    unsigned state = 12345;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    // The noise alone is 1048576 bytes and barely shrinks, so a first piece of 8192 bytes is about
    // 0.78 % of the archive.
    const std::string archive = archive_with([&](ArchiveWriter& w) {
        w.file("steamcmd.sh", "#!/bin/sh\nexit 0\n", 0755).file("linux32/steamcmd", noise, 0755);
    });
    for (const bool with_length : {true, false}) {
        SCOPED_TRACE(with_length);
        // A new folder, server and manager for each round, so nothing extracted in the first can
        // make the second succeed.
        TempDir fresh;
        HttpsTestServer server;
        web.stop();
        events.clear();
        const std::string target = fresh.file("steamcmd");
        ServerManager downloader(
            bus, config, system_clock(),
            ServerManagerOptions{{server.url("/client/installer/"), test_certificate().cert_path}});
        // Captures by reference, which holds because the archive and the loop variable both
        // outlive the server declared in this round.
        server.server().Get("/client/installer/steamcmd_linux.tar.gz",
                            [&](const httplib::Request&, httplib::Response& response) {
                                if (with_length) {
                                    response.set_content(archive, "application/gzip");
                                } else {
                                    response.set_chunked_content_provider(
                                        "application/gzip", [&](size_t, httplib::DataSink& sink) {
                                            // Sends the archive in one write; without a
                                            // Content-Length the client learns the end from
                                            // done().
                                            sink.write(archive.data(), archive.size());
                                            sink.done();
                                            return true;
                                        });
                                }
                            });
        server.start();
        CompletionProbe done;
        downloader.download_steamcmd(target, done.callback());
        const Outcome outcome = done.wait();
        EXPECT_TRUE(outcome.success) << outcome.message;
        EXPECT_EQ(outcome.message, "SteamCMD 就绪");
        EXPECT_EQ(events.events().front(), "log:下载 SteamCMD → " + target);
        EXPECT_TRUE(events.has("log:✅ SteamCMD 安装成功"));
        // The mode 0755 given to the archive member has to survive extraction, or SteamCMD could
        // not be run.
        EXPECT_TRUE(QFileInfo(QString::fromStdString(target + "/steamcmd.sh")).isExecutable());
        // The downloaded archive lies in the target folder while it is unpacked and has to be
        // removed afterwards.
        EXPECT_FALSE(TempDir::exists(target + "/steamcmd_linux.tar.gz"));
        if (with_length) {
            EXPECT_TRUE(events.has("log:下载: 1%"));  // the 0 mark: 0.78 % shown rounded
            EXPECT_TRUE(events.has("log:下载: 100%"));
        } else {
            // Without a total size there is no percentage to work out, so no progress line at all
            // may appear.
            EXPECT_EQ(progress_lines(), 0);
        }
    }
}

TEST_F(SteamCmd, ArchiveWithoutTheProgramFailsAndIsRemoved) {
    // A well-formed archive that unpacks without error; the failure has to come from steamcmd.sh
    // not being in it.
    serve_archive(archive_with([](ArchiveWriter& w) { w.file("readme.txt", "no program here"); }), true);
    manager->download_steamcmd(root + "/steamcmd", probe.callback());
    EXPECT_EQ(probe.wait().message, "解压失败");
    // The archive is cleaned up on the failure path too, so a later attempt does not find the old
    // one.
    EXPECT_FALSE(TempDir::exists(root + "/steamcmd/steamcmd_linux.tar.gz"));
}

TEST_F(SteamCmd, HostileMembersStayInsideTheFolder) {
    // Two members aim outside the target by path and two by link. The ordinary steamcmd.sh comes
    // last, so extraction must carry on past them for the download to succeed.
    serve_archive(archive_with([](ArchiveWriter& w) {
                      w.file("../escaped.txt", "x")
                          .file("/abs-escaped.txt", "x")
                          .symlink("link", "/etc/passwd")
                          .hardlink("hard", "/etc/passwd")
                          .file("steamcmd.sh", "#!/bin/sh\n", 0755);
                  }),
                  true);
    manager->download_steamcmd(root + "/steamcmd", probe.callback());
    EXPECT_TRUE(probe.wait().success);
    // Seen from root/steamcmd, "../escaped.txt" would land here.
    EXPECT_FALSE(TempDir::exists(root + "/escaped.txt"));
    EXPECT_FALSE(TempDir::exists("/abs-escaped.txt"));
    // QFileInfo follows symbolic links and /etc/passwd exists on Linux, so an extracted link would
    // be seen.
    EXPECT_FALSE(QFileInfo(QString::fromStdString(root + "/steamcmd/link")).exists());
    EXPECT_FALSE(QFileInfo(QString::fromStdString(root + "/steamcmd/hard")).exists());
}

TEST_F(SteamCmd, HttpErrorIsAFailureWithItsStatus) {
    web.start();  // nothing registered: 404
    manager->download_steamcmd(root + "/steamcmd", probe.callback());
    const Outcome outcome = probe.wait();
    EXPECT_FALSE(outcome.success);
    // The status goes into the message, and the body of the error page must not be taken for an
    // archive.
    EXPECT_EQ(outcome.message, "HTTP 404");
}

// From nothing to a running server: SteamCMD fetched from loopback, the server installed through
// it, then launched.
TEST_F(SteamCmd, InstallsAndStartsTheServerThroughTheStandIn) {
    // This archive holds a SteamCMD that really installs something, unlike the recording script,
    // so each step below depends on the files of the one before.
    serve_archive(TempDir::read_file(ORVANE_FAKE_STEAMCMD_ARCHIVE), true);
    manager->download_steamcmd(root + "/steamcmd", probe.callback());
    ASSERT_TRUE(probe.wait().success);

    CompletionProbe installed;
    ASSERT_EQ(manager->install_or_update(root, "experimental", installed.callback()), ToolRun::started);
    // Allows 60 s instead of the usual 20 s, since files are actually installed here.
    const Outcome outcome = installed.wait(60000);
    ASSERT_TRUE(outcome.success) << outcome.message;
    EXPECT_TRUE(QFileInfo(QString::fromStdString(root + "/server/FactoryServer.sh")).isExecutable());

    ASSERT_TRUE(manager->start(root, free_port(), free_port(), 4, "").first);
    ASSERT_TRUE(events.wait_for("state:true"));
    // Both the state event and the manager's own view are awaited, because the refusals below rely
    // on the server being seen as running.
    ASSERT_TRUE(events.wait_until([&] { return manager->is_running(); }));

    // SteamCMD never runs beside the server it would change: the caller is told to stop it first.
    for (int run = 0; run < 2; ++run) {
        CompletionProbe refused;
        // Round 0 tries an install and round 1 an update of SteamCMD itself; both must be refused
        // with the same message.
        const ToolRun started = run == 0 ? manager->install_or_update(root, "public", refused.callback())
                                         : manager->update_steamcmd(root, refused.callback());
        EXPECT_EQ(started, ToolRun::server_running);
        ASSERT_EQ(refused.count(), 1);  // at once, on this thread
        EXPECT_EQ(refused.wait().message, ServerManager::STOP_SERVER_FIRST);
    }
    {
        // Built without download options, since a refused call never gets as far as a download. It
        // has no server process of its own, so it must find the running one by other means.
        ServerManager another(bus, config);  // one that did not start it sees it too
        CompletionProbe refused;
        EXPECT_EQ(another.update_steamcmd(root, refused.callback()), ToolRun::server_running);
    }

    manager->stop();
    // Polls until the server's processes are gone rather than expecting that as soon as stop()
    // returns.
    EXPECT_TRUE(events.wait_until([&] { return processes_under(root + "/server").empty(); }));
}

#include "support/small_disk.h"

TEST_F(SteamCmd, AFullDiskLeavesNoHalfOfSteamCmdBehind) {
    // The noise keeps the archive at about 60000 bytes or more, while the 2 MiB of one repeated
    // letter pack down to very little. The download is thus small and its contents are large.
    std::string noise(60000, '\0');
    unsigned state = 777;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    const std::string archive = archive_with([&](ArchiveWriter& w) {
        w.file("steamcmd.sh", "#!/bin/sh\nexit 0\n", 0755)
            .file("linux32/steamcmd", noise, 0755)
            .file("linux32/libsteam.so", std::string(2 * 1024 * 1024, 's'));
    });
    // Guards the sizes used below: an archive near 200000 bytes would no longer fit in the first
    // round, and both rounds would then test the same failure.
    ASSERT_LT(archive.size(), 100000u);
    serve_archive(archive, true);
    // Room for the download, not for what it holds; then not even for the download.
    for (const size_t room : {size_t(200000), size_t(30000)}) {
        SCOPED_TRACE(room);
        SmallDisk disk;
        // The disk is filled before the download begins, so the space runs out at the intended
        // stage.
        disk.leave_room(room);
        ServerManager downloader(
            bus, config, system_clock(),
            ServerManagerOptions{{web.url("/client/installer/"), test_certificate().cert_path}});
        CompletionProbe done;
        downloader.download_steamcmd(disk.file("steamcmd"), done.callback());
        const Outcome outcome = done.wait();
        EXPECT_FALSE(outcome.success);
        // The wording is left open, as the two rounds fail at different stages; it just must not
        // be empty.
        EXPECT_NE(outcome.message, "");
        // The events are not cleared between the rounds, which is fine here because neither round
        // may log this line.
        EXPECT_FALSE(events.has("log:✅ SteamCMD 安装成功"));
        // Hidden entries count too, so neither a partial archive nor a half-extracted file may
        // remain. A folder that is absent altogether also gives an empty list and passes.
        EXPECT_THAT(QDir(QString::fromStdString(disk.file("steamcmd")))
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                    testing::IsEmpty());
    }
}
