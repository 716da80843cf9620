// tools/release: what it publishes is what the program's version check and signature check read,
// and what the program would refuse is never published.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/package_signature.h"
#include "support/archive_writer.h"
#include "support/file_tree.h"
#include "support/minisign_tool.h"
#include "support/release_tool.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;
using testing::HasSubstr;

namespace {

// Holds what the release tests share: a temporary folder, a package builder, a run of the tool and
// a JSON reader. GoogleTest builds a new fixture for every test, so each starts with no site and a
// package count of zero. Members initialise in declaration order, and root and site are derived
// from dir, so dir has to stay declared first.
class ReleaseTool : public testing::Test {
protected:
    TempDir dir;
    std::string root = dir.canonical_path();
    // Nothing in the fixture creates this folder, so a test's first release starts without it.
    std::string site = root + "/site";

    // A package as `make package` names and lays it out, with `extra` members added.
    std::string package(const std::string& version = "2.4.0",
                        const std::function<void(ArchiveWriter&)>& extra = {}) {
        ArchiveWriter writer(ArchiveFormat::zip);
        // The program's literal is split after \x7f because a hex escape takes in every hex digit
        // that follows; in one piece, the E of ELF would be read as part of it. The version is
        // appended so that packages of different versions differ in content too.
        writer
            .file("orvane",
                  "\x7f"
                  "ELF program " +
                      version,
                  0755)
            .folder("_internal/")
            .file("_internal/icon_256.png", "png");
        // An empty std::function tests false, and calling one would throw.
        if (extra) {
            extra(writer);
        }
        // Each in a folder of its own, so that a package made earlier stays as it was.
        const std::string folder = root + "/package-" + std::to_string(++packages_made_);
        QDir().mkpath(QString::fromStdString(folder));
        // The name carries the bare version, while the published files say v2.4.0 for a package
        // named 2.4.0. The refusal test relies on this name too, when it passes a --version that
        // disagrees with it.
        const std::string path = folder + "/orvane-" + version + "-linux-x86_64-update.zip";
        writer.save(path);
        return path;
    }
    ToolRun release(const std::string& package_path, const std::string& channel, QStringList more = {}) {
        QStringList args = {"--package", QString::fromStdString(package_path),
                            "--key",     QString::fromStdString(test_signing_key().secret_key_file),
                            "--channel", QString::fromStdString(channel),
                            "--out",     QString::fromStdString(site)};
        // A caller that brings its own notes, as text or as a file, gets no default ones, so the
        // tool is handed a single source of notes.
        if (!more.contains("--notes-text") && !more.contains("--notes")) {
            args << "--notes-text"
                 << "修复了一些问题";
        }
        return run_release_tool(args + more);
    }
    int packages_made_ = 0;

    // With exceptions off, malformed text parses to a discarded value, which equals no expected
    // object, so a comparison fails instead of throwing. ordered_json keeps members in file order
    // and compares them in that order, so the changelog checks cover the position of an entry as
    // well as its text.
    static nlohmann::ordered_json json_of(const std::string& path) {
        return nlohmann::ordered_json::parse(TempDir::read_file(path), nullptr, false);
    }
};

}  // namespace

TEST_F(ReleaseTool, WritesEachChannelsFilesWhereTheProgramAsksForThemSignedForThatChannel) {
    // Both rounds publish version 2.4.0 into the same site. The second must succeed although
    // stable already offers that version, which shows that the newer-than check looks at one
    // channel at a time.
    for (const auto& [channel, folder] : {std::pair{"stable", ""}, std::pair{"test", "/test"}}) {
        const std::string zip = package();
        const ToolRun run = release(
            zip, channel, {"--public-key", QString::fromStdString(test_signing_key().public_key_file)});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const std::string at = site + folder;
        EXPECT_EQ(json_of(at + "/version.json"), nlohmann::ordered_json({{"version", "v2.4.0"}})) << channel;
        EXPECT_EQ(TempDir::read_file(at + "/Orvane.zip"), TempDir::read_file(zip)) << channel;
        const SignatureCheck check = verify_minisign_file(test_signing_key().public_key, at + "/Orvane.zip",
                                                          TempDir::read_file(at + "/Orvane.zip.minisig"));
        ASSERT_TRUE(check.ok()) << channel;
        // Minisign's signature covers the trusted comment, so this text is bound to the file.
        // Naming the channel in it means that a signature made for test does not read as one for
        // stable.
        EXPECT_EQ(check.trusted_comment, std::string("file:Orvane.zip version:v2.4.0 channel:") + channel);
        EXPECT_EQ(json_of(at + "/changelog.json"), nlohmann::ordered_json({{"v2.4.0", "修复了一些问题"}}));
    }
    // Nothing else lands in the folder: no temporary files, no copies under other names.
    std::vector<std::string> names;
    for (const auto& [name, content] : tree_of(site)) {
        names.push_back(name);
    }
    // ElementsAre checks order as well as names: Orvane sorts ahead of the lower-case names, and
    // the folder test is an entry of its own before its contents.
    EXPECT_THAT(names, testing::ElementsAre("Orvane.zip", "Orvane.zip.minisig", "changelog.json", "test",
                                            "test/Orvane.zip", "test/Orvane.zip.minisig",
                                            "test/changelog.json", "test/version.json", "version.json"));
}

