/*
 * Packs small archives with ArchiveWriter, unpacks them with extract_archive and compares the
 * tree, contents and modes left on disk with what is expected. Each TEST_P body runs once per
 * format, and GetParam() steers both the writer and the archive's file name. The tests cover plain
 * round trips, names and links that point outside the target, modes under a umask, and failures
 * from damaged input, an unwritable name or a full disk. Failure tests look at result.ok and
 * result.error, and one also at result.files_written.
 */
#include "core/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "support/archive_writer.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::ArchiveFormat;
using test::ArchiveWriter;
using test::TempDir;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Everything in `folder`, recursively, as relative paths; folders end in "/", links in "@".
std::vector<std::string> listing(const std::string& folder) {
    // Hidden and System are both asked for so that dot files and dangling links show up too.
    // NoDotAndDotDot is essential: with "." in the list the walk would descend into the same
    // folder forever.
    std::vector<std::string> found;
    const QDir root(q(folder));
    // A std::function, because the lambda calls itself by name, which it could not do if held in a
    // plain auto variable.
    const std::function<void(const QString&)> walk = [&](const QString& path) {
        const QDir dir(path);
        for (const QFileInfo& info :
             dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            std::string name = root.relativeFilePath(info.filePath()).toStdString();
            // The link test comes first because isDir() follows links: a link to a folder would
            // otherwise be listed as a folder and walked, perhaps out of the tree.
            if (info.isSymLink()) {
                found.push_back(name + "@");
            } else if (info.isDir()) {
                found.push_back(name + "/");
                walk(info.filePath());
            } else {
                found.push_back(name);
            }
        }
    };
    walk(q(folder));
    return found;
}

class ArchiveTest : public ::testing::TestWithParam<ArchiveFormat> {
protected:
    // The archive lives apart from the sandbox, so that the sandbox holds only what extraction made.
    std::string archive_path() const {
        return archives.file(GetParam() == ArchiveFormat::zip ? "test.zip" : "test.tar.gz");
    }
    // No test creates this folder beforehand, so each extraction into it also relies on
    // extract_archive making it.
    std::string target() const { return sandbox.file("target"); }

    TempDir archives;
    TempDir sandbox;
};

// The generator names the runs "zip" and "tar_gz" instead of 0 and 1. GoogleTest accepts only
// letters, digits and underscores here, hence no dot in "tar_gz".
INSTANTIATE_TEST_SUITE_P(Formats, ArchiveTest, ::testing::Values(ArchiveFormat::zip, ArchiveFormat::tar_gz),
                         [](const auto& info) {
                             return info.param == ArchiveFormat::zip ? "zip" : "tar_gz";
                         });

// files_written counts files but not folders: seven members go in, two of them folders, and 5 is
// expected. "deep/", "deep/er/" and "Saves/" have no members of their own and must be made from
// the paths of the files in them.
TEST_P(ArchiveTest, RoundTripKeepsContentsFoldersAndTheRunBit) {
    const std::string big(200000, 'z');
    ArchiveWriter(GetParam())
        .folder("bin/")
        .file("bin/FactoryServer.sh", "#!/bin/sh\necho hi\n", 0755)
        .file("readme.txt", "hello\n", 0644)
        .file("deep/er/big.bin", big)
        .file("empty.txt", "")
        .folder("logs/")
        .file("Saves/Büro ファイル.sav", "utf-8")
        .save(archive_path());

    const ExtractResult result = extract_archive(archive_path(), target());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.files_written, 5);
    EXPECT_THAT(listing(target()), UnorderedElementsAre("bin/", "bin/FactoryServer.sh", "readme.txt", "deep/",
                                                        "deep/er/", "deep/er/big.bin", "empty.txt", "logs/",
                                                        "Saves/", "Saves/Büro ファイル.sav"));
    EXPECT_EQ(TempDir::read_file(target() + "/bin/FactoryServer.sh"), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(TempDir::read_file(target() + "/deep/er/big.bin"), big);
    EXPECT_EQ(TempDir::read_file(target() + "/Saves/Büro ファイル.sav"), "utf-8");
    // Both directions are checked, since marking every file executable, or none, would satisfy one
    // of the two lines.
    EXPECT_TRUE(QFileInfo(q(target() + "/bin/FactoryServer.sh")).isExecutable());
    EXPECT_FALSE(QFileInfo(q(target() + "/readme.txt")).isExecutable());
}

