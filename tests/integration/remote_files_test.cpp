/*
 * Drives RemoteFiles directly, without the backup service, against real SFTP, WebDAV and FTP
 * servers on this machine. The fixture's access() supplies address and credentials, a test makes
 * its calls, and the results are checked through the client and often on the server's disk as
 * well. The servers outlive a single test, so the tests that name a folder each use their own. In
 * the host key test the known_hosts file is what carries over between connections, so the order of
 * its steps matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "integration/remote_fixture.h"
#include "net/remote_files.h"

namespace orvane {
namespace {

using test::Kind;
using test::RemoteServerTest;
using ::testing::HasSubstr;

// Folders get a trailing slash, so one comparison checks names and types together. The result is
// sorted because servers may list in any order. A failed listing is recorded, but the test goes
// on.
std::vector<std::string> names_in(RemoteFiles& files, const std::string& folder) {
    std::vector<RemoteEntry> entries;
    const RemoteResult listed = files.list(folder, entries);
    EXPECT_TRUE(listed) << listed.error;
    std::vector<std::string> names;
    for (const RemoteEntry& entry : entries) {
        names.push_back(entry.name + (entry.folder ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

class RemoteFilesOnServer : public RemoteServerTest {};

// Every call the backups use, on one connection, with names that need quoting on each protocol.
TEST_P(RemoteFilesOnServer, MakesListsUploadsRenamesDownloadsAndRemoves) {
    dir.write("local/a file.sav", "the world, saved");
    RemoteFiles files(access("files test"));

    ASSERT_TRUE(files.make_folders("in progress/Save Games")) << files.make_folders("x").error;
    EXPECT_TRUE(files.make_folders("in progress/Save Games"));  // there already: fine
    // The callback may come several times, so the highest figure is kept. It has to reach 16, the
    // length of "the world, saved".
    long long reported = 0;
    const RemoteResult sent = files.upload(dir.file("local/a file.sav"), "in progress/Save Games/a file.sav",
                                           [&](long long bytes) { reported = std::max(reported, bytes); });
    ASSERT_TRUE(sent) << sent.error;
    EXPECT_EQ(reported, 16);
    EXPECT_EQ(test::TempDir::read_file(served("files test/in progress/Save Games/a file.sav")),
              "the world, saved");
    // An empty path means the folder in the address, here "files test". The listing goes one level
    // deep, so "Save Games" does not show.
    EXPECT_EQ(names_in(files, ""), std::vector<std::string>{"in progress/"});
    std::vector<RemoteEntry> entries;
    ASSERT_TRUE(files.list("in progress/Save Games", entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].size, 16);
    EXPECT_FALSE(entries[0].folder);

    const RemoteResult renamed = files.rename("in progress", "done", true);
    ASSERT_TRUE(renamed) << renamed.error;
    EXPECT_EQ(names_in(files, ""), std::vector<std::string>{"done/"});
    dir.write("other/x", "x");
    ASSERT_TRUE(files.make_folders("taken"));
    // Both folders exist at this point. The download that follows reads from "done", which also
    // shows that the refused rename left its content alone.
    EXPECT_FALSE(files.rename("taken", "done", true));  // never over what is there

    const RemoteResult got = files.download("done/Save Games/a file.sav", dir.file("local/back.sav"));
    ASSERT_TRUE(got) << got.error;
    EXPECT_EQ(dir.read("local/back.sav"), "the world, saved");
    const RemoteResult missing = files.download("done/none.sav", dir.file("local/none.sav"));
    EXPECT_FALSE(missing);

    ASSERT_TRUE(files.remove_tree("done"));
    ASSERT_TRUE(files.remove_tree("taken"));
    EXPECT_TRUE(names_in(files, "").empty());
    EXPECT_FALSE(test::TempDir::exists(served("files test/done")));
    // not_found sets a folder that does not exist apart from other failures, which would leave it
    // false.
    const RemoteResult nowhere = files.list("nowhere", entries);
    EXPECT_TRUE(nowhere.not_found) << nowhere.error;
}

TEST_P(RemoteFilesOnServer, RefusesNamesThatCouldClimbOutOrSplitACommand) {
    RemoteFiles files(access("names"));
    // Between them the names climb out at the start and in the middle, start at the root, and hold
    // an empty part. The one with CR LF would end an FTP command early and let the rest run as a
    // second command.
    for (const std::string name : {"../up", "a/../b", "line\r\nDELE x", "/abs", "a//b"}) {
        EXPECT_FALSE(files.make_folders(name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteFilesOnServer, testing::Values(Kind::sftp, Kind::webdav, Kind::ftp),
                         test::kind_test_name);

class SftpHostKeys : public RemoteServerTest {};

// Trust on first use, then held to that key; a key that changed is refused before the login.
TEST_P(SftpHostKeys, TrustsOnFirstUseAndRefusesAChangedKey) {
    // The cast holds because this suite is instantiated for SFTP alone.
    const auto& sftp = static_cast<const test::SftpServer&>(server());
    std::vector<std::string> trusted;
    RemoteAccess first = access("");
    first.trusted_new_host = [&](const std::string& name, const SshHostKey& key) {
        trusted.push_back(name + " " + ssh_fingerprint(key));
    };
    std::vector<RemoteEntry> entries;
    // Each listing uses a new RemoteFiles, so what is remembered about the host can come only from
    // the known_hosts file, not from an open connection.
    ASSERT_TRUE(RemoteFiles(first).list("", entries));
    ASSERT_EQ(trusted.size(), 1u);
    const std::string name = "[127.0.0.1]:" + std::to_string(sftp.port());
    EXPECT_THAT(trusted[0], HasSubstr(name + " SHA256:"));
    // The whole file is compared: first use adds exactly one line, under the name with the port.
    EXPECT_EQ(dir.read("known_hosts"), name + " " + sftp.host_key_line() + "\n");

    trusted.clear();
    ASSERT_TRUE(RemoteFiles(first).list("", entries));  // known now: nothing new to trust
    EXPECT_TRUE(trusted.empty());

    // The same name with another key on record: what a changed server looks like from here.
    dir.write("known_hosts", "# kept by hand\n" + name + " " + sftp.other_host_key_line() + "\n");
    const RemoteResult refused = RemoteFiles(first).list("", entries);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.host_key_refused.has_value()) << refused.error;
    EXPECT_EQ(refused.host_key_refused->name, name);
    EXPECT_EQ(refused.host_key_refused->offered.type, "ssh-ed25519");
    // One recorded key: the line kept by hand is a comment and does not count as a key.
    ASSERT_EQ(refused.host_key_refused->recorded.size(), 1u);
    EXPECT_THAT(refused.host_key_refused->recorded[0], HasSubstr("ssh-ed25519 SHA256:"));
    EXPECT_TRUE(trusted.empty());
    // A refusal leaves the file as it was. The offered key is neither added nor put in place of
    // the old one, so the next try is refused as well.
    EXPECT_EQ(dir.read("known_hosts"), "# kept by hand\n" + name + " " + sftp.other_host_key_line() + "\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpHostKeys, testing::Values(Kind::sftp), test::kind_test_name);

}  // namespace
}  // namespace orvane
