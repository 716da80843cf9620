// Backups to remote locations, through the backup service, against the real servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <cstdlib>

#include "core/backup_manager.h"
#include "core/remote_backup.h"
#include "integration/remote_fixture.h"
#include "support/event_recorder.h"
#include "support/manual_clock.h"
#include "support/wait.h"

namespace orvane {
namespace {

using test::Kind;
using ::testing::HasSubstr;
using ::testing::Not;

// The date and the seconds are fixed, so a test can predict a backup's name: at(10, 0) gives
// satisfactory_backup_20250314_100005.
QDateTime at(int hour, int minute) {
    return QDateTime(QDate(2025, 3, 14), QTime(hour, minute, 5));
}

// Names in a folder on this disk, sorted, hidden ones too.
std::vector<std::string> entries_of(const std::string& folder) {
    // Hidden entries matter here because an unfinished upload sits in a folder whose name starts
    // with a dot; without them a leftover would go unnoticed.
    std::vector<std::string> names;
    for (const QString& name :
         QDir(QString::fromStdString(folder))
             .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        names.push_back(name.toStdString());
    }
    return names;
}

// Turns a folder into one string with a line "relative path=content" for each file, so that two
// copies in different places compare equal when their files do. Folders leave no line of their
// own, so an empty one has to be checked separately.
std::string tree_of(const std::string& folder) {
    std::vector<std::string> lines;
    QDirIterator it(QString::fromStdString(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QFile file(it.filePath());
        file.open(QIODevice::ReadOnly);
        lines.push_back(QDir(QString::fromStdString(folder)).relativeFilePath(it.filePath()).toStdString() +
                        "=" + file.readAll().toStdString());
    }
    // QDirIterator promises no order, and the two trees compared may come from different disks'
    // listings.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Puts a backup service on top of the server fixture, with a small install and save tree as its
// source. A test sets backup_locations, runs back_up_at, then looks at the server's folder on
// disk, at the recorded events, or at both.
class RemoteBackups : public test::RemoteServerTest {
protected:
    void SetUp() override {
        RemoteServerTest::SetUp();
        // GTEST_SKIP and a failed ASSERT return only from the function they stand in, so after the
        // base SetUp this one has to ask whether to go on.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        config.set("install_path", dir.file("root"));
        config.set("save_game_path", dir.file("saves"));
        config.set("sftp_known_hosts", dir.file("known_hosts"));
        // Two, so that a third backup is the first to push an older one out.
        config.set("backup_retain", 2);
        // The three source files hold 29, 9 and 4 bytes, 42 together, the total that the progress
        // check expects. Changing any of these texts changes that number.
        dir.write("root/server/FactoryGame/Saved/Config/LinuxServer/Game.ini",
                  "[/Script/Engine.GameSession]\n");
        dir.write("saves/server/World 1.sav", "world one");
        dir.write("saves/server/sub/deep.sav", "deep");
        // A folder without files, to show that a backup keeps folders which no file path would
        // create.
        QDir().mkpath(QString::fromStdString(dir.file("saves/empty")));
    }

    // A location of the test's kind at `folder` of its server, with the test's credentials.
    Json location(const std::string& folder, Kind kind, const test::LoopbackServer& on) const {
        Json made = {{"type", test::kind_name(kind)},
                     {"enabled", true},
                     {"address", test::address_of(kind, on, folder)}};
        // SFTP logs in with the server's user key; the other two use a password and need the test
        // certificate as their CA file. The cast holds because a location of kind sftp is made
        // with an SFTP server.
        if (kind == Kind::sftp) {
            made["key_file"] = static_cast<const test::SftpServer&>(on).user_key();
        } else {
            made["password"] = test::password_of(kind);
            made["ca_file"] = test::test_certificate().cert_path;
        }
        return made;
    }
    Json location(const std::string& folder) const { return location(folder, GetParam(), server()); }
    const test::LoopbackServer& server() const { return *server_; }

    // The clock is set first because the backup takes its name from it. Two backups in one test
    // need different times to get different names.
    bool back_up_at(const QDateTime& when) {
        clock.set(when);
        return backup.perform_backup();
    }
    // The recorder keeps every event as text, and log lines start with "log:"; the four characters
    // of that prefix are cut off.
    std::vector<std::string> logs() const {
        std::vector<std::string> lines;
        for (const std::string& event : events.events()) {
            if (event.rfind("log:", 0) == 0) {
                lines.push_back(event.substr(4));
            }
        }
        return lines;
    }

    // Declaration order matters from here on: the recorder is built on the bus, and the service on
    // bus, config and clock, so these have to exist first and be destroyed last. dir belongs to
    // the base class and is therefore ready before all of them.
    ConfigManager config{dir.file("server_config.json")};
    EventBus bus;
    test::EventRecorder events{bus};
    test::ManualClock clock{at(10, 0)};
    BackupService backup{bus, config, clock};
};

// A backup lands complete, a second and a third are pruned down to the two newest, folders of
// other names stay, leftovers of a cut-off upload go, and the remote copy comes back whole.
TEST_P(RemoteBackups, LandsIsPrunedAndComesBackWhole) {
    // The server is shared by the whole test program, so each test works in a folder of its own.
    // The space in the name also puts address quoting to the test.
    const std::string folder = std::string("backups ") + test::kind_name(GetParam());
    QDir().mkpath(QString::fromStdString(served(folder + "/not a backup")));
    QDir().mkpath(
        QString::fromStdString(served(folder + "/.orvane-partial-satisfactory_backup_20250101_000000/x")));
    std::vector<std::string> progress;
    bus.subscribe(EV::BACKUP_PROGRESS, [&](const Payload& p) {
        progress.push_back(std::to_string(p.get<long long>("bytes_done")) + "/" +
                           std::to_string(p.get<long long>("bytes_total")));
    });
    // Gathers one line for each finished remote location. The local location below must add none,
    // as the check for exactly one entry shows.
    std::vector<std::string> done;
    bus.subscribe(EV::REMOTE_BACKUP_DONE, [&](const Payload& p) {
        done.push_back((p.get<bool>("ok") ? "ok " : "failed ") + p.get<std::string>("location"));
    });
    config.set(
        "backup_locations",
        Json::array({{{"type", "local"}, {"path", dir.file("local")}, {"enabled", true}}, location(folder)}));

    ASSERT_TRUE(back_up_at(at(10, 0)));
    const std::string first = "satisfactory_backup_20250314_100005";
    // entries_of lists hidden names too, so this also proves that the partial folder planted above
    // is gone.
    EXPECT_EQ(entries_of(served(folder)), (std::vector<std::string>{"not a backup", first}));
    EXPECT_EQ(tree_of(served(folder + "/" + first)), tree_of(dir.file("local/" + first)));
    EXPECT_THAT(tree_of(served(folder + "/" + first)), HasSubstr("SaveGames/server/World 1.sav=world one\n"));
    // tree_of leaves empty folders out, so this one needs a check of its own.
    EXPECT_TRUE(test::TempDir::exists(served(folder + "/" + first + "/SaveGames/empty")));
    ASSERT_FALSE(progress.empty());
    // The total is known before the first byte is sent: 29 + 9 + 4 = 42.
    EXPECT_EQ(progress.front(), "0/42");
    EXPECT_EQ(progress.back(), "42/42");
    const std::string shown = RemoteFiles::shown_address(address(folder));
    EXPECT_EQ(done, std::vector<std::string>{"ok " + shown});
    EXPECT_THAT(logs(), testing::Contains("✅ 已上传到 " + shown));

    ASSERT_TRUE(back_up_at(at(11, 0)));
    ASSERT_TRUE(back_up_at(at(12, 0)));
    // The 10:00 backup is the one pruned. The foreign folder neither counts towards the two that
    // are kept nor gets removed.
    EXPECT_EQ(entries_of(served(folder)),
              (std::vector<std::string>{"not a backup", "satisfactory_backup_20250314_110005",
                                        "satisfactory_backup_20250314_120005"}));

    // The restore's side: the location lists its backups, newest first, and hands one back.
    const RemoteAccess access = remote_access(*enabled_remote_location(location(folder)), config, {});
    RemoteFiles files(access);
    std::vector<RemoteBackup> listed;
    ASSERT_TRUE(list_remote_backups(files, listed));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "satisfactory_backup_20250314_120005");
    EXPECT_EQ(listed[0].made, QDateTime(QDate(2025, 3, 14), QTime(12, 0, 5)));
    // Takes the older of the two, so that a download which ignored the name and fetched the newest
    // would be caught. Its local twin is still there to compare with, because the local location
    // keeps two backups as well.
    const RemoteResult got = download_backup(files, listed[1].name, dir.file("restored"));
    ASSERT_TRUE(got) << got.error;
    EXPECT_EQ(tree_of(dir.file("restored")), tree_of(dir.file("local/satisfactory_backup_20250314_110005")));

    // Nothing said gave the password away.
    for (const std::string& line : logs()) {
        EXPECT_THAT(line, Not(HasSubstr("s3cret"))) << line;
        EXPECT_THAT(line, Not(HasSubstr("p w!"))) << line;
    }
}

// Without a local location the backup is copied aside for the upload, and only the remote one keeps it.
TEST_P(RemoteBackups, RemoteOnlyBackupsNeedNoLocalLocation) {
    const std::string folder = std::string("only remote ") + test::kind_name(GetParam());
    config.set("backup_locations", Json::array({location(folder)}));
    ASSERT_TRUE(back_up_at(at(10, 0)));
    EXPECT_EQ(entries_of(served(folder)), std::vector<std::string>{"satisfactory_backup_20250314_100005"});
    // The paths here begin with the backup's name, since the tree is read from the folder above
    // it; the check therefore looks for the end of a path and its content.
    EXPECT_THAT(tree_of(served(folder)),
                HasSubstr("Config/LinuxServer/Game.ini=[/Script/Engine.GameSession]\n"));
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteBackups, testing::Values(Kind::sftp, Kind::webdav, Kind::ftp),
                         test::kind_test_name);

// Adds nothing but a suite name, which lets these tests run for a different choice of kinds. SFTP
// is left out because it proves its host by key, not by certificate.
class Certificates : public RemoteBackups {};

// A self-signed server is trusted only through the location's CA file, never by turning checks off.
TEST_P(Certificates, AreVerified) {
    // The password stays in place, so the missing CA file is the one thing that can make this
    // location fail.
    Json unverified = location("unverified");
    unverified.erase("ca_file");
    config.set("backup_locations", Json::array({unverified}));
    // With no local location and the single remote one failing, nothing holds the backup, and the
    // run reports failure. MixedLocations shows the opposite case.
    EXPECT_FALSE(back_up_at(at(10, 0)));
    EXPECT_FALSE(test::TempDir::exists(served("unverified/satisfactory_backup_20250314_100005")));
    // Just the start of the line is compared, up to where the reason begins, as its wording may
    // differ by protocol.
    EXPECT_TRUE(
        events.has_prefix("log:❌ 上传到 " + RemoteFiles::shown_address(address("unverified")) + " 失败: "));
    if (GetParam() == Kind::ftp) {
        // Plain FTP when the location says so: nothing to verify, and nothing encrypted.
        unverified["tls"] = false;
        config.set("backup_locations", Json::array({unverified}));
        // A minute later than the first try, so the name ends in 100105 and cannot be confused
        // with the refused backup.
        EXPECT_TRUE(back_up_at(at(10, 1)));
        EXPECT_TRUE(test::TempDir::exists(served("unverified/satisfactory_backup_20250314_100105")));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Certificates, testing::Values(Kind::webdav, Kind::ftp),
                         test::kind_test_name);

class SftpAgent : public RemoteBackups {};

// With neither a key file nor a password, the keys of the user's SSH agent log in.
TEST_P(SftpAgent, LogsInWithTheAgentsKeys) {
    const std::string socket = dir.file("agent.sock");
    // With -D the agent stays in the foreground, so the process started here is the agent itself
    // and not a parent that exits at once.
    test::ChildProcess agent({"/usr/bin/ssh-agent", "-D", "-a", socket});
    // The socket appears some time after the process starts, and ssh-add would fail before that.
    ASSERT_TRUE(test::wait_until([&] { return test::TempDir::exists(socket); }, 10000));
    // Starts at a value other than 0, so that a run which sets no exit code does not pass for a
    // success.
    int added = -1;
    // The variable is set inside the shell, so it reaches ssh-add alone and leaves this process's
    // environment untouched.
    const std::string said = test::run_quietly(
        "/bin/sh",
        {"-c", QString::fromStdString("SSH_AUTH_SOCK='" + socket + "' exec ssh-add '" +
                                      static_cast<const test::SftpServer&>(server()).user_key() + "'")},
        &added);
    ASSERT_EQ(added, 0) << said;
    // The environment belongs to the whole test program, so the old value is kept and put back for
    // the tests that follow.
    const QByteArray before = qgetenv("SSH_AUTH_SOCK");
    qputenv("SSH_AUTH_SOCK", QByteArray::fromStdString(socket));
    Json by_agent = location("by agent");
    by_agent.erase("key_file");
    config.set("backup_locations", Json::array({by_agent}));
    // Held in a variable, not asserted at once, so that the environment is restored before a
    // failure is reported.
    const bool landed = back_up_at(at(10, 0));
    // qgetenv gives a null array for a variable that was not set, which tells "remove it again"
    // from "put the old value back".
    before.isNull() ? qunsetenv("SSH_AUTH_SOCK") : qputenv("SSH_AUTH_SOCK", before);
    EXPECT_TRUE(landed) << testing::PrintToString(logs());
    EXPECT_TRUE(test::TempDir::exists(served("by agent/satisfactory_backup_20250314_100005")));
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpAgent, testing::Values(Kind::sftp), test::kind_test_name);

// Runs once, under the sftp parameter, although its test uses an FTP server as well.
class MixedLocations : public RemoteBackups {};

// A location that cannot be reached, one whose key changed and one that works: the local backup and
// the working location get it, the others say why, and the run counts as done.
TEST_P(MixedLocations, OneFailingLocationStopsNothing) {
    // The base SetUp has checked just the parameter's own kind, so both programs are checked here
    // before the FTP server is first asked for.
    for (const Kind kind : {Kind::sftp, Kind::ftp}) {
        if (!test::missing_program(kind).empty()) {
            GTEST_SKIP() << test::missing_program(kind);
        }
    }
    const test::LoopbackServer& sftp = test::shared_server(Kind::sftp);
    const test::LoopbackServer& ftp = test::shared_server(Kind::ftp);
    ASSERT_TRUE(sftp.started() && ftp.started());
    // known_hosts writes a host on a port other than 22 as [host]:port. The same text is expected
    // in the error message below.
    const std::string name = "[127.0.0.1]:" + std::to_string(sftp.port());
    // Puts a key the server does not have on record before the first connection, so the server
    // looks like one whose key has changed.
    dir.write("known_hosts",
              name + " " + static_cast<const test::SftpServer&>(sftp).other_host_key_line() + "\n");
    Json nobody = location("x", Kind::ftp, ftp);
    // A port that was free a moment ago, so nothing is expected to answer there.
    nobody["address"] = "ftp://backup@127.0.0.1:" + std::to_string(test::free_port()) + "/x";
    // Both failing locations stand ahead of the working ones, so a run that stopped at the first
    // failure would leave those empty. The last entry is disabled and names a host that cannot
    // resolve.
    config.set(
        "backup_locations",
        Json::array({nobody,
                     location("changed key", Kind::sftp, sftp),
                     location("works", Kind::ftp, ftp),
                     {{"type", "local"}, {"path", dir.file("local")}, {"enabled", true}},
                     {{"type", "webdav"}, {"enabled", false}, {"address", "https://nowhere.invalid/"}}}));

    ASSERT_TRUE(back_up_at(at(10, 0)));
    EXPECT_EQ(entries_of(dir.file("local")), std::vector<std::string>{"satisfactory_backup_20250314_100005"});
    EXPECT_EQ(entries_of(ftp.served() + "/works"),
              std::vector<std::string>{"satisfactory_backup_20250314_100005"});
    // The refusal comes before anything is written: not even the location's folder exists on the
    // server.
    EXPECT_FALSE(test::TempDir::exists(sftp.served() + "/changed key"));
    EXPECT_TRUE(
        events.has_prefix("log:❌ 上传到 " + RemoteFiles::shown_address(nobody["address"]) + " 失败: "));
    EXPECT_TRUE(events.has_prefix(
        "log:❌ 上传到 " + RemoteFiles::shown_address(location("changed key", Kind::sftp, sftp)["address"]) +
        " 失败: " + name + " 的主机密钥与记录不符，已拒绝连接"));
    // The run still ends with the success line, because at least one location took the backup.
    EXPECT_TRUE(events.has("log:✅ 备份完成")) << testing::PrintToString(logs());
}

INSTANTIATE_TEST_SUITE_P(Servers, MixedLocations, testing::Values(Kind::sftp), test::kind_test_name);

class DyingServer : public RemoteBackups {};

// The server goes away after the first file: what it holds must not look like a backup.
TEST_P(DyingServer, LeavesNoCompleteLookingBackup) {
    // A server of its own, since killing the shared one would break the tests that run after this.
    std::unique_ptr<test::LoopbackServer> own = test::start_server(GetParam());
    ASSERT_TRUE(own->started()) << own->problem();
    // Six files of 64 KiB join the three small ones from SetUp, nine in all, so most of the upload
    // is still ahead when the server dies.
    for (int n = 0; n < 6; ++n) {
        dir.write("saves/server/part " + std::to_string(n) + ".sav", std::string(64 * 1024, char('a' + n)));
    }
    bool killed = false;
    bus.subscribe(EV::BACKUP_PROGRESS, [&](const Payload& p) {
        // The flag makes the kill happen once, as further progress events may follow. Waiting for
        // two finished files ensures that the server already holds part of the backup.
        if (!killed && p.get<int>("files_done") >= 2) {
            killed = true;
            own->kill_now();
        }
    });
    config.set("backup_locations",
               Json::array({{{"type", "local"}, {"path", dir.file("local")}, {"enabled", true}},
                            location("dies", GetParam(), *own)}));

    EXPECT_TRUE(back_up_at(at(10, 0)));  // the local backup is there all the same
    // Without the kill, the checks below would say nothing about an upload that is cut off.
    ASSERT_TRUE(killed);
    // Reads the folder straight from disk, which works with the server gone. A leftover under
    // another name is allowed; a name starting with satisfactory_backup_ is not, since a listing
    // could take it for a finished backup.
    for (const std::string& name : entries_of(own->served() + "/dies")) {
        EXPECT_NE(name.rfind("satisfactory_backup_", 0), 0u) << name;
    }
    EXPECT_TRUE(events.has_prefix("log:❌ 上传到 "));
    EXPECT_EQ(entries_of(dir.file("local")), std::vector<std::string>{"satisfactory_backup_20250314_100005"});
}

INSTANTIATE_TEST_SUITE_P(Servers, DyingServer, testing::Values(Kind::sftp, Kind::webdav, Kind::ftp),
                         test::kind_test_name);

}  // namespace
}  // namespace orvane