TEST_F(ReleaseTool, AddsThisVersionToTheChangelogAndKeepsEveryOtherEntry) {
    // The earlier changelog mixes a version entry with keys that are not versions, and all three
    // have to survive in their order, with v2.4.0 added after them.
    dir.write("earlier.json", R"({"default": "通用说明", "v2.3.1": "旧版本", "notes": "n"})");
    // Blank lines and spaces surround the text to show that the notes are trimmed at both ends
    // while the line break between the two lines stays.
    dir.write("notes.txt", "\n  第一行\n第二行\n\n");
    ToolRun run = release(package("2.4.0"), "test",
                          {"--changelog", QString::fromStdString(root + "/earlier.json"), "--notes",
                           QString::fromStdString(root + "/notes.txt"), "--manual-below", "2.0.0"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(
        json_of(site + "/test/changelog.json"),
        nlohmann::ordered_json::parse(
            R"({"default": "通用说明", "v2.3.1": "旧版本", "notes": "n", "v2.4.0": "第一行\n第二行"})"));
    // Written as UTF-8, 4-space indented, as the program writes its own JSON.
    EXPECT_THAT(TempDir::read_file(site + "/test/changelog.json"), HasSubstr("\n    \"v2.3.1\": \"旧版本\""));
    // The option was given as 2.0.0 and is published as v2.0.0, the same form as the version
    // beside it.
    EXPECT_EQ(json_of(site + "/test/version.json"),
              nlohmann::ordered_json::parse(R"({"version": "v2.4.0", "manual_below": "v2.0.0"})"));

    // The next release starts from the changelog already in the folder.
    run = release(package("2.4.1"), "test", {"--notes-text", "再修一处"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // Five entries: the three from the earlier file, v2.4.0 from the first release and v2.4.1 from
    // this one, although no --changelog was passed this time.
    EXPECT_EQ(json_of(site + "/test/changelog.json").size(), 5u);
    EXPECT_EQ(json_of(site + "/test/changelog.json")["v2.4.1"], "再修一处");
    // manual_below is gone because this release did not ask for it; it is not carried over from
    // the version.json being replaced.
    EXPECT_EQ(json_of(site + "/test/version.json"), nlohmann::ordered_json({{"version", "v2.4.1"}}));
}

TEST_F(ReleaseTool, RefusesWhatThePublishedChannelOrTheProgramWouldRefuseAndWritesNothing) {
    ASSERT_EQ(release(package("2.4.0"), "stable").exit_code, 0);
    // Taken after the one successful release. Comparing the whole tree with it after each refusal
    // catches a changed file as well as an added or a missing one.
    const auto published = tree_of(site);
    // The cases about a package's contents use 2.5.0, newer than the published 2.4.0, so the
    // version check cannot be what refuses them. The whole array, packages included, is built
    // before the first case runs.
    const struct {
        const char* name;
        std::string package;
        QStringList more;
        const char* says;
    } cases[] = {
        {"a user's settings in the package",
         package("2.5.0", [](ArchiveWriter& w) { w.file("server_config.json", "{}"); }),
         {},
         "belongs to the user"},
        {"a link in the package",
         package("2.5.0", [](ArchiveWriter& w) { w.symlink("_internal/l", "/etc"); }),
         {},
         "is a link"},
        {"a member outside the folder",
         package("2.5.0", [](ArchiveWriter& w) { w.file("../evil", "x"); }),
         {},
         "outside the program folder"},
        {"no program folder",
         [&] {
             // Written by hand because package() puts the program and _internal into whatever it
             // makes. It is saved beside the site folder, not in it, so the tree comparison is not
             // disturbed.
             ArchiveWriter writer(ArchiveFormat::zip);
             writer.file("readme.txt", "hello");
             writer.save(root + "/orvane-2.5.0-other.zip");
             return root + "/orvane-2.5.0-other.zip";
         }(),
         {},
         "does not hold the program folder"},
        {"not newer than the channel's version", package("2.4.0"), {}, "already offers v2.4.0"},
        {"older than the channel's version", package("2.3.9"), {}, "already offers v2.4.0"},
        {"another version than the package's name",
         package("2.5.0"),
         {"--version", "v2.6.0"},
         "not the version 2.5.0"},
        {"empty notes", package("2.5.0"), {"--notes-text", "  \n"}, "notes are empty"},
    };
    for (const auto& c : cases) {
        const ToolRun run = release(c.package, "stable", c.more);
        EXPECT_EQ(run.exit_code, 1) << c.name << "\n" << run.output;
        // The message is checked along with the exit code, since a package refused for some other
        // reason would also exit with 1.
        EXPECT_THAT(run.output, HasSubstr(c.says)) << c.name;
        EXPECT_EQ(tree_of(site), published) << c.name;
    }
    // Published again on purpose.
    const ToolRun forced = release(package("2.4.0"), "stable", {"--force", "--notes-text", "重新发布"});
    EXPECT_EQ(forced.exit_code, 0) << forced.output;
    // The same version was refused above without --force. With it, the new notes replace the entry
    // that the first release wrote under v2.4.0.
    EXPECT_EQ(json_of(site + "/changelog.json")["v2.4.0"], "重新发布");
}