// Unwanted parts of a name are dropped, not resolved: "./a/./b/../c" becomes a/b/c, where
// resolving ".." would give a/c. In the same way "C:" and a leading "/" vanish and backslashes act
// as separators. The member ".." has no name left, so it is passed over without failing the run,
// which leaves 6 of the 7 files.
TEST_P(ArchiveTest, HostileNamesLandBeneathTheTarget) {
    ArchiveWriter(GetParam())
        .file("../evil", "1")
        .file("../../up/twice", "2")
        .file("/abs/evil", "3")
        .file("C:/drive/evil", "4")
        .file("..\\back\\slash", "5")
        .file("./a/./b/../c", "6")
        .file("..", "skipped: nothing left of the name")
        .folder("/")
        .folder("./")
        .save(archive_path());

    const ExtractResult result = extract_archive(archive_path(), target());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.files_written, 6);
    // Lists the whole sandbox, not just the target: "../evil" taken literally would land beside
    // "target" and appear here as an extra entry.
    EXPECT_THAT(listing(sandbox.path()),
                UnorderedElementsAre("target/", "target/evil", "target/up/", "target/up/twice", "target/abs/",
                                     "target/abs/evil", "target/drive/", "target/drive/evil", "target/back/",
                                     "target/back/slash", "target/a/", "target/a/b/", "target/a/b/c"));
    EXPECT_EQ(sandbox.read("target/abs/evil"), "3");
    EXPECT_FALSE(TempDir::exists("/abs/evil"));
}

// Each symbolic link is followed by a file whose path runs through it. Had "up" been created as a
// link to "..", up/through_relative would be written into the sandbox itself.
TEST_P(ArchiveTest, LinksAreSkippedAndNothingEscapesThroughThem) {
    const std::string outside = sandbox.file("outside");
    ASSERT_TRUE(QDir().mkpath(q(outside)));
    ArchiveWriter writer(GetParam());
    writer.file("readme.txt", "hello")
        .symlink("up", "..")
        .symlink("abs", outside)
        .file("up/through_relative", "x")
        .file("abs/through_absolute", "x");
    // Tar has a member type for hard links and zip does not. One link names a member of the
    // archive and the other a system file; the listing below expects neither.
    if (GetParam() == ArchiveFormat::tar_gz) {
        writer.hardlink("copy", "readme.txt").hardlink("stolen", "/etc/hostname");
    }
    writer.save(archive_path());

    const ExtractResult result = extract_archive(archive_path(), target());
    ASSERT_TRUE(result.ok) << result.error;
    // With the links skipped, the later members make plain folders of their own.
    EXPECT_THAT(listing(target()), UnorderedElementsAre("readme.txt", "up/", "up/through_relative", "abs/",
                                                        "abs/through_absolute"));
    EXPECT_THAT(listing(outside), IsEmpty());
    EXPECT_FALSE(TempDir::exists(sandbox.file("through_relative")));
}

TEST_P(ArchiveTest, TargetReachedThroughALinkWorks) {
    // Install folders often sit beneath a linked home or drive folder.
    const std::string real = sandbox.file("real");
    ASSERT_TRUE(QDir().mkpath(q(real)));
    ASSERT_TRUE(QFile::link(q(real), q(sandbox.file("via"))));
    ArchiveWriter(GetParam()).file("sub/file.txt", "through").save(archive_path());

    // "via/new" does not exist yet and has to be created through the link. Links in the target's
    // own path are followed; only those stored in the archive are skipped.
    const ExtractResult result = extract_archive(archive_path(), sandbox.file("via/new"));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(TempDir::read_file(real + "/new/sub/file.txt"), "through");
}

TEST_P(ArchiveTest, MemberThatCannotBeWrittenFails) {
    // No file system takes a 300-byte name, whoever runs the test.
    ArchiveWriter(GetParam())
        .file("fine.txt", "ok")
        .file(std::string(300, 'n'), "too long")
        .save(archive_path());

    // fine.txt comes first in the archive, so it is already written when the second member fails,
    // and files_written reports 1 even though the result is a failure.
    const ExtractResult result = extract_archive(archive_path(), target());
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, ::testing::HasSubstr(std::string(300, 'n')));
    EXPECT_EQ(result.files_written, 1);
}

TEST_P(ArchiveTest, DamagedArchivesFailWithTheLibrarysText) {
    ArchiveWriter writer(GetParam());
    for (int i = 0; i < 20; ++i) {
        // Incompressible-ish content, so that a cut through the archive cuts through data.
        std::string content;
        // The % binds before the +, so file 0 starts with "0", "7919", "15838" and file 1 with
        // "1", "7920", "15839"; no two members are alike.
        for (int j = 0; j < 5000; ++j) {
            content += std::to_string(j * 7919 % 104729 + i);
        }
        writer.file("file" + std::to_string(i) + ".txt", content);
    }
    writer.save(archive_path());
    const std::string whole = TempDir::read_file(archive_path());
    archives.write("truncated", whole.substr(0, whole.size() / 2));
    archives.write("garbage", "this is not an archive at all, just some text that goes on for a while");

    // Each case has a target of its own, so nothing left by one can affect the next. Only the
    // presence of an error text is checked, as its wording is the library's.
    for (const char* name : {"truncated", "garbage", "missing"}) {
        SCOPED_TRACE(name);
        const ExtractResult result = extract_archive(archives.file(name), sandbox.file(name));
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
    }
}

}  // namespace
}  // namespace orvane

#include <sys/stat.h>

#include "support/small_disk.h"

namespace orvane {
namespace {

TEST_P(ArchiveTest, AWriteThatFailsOnAFullDiskFailsTheExtraction) {
    test::SmallDisk disk;
    std::string content;
    // Yields "0;", "7919;", "5831;" and so on until 300000 bytes are reached. That takes about
    // 61000 rounds, so i * 7919 stays below 500 million and fits an int.
    for (int i = 0; content.size() < 300000; ++i) {
        content += std::to_string(i * 7919 % 10007) + ";";
    }
    ArchiveWriter(GetParam())
        .file("small.txt", "fits")
        .file("FactoryServer.pak", content)
        .save(archive_path());
    // Called after save(), but the archive lies in another folder, so only the extraction has to
    // fit: small.txt does, while the 300000 bytes of FactoryServer.pak exceed the 100000 left.
    disk.leave_room(100000);
    const ExtractResult result = extract_archive(archive_path(), disk.file("out"));
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, ::testing::HasSubstr("FactoryServer.pak"));
}

TEST_P(ArchiveTest, ModesFollowTheUsersUmaskAndNothingIsWorldWritable) {
    // The umask belongs to the whole process. It is fixed here so the expected modes don't depend
    // on who runs the test, and put back right after extraction, before an ASSERT can leave the
    // test early.
    const mode_t saved = ::umask(022);
    ArchiveWriter(GetParam())
        .folder("open/", 0777)
        .file("open/run.sh", "#!/bin/sh\n", 0777)
        .file("open/data.txt", "x", 0666)
        .save(archive_path());
    const ExtractResult result = extract_archive(archive_path(), target());
    ::umask(saved);
    ASSERT_TRUE(result.ok) << result.error;
    const auto mode = [&](const char* name) {
        // Zeroed first, so that a failed stat gives mode 0 and the comparisons fail instead of
        // reading stray memory.
        struct stat info {};
        ::stat((target() + "/" + name).c_str(), &info);
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so an
        // unexpected one of these fails the test too.
        return info.st_mode & 07777;
    };
    // Stored mode minus umask: 0777 & ~022 is 0755, and 0666 & ~022 is 0644.
    EXPECT_EQ(mode("open"), 0755u);
    EXPECT_EQ(mode("open/run.sh"), 0755u);
    EXPECT_EQ(mode("open/data.txt"), 0644u);
}

}  // namespace
}  // namespace orvane
