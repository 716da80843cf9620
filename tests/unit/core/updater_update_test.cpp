// Downloading, verifying and bringing a package into place, against a loopback update server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <fstream>
#include <map>

#include "support/archive_writer.h"
#include "support/file_tree.h"
#include "support/small_disk.h"
#include "updater_test_support.h"

using namespace orvane;
using namespace orvane::test;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// Adds a program folder to the fixture and the steps most tests share: build a package, publish it
// with a signature, check, update. The folder lies inside the temporary root, so tests can compare
// its whole tree before and after an update.
class Update : public UpdaterFixture {
protected:
    std::string program_dir = root + "/Orvane";

    // The base fixture is complete at this point, so the temporary folder and both servers can
    // already be filled.
    Update() {
        // The program folder as a user has it: the program, their settings and history beside it.
        dir.write("Orvane/orvane", "old program");
        dir.write("Orvane/server_config.json", R"({"max_players": 8})");
        dir.write("Orvane/update_history.txt", "=== v2.3.0 @ 2025-01-01 10:00:00 ===\nbefore\n\n");
        dir.write("Orvane/_restart.log", "last restart");
        ::chmod((program_dir + "/orvane").c_str(), 0755);
        // Just the primary mirror gets the version record and the changelog; tests that need
        // another record overwrite it here.
        primary.put_json("/test/version.json", R"({"version": "v2.4.0"})");
        primary.put_json("/test/changelog.json", R"({"v2.4.0": "what is new"})");
    }

    // A development run that copies packages into the program folder, whose data lives there too.
    UpdaterOptions development_run() {
        // With work_dir equal to the program folder, the download folder and the history land
        // inside it. A comparison of the program tree therefore also notices a leftover
        // update_temp.
        UpdaterOptions with = options();
        with.packaged = false;
        with.work_dir = program_dir;
        with.in_place_root = program_dir;
        with.program_path = program_dir + "/orvane";
        return with;
    }

    std::string package(const ArchiveWriter& writer, const std::string& name = "package.zip") {
        const std::string path = root + "/" + name;
        writer.save(path);
        return path;
    }
    // Puts a package and its signature on a mirror.
    void publish(UpdateServer& server, const std::string& path, const std::string& zip,
                 const std::string& comment = "file:Orvane.zip version:v2.4.0", bool without_length = false,
                 const MinisignKey& key = test_signing_key()) {
        // The bytes are read from disk at this moment, so a later change to the zip file or to the
        // served body does not alter the signature published beside it.
        server.put(path, {.body = TempDir::read_file(zip), .without_length = without_length});
        server.put(path + ".minisig", {.body = minisign_sign(key, zip, comment)});
    }
    // Two files under one top folder. The folder entry itself is not counted, hence the "2:0" in
    // the expected results.
    ArchiveWriter new_version_in_folder() const {
        ArchiveWriter writer(ArchiveFormat::zip);
        writer.folder("Orvane/")
            .file("Orvane/orvane", "new program", 0755)
            .file("Orvane/_internal/res.txt", "res");
        return writer;
    }
    // Checks, then updates to what the check found; returns the update's callbacks.
    std::vector<std::string> check_and_update(const std::string& version = "v2.4.0") {
        // The check the window runs first: it leaves the changelog the history record takes.
        Timeline check;
        // The callbacks point at the local check timeline. That holds because finish() joins the
        // workers before this function returns and the timeline goes away.
        updater->run_check(true, check.check_callbacks());
        EXPECT_TRUE(check.wait_for("btn:normal"));
        // The dialog can arrive after the button is back to normal, so it gets its own wait. When
        // a test asks for a version other than the one offered, such as v2.3.0 against a record of
        // v2.4.0, this condition is false and no wait takes place.
        if (check.has("result:true:" + version)) {
            EXPECT_TRUE(check.wait_for("dialog:" + version));
        }
        updater->start_update(version, timeline.update_callbacks());
        EXPECT_TRUE(timeline.wait_for("btn:normal"));
        // Join first, read second: entries added after "btn:normal" would otherwise be missed.
        finish();
        return timeline.entries();
    }
};

}  // namespace

// The single top folder is stripped, so Orvane/orvane in the zip becomes orvane in the program
// folder and not Orvane/Orvane/orvane. The full sequence is compared, so a changed order of
// callbacks fails here too.
TEST_F(Update, ZipWithOneTopFolderIsCopiedFromInsideIt) {
    publish(primary, "/test/Orvane.zip", package(new_version_in_folder()));
    make("v2.3.1", development_run());
    // Taken before the update starts; the later comparisons of the user's files and the history
    // rest on it.
    const auto before = tree_of(program_dir);
    EXPECT_THAT(check_and_update(), ElementsAre("btn:disabled", "stop_server", "text:正在下载更新包...",
                                                "progress:100", "text:正在解压更新包...",
                                                "text:正在应用更新...", "done:v2.4.0:2:0", "btn:normal"));
    EXPECT_EQ(dir.read("Orvane/orvane"), "new program");
    EXPECT_EQ(dir.read("Orvane/_internal/res.txt"), "res");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(program_dir + "/orvane")).isExecutable());
    // The work folder is the program folder in this run, so a download folder left behind would
    // stay among the user's files.
    EXPECT_FALSE(TempDir::exists(program_dir + "/update_temp"));
    EXPECT_THAT(logs_with("✅ 更新完成"), ElementsAre("✅ 更新完成: 已替换 2 个文件"));
    EXPECT_THAT(logs_with("更新包: "), ElementsAre("更新包: 100%"));
    // The user's own files are as they were; the history gained this update's record.
    for (const char* own : {"server_config.json", "_restart.log"}) {
        EXPECT_EQ(dir.read(std::string("Orvane/") + own), before.at(own)) << own;
    }
    // The record is appended to the old text. Its time is the fixed clock's, and its body is the
    // changelog entry that the preceding check fetched.
    EXPECT_EQ(dir.read("Orvane/update_history.txt"),
              before.at("update_history.txt") + "=== v2.4.0 @ 2025-03-14 12:30:05 ===\nwhat is new\n\n");
}

// With two entries at the top there is no wrapper to strip, so docs/README.txt keeps its folder.
// Stripping docs here would put README.txt beside the program.
TEST_F(Update, ZipWithTwoTopEntriesIsCopiedFromTheTop) {
    ArchiveWriter writer(ArchiveFormat::zip);
    writer.file("orvane", "new program", 0755).file("docs/README.txt", "read me");
    publish(primary, "/test/Orvane.zip", package(writer));
    make("v2.3.1", development_run());
    EXPECT_THAT(check_and_update(), Contains("done:v2.4.0:2:0"));
    EXPECT_EQ(dir.read("Orvane/orvane"), "new program");
    EXPECT_EQ(dir.read("Orvane/docs/README.txt"), "read me");
}

// One file that cannot be replaced does not stop the update: the other is still copied, and the
// result is reported as done with 1 copied and 1 skipped.
TEST_F(Update, FileThatCannotBeReplacedIsSkippedAndCounted) {
    ArchiveWriter writer(ArchiveFormat::zip);
    writer.file("orvane", "new program").file("busy.dll", "new library");
    publish(primary, "/test/Orvane.zip", package(writer));
    // A folder that is not empty stands where the package has a file, which makes the replacement
    // fail whatever rights the test runs with.
    dir.write("Orvane/busy.dll/held", "a folder where the file should go cannot be replaced");
    make("v2.3.1", development_run());
    EXPECT_THAT(check_and_update(), Contains("done:v2.4.0:1:1"));
    EXPECT_THAT(logs_with("跳过"), ElementsAre("⚠️ 跳过被占用文件: busy.dll",
                                               "✅ 更新完成: 已替换 1 个文件, 跳过 1 个"));
    EXPECT_EQ(dir.read("Orvane/orvane"), "new program");
}

// Percentages need a known total. With a Content-Length they rise to 100 without repeats; without
// one neither the callback nor the log shows any, yet the package is still installed.
TEST_F(Update, ProgressFollowsContentLengthAndIsSilentWithout) {
    // Stored data that does not compress, so the download takes many chunks.
    std::string noise(300 * 1024, '\0');
    for (char& c : noise) {
        c = char(QRandomGenerator::global()->bounded(256));
    }
    ArchiveWriter writer(ArchiveFormat::zip);
    writer.file("orvane", noise);
    const std::string zip = package(writer);
    // The second pass updates a folder that already holds the new program. It is still offered
    // v2.4.0 because make() states the local version as v2.3.1 again.
    for (const bool without_length : {false, true}) {
        publish(primary, "/test/Orvane.zip", zip, "file:Orvane.zip version:v2.4.0", without_length);
        make("v2.3.1", development_run());
        // Timeline and events belong to the fixture and outlive each updater, so the first pass's
        // percentages would otherwise count in the second.
        timeline.clear();
        events.clear();
        const auto seen = check_and_update();
        EXPECT_THAT(seen, Contains("done:v2.4.0:1:0")) << without_length;
        std::vector<int> percents;
        for (const std::string& entry : seen) {
            if (entry.rfind("progress:", 0) == 0) {
                percents.push_back(std::stoi(entry.substr(9)));
            }
        }
        if (without_length) {
            EXPECT_TRUE(percents.empty());
            EXPECT_TRUE(logs_with("更新包: ").empty());
            continue;
        }
        ASSERT_GT(percents.size(), 10u);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        // Sorted order alone would allow 40, 40, 41; the search for equal neighbours rules that
        // out, so a percentage is reported once even if several chunks fall within it.
        EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());
        EXPECT_EQ(percents.back(), 100);
        for (const std::string& line : logs_with("更新包: ")) {
            // The number after ": " is parsed up to the percent sign, so "更新包: 70%" gives 70. The
            // log takes steps of ten, while the callback may report the values between.
            EXPECT_EQ(std::stoi(line.substr(line.find(": ") + 2)) % 10, 0) << line;
        }
        EXPECT_EQ(logs_with("更新包: ").back(), "更新包: 100%");
    }
}

// Each case serves a package that must be turned down before extraction, for a stated reason. The
// cases run in order against the same primary server, so what one case serves remains until a
// later one replaces it.
TEST_F(Update, RefusedPackagesLeaveTheProgramAsItWas) {
    const std::string good = package(new_version_in_folder(), "good.zip");
    // The package starts with an ordinary program file, so the entry added by the case is what
    // gets it refused. hostile.zip can be reused because publish() reads its bytes at once.
    const auto hostile = [&](const std::function<void(ArchiveWriter&)>& add) {
        ArchiveWriter writer(ArchiveFormat::zip);
        writer.file("Orvane/orvane", "new program");
        add(writer);
        return package(writer, "hostile.zip");
    };
    const struct {
        const char* name;
        std::function<void()> serve;
        std::string version = "v2.4.0";
        std::string public_key = test_signing_key().public_key;
        const char* why;
    } cases[] = {
        {"tampered package",
         [&] {
             publish(primary, "/test/Orvane.zip", good);
             // Replaces the body and leaves the signature made for the shorter one, so the two no
             // longer belong together.
             primary.put("/test/Orvane.zip", {.body = TempDir::read_file(good) + "appended"});
         },
         "v2.4.0", test_signing_key().public_key, "文件已被改动"},
        {"signed with another key",
         [&] {
             // The signature fits the file and its comment is as expected; the updater, however,
             // is given the public key of test_signing_key().
             publish(primary, "/test/Orvane.zip", good, "file:Orvane.zip version:v2.4.0", false,
                     stranger_signing_key());
         },
         "v2.4.0", test_signing_key().public_key, "不是用本程序信任的密钥签名的"},
        {"an older release replayed for the new version",
         [&] { publish(primary, "/test/Orvane.zip", good, "file:Orvane.zip version:v2.3.0"); }, "v2.4.0",
         test_signing_key().public_key, "与提供的版本 v2.4.0 不符"},
        {"an older release offered as itself",
         [&] { publish(primary, "/test/Orvane.zip", good, "file:Orvane.zip version:v2.3.0"); }, "v2.3.0",
         test_signing_key().public_key, "不比当前版本 v2.3.1 新"},
        {"a signature of another file",
         [&] { publish(primary, "/test/Orvane.zip", good, "file:Other.zip version:v2.4.0"); }, "v2.4.0",
         test_signing_key().public_key, "签名所属的文件不是此更新包: Other.zip"},
        {"a signature for the other channel",
         [&] { publish(primary, "/test/Orvane.zip", good, "file:Orvane.zip version:v2.4.0 channel:stable"); },
         "v2.4.0", test_signing_key().public_key, "签名的更新通道 stable"},
        {"no signature published",
         [&] {
             publish(primary, "/test/Orvane.zip", good);
             // Takes away the signature that publish() has just put there, so the package itself
             // is still available and only the signature request gets 404.
             primary.remove("/test/Orvane.zip.minisig");
         },
         "v2.4.0", test_signing_key().public_key, "无法获取更新包的签名: HTTP 404"},
        {"no key built in", [&] { publish(primary, "/test/Orvane.zip", good); }, "v2.4.0", "",
         "未内置更新公钥"},
        {"an entry climbing out",
         [&] {
             publish(primary, "/test/Orvane.zip",
                     hostile([](ArchiveWriter& w) { w.file("Orvane/../../evil.txt", "x"); }));
         },
         "v2.4.0", test_signing_key().public_key, "指向解压目录之外的路径: Orvane/../../evil.txt"},
        {"an absolute entry",
         [&] {
             publish(primary, "/test/Orvane.zip",
                     hostile([](ArchiveWriter& w) { w.file("/tmp/evil.txt", "x"); }));
         },
         "v2.4.0", test_signing_key().public_key, "指向解压目录之外的路径: /tmp/evil.txt"},
        {"a link",
         [&] {
             publish(primary, "/test/Orvane.zip",
                     hostile([](ArchiveWriter& w) { w.symlink("Orvane/lib", "/etc"); }));
         },
         "v2.4.0", test_signing_key().public_key, "链接或特殊文件: Orvane/lib"},
        {"the user's settings inside",
         [&] {
             publish(primary, "/test/Orvane.zip",
                     hostile([](ArchiveWriter& w) { w.file("Orvane/server_config.json", "{}"); }));
         },
         "v2.4.0", test_signing_key().public_key, "属于用户的文件，已拒绝: server_config.json"},
        {"the user's history at the top of a flat package",
         [&] {
             ArchiveWriter flat(ArchiveFormat::zip);
             // Two entries at the top make this a flat package, so the name is judged as it
             // stands. It is refused despite its different letter case, since on some file systems
             // it would be the same file as update_history.txt.
             flat.file("orvane", "new").file("Update_History.TXT", "");
             publish(primary, "/test/Orvane.zip", package(flat, "flat.zip"));
         },
         "v2.4.0", test_signing_key().public_key, "属于用户的文件，已拒绝: Update_History.TXT"},
        // Last: it points the version record elsewhere.
        {"a signature that names no file, for an address that names none",
         [&] {
             // The address ends in a slash and so gives no file name to compare with. Even then a
             // signature without a "file:" part is not accepted.
             primary.put_json("/test/version.json", R"({"version": "v2.4.0", "package_url": ")" +
                                                        primary.url("/test/latest/") + R"("})");
             publish(primary, "/test/latest/", good, "version:v2.4.0");
         },
         "v2.4.0", test_signing_key().public_key, "签名没有注明它所属的文件"},
    };
    for (const auto& c : cases) {
        c.serve();
        // A fresh copy for each case, so the empty key of one does not carry over to the next.
        UpdaterOptions with = development_run();
        with.public_key = c.public_key;
        make("v2.3.1", with);
        timeline.clear();
        events.clear();
        const auto before = tree_of(program_dir);
        const auto seen = check_and_update(c.version);
        // To the user a refusal looks like a failed download. The exact reason goes to the log,
        // where one line per attempt is expected.
        EXPECT_THAT(seen, Contains("error:下载失败")) << c.name;
        // The archive's entries are examined before the extraction step is announced, so even the
        // cases with a bad entry never reach it.
        EXPECT_THAT(seen, Not(Contains("text:正在解压更新包..."))) << c.name;
        EXPECT_EQ(seen.back(), "btn:normal") << c.name;
        EXPECT_THAT(logs_with("更新包校验失败: "), ElementsAre(HasSubstr(c.why))) << c.name;
        // Compares the whole tree, which covers the settings and the history and also shows that
        // no update_temp was left in the program folder.
        EXPECT_EQ(tree_of(program_dir), before) << c.name;
        EXPECT_FALSE(TempDir::exists(root + "/evil.txt")) << c.name;
    }
}

// An extraction that breaks off must count as failed. Treating the part already unpacked as
// complete would install a new program without its big.pak.
TEST_F(Update, AnExtractionThatDoesNotFitInstallsNothing) {
    ArchiveWriter writer(ArchiveFormat::zip);
    writer.folder("Orvane/")
        .file("Orvane/orvane", "new program", 0755)
        .file("Orvane/big.pak", std::string(3 << 20, 'p'));
    publish(primary, "/test/Orvane.zip", package(writer));
    SmallDisk disk;
    disk.leave_room(500000);  // the download fits, what it holds does not
    UpdaterOptions with = development_run();
    // Downloading and unpacking move to the small disk, while in_place_root still points at the
    // normal program folder.
    with.work_dir = disk.path();
    make("v2.3.1", with);
    const auto before = tree_of(program_dir);
    const auto seen = check_and_update();
    EXPECT_THAT(seen, Contains("error:解压失败"));
    EXPECT_THAT(seen, Not(Contains(HasSubstr("done:"))));
    EXPECT_THAT(logs_with("✅ 更新完成"), testing::IsEmpty());
    EXPECT_THAT(logs_with("解压失败: "), ElementsAre(HasSubstr("big.pak")));
    EXPECT_EQ(tree_of(program_dir), before);
}

// Two writes run out of room here: first the history record, then the download. The first must
// keep the old text, the second must remove what it had already written.
TEST_F(Update, AFullDiskKeepsTheHistoryAndLeavesNoPartOfADownload) {
    SmallDisk disk;
    // Small enough to sit in a write buffer until the end, where a failed flush is easily missed.
    const std::string history(3000, 'h');
    { std::ofstream(disk.file("update_history.txt"), std::ios::binary) << history; }
    std::string noise(300000, '\0');
    // A fixed seed gives the same bytes on each run. The top byte of the state is used because the
    // low bits of such a generator repeat after a short cycle, which would let the archive
    // compress.
    unsigned state = 99;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    ArchiveWriter writer(ArchiveFormat::zip);
    writer.file("orvane", noise);
    publish(primary, "/test/Orvane.zip", package(writer));
    // Asks for 3500 bytes of room. The old history with the new 5000-byte text needs at least
    // 8000, and the package is far larger still.
    disk.leave_room(history.size() + 500);
    UpdaterOptions with = development_run();
    with.work_dir = disk.path();
    make("v2.3.1", with);

    // Called directly, without an update, so the failed history write is seen by itself. Writing
    // over the old file in place could lose its 3000 bytes when the disk fills.
    updater->save_update_log("v2.4.0", std::string(5000, 'c'));
    EXPECT_EQ(TempDir::read_file(disk.file("update_history.txt")), history);
    EXPECT_EQ(logs_with("保存更新日志失败").size(), 1u);

    const auto before = tree_of(program_dir);
    EXPECT_THAT(check_and_update(), Contains("error:下载失败"));
    // The partial download would otherwise go on occupying the little room the disk has.
    EXPECT_FALSE(TempDir::exists(disk.file("update_temp")));
    EXPECT_EQ(tree_of(program_dir), before);
}

// The signature is valid for these bytes, so verification passes and the failure belongs to the
// extraction: unlike a refused package, its step is announced first.
TEST_F(Update, UnreadableArchiveFailsItsExtraction) {
    // Begins with the four bytes that open a zip file's local header, but no archive structure
    // follows.
    dir.write("damaged.zip", "PK\x03\x04 this is no archive");
    publish(primary, "/test/Orvane.zip", root + "/damaged.zip");
    make("v2.3.1", development_run());
    const auto before = tree_of(program_dir);
    const auto seen = check_and_update();
    EXPECT_THAT(seen, Contains("error:解压失败"));
    EXPECT_THAT(seen, Contains("text:正在解压更新包..."));
    EXPECT_EQ(logs_with("解压失败: ").size(), 1u);
    EXPECT_EQ(tree_of(program_dir), before);
}

// A packaged build does not copy over itself while running. It leaves the unpacked files in place,
// writes a script, starts it detached and ends, so no "done:" entry appears.
TEST_F(Update, PackagedBuildHandsTheFolderToTheRestartScriptAndEnds) {
    publish(primary, "/test/Orvane.zip", package(new_version_in_folder()));
    std::vector<DetachedCommand> started;
    std::vector<int> ended;
    UpdaterOptions with = development_run();
    with.packaged = true;
    // Records the command instead of running it. The list needs no lock because it is read after
    // check_and_update() has joined the workers.
    with.start_detached = [&](const DetachedCommand& command, std::string&) {
        started.push_back(command);
        return true;
    };
    // Returns instead of ending the test process, which is why "btn:normal" can still follow in
    // the timeline.
    with.end_process = [&](int code) { ended.push_back(code); };
    make("v2.3.1", with);
    const auto before = tree_of(program_dir);
    EXPECT_THAT(check_and_update(), ElementsAre("btn:disabled", "stop_server", "text:正在下载更新包...",
                                                "progress:100", "text:正在解压更新包...",
                                                "text:更新包已就绪，即将自动重启完成更新...", "btn:normal"));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, "/bin/sh");
    EXPECT_THAT(started[0].args, ElementsAre(program_dir + "/_restart.sh"));
    EXPECT_EQ(started[0].working_dir, program_dir);
    EXPECT_THAT(ended, ElementsAre(0));
    // The two seconds between the announcement and the end are recorded by the clock, not waited
    // out.
    EXPECT_THAT(clock.waits(), ElementsAre(2000));
    EXPECT_THAT(logs_with("更新包已就绪"), ElementsAre("✅ v2.4.0 更新包已就绪，程序即将自动重启完成更新..."));
    const std::string script = dir.read("Orvane/_restart.sh");
    // The "/." copies the contents of the folder, hidden files included, and not the folder
    // itself. The single quotes keep paths with spaces in one piece.
    EXPECT_THAT(script,
                HasSubstr("cp -a '" + program_dir + "/update_temp/ext/Orvane/.' '" + program_dir + "/'"));
    // The files themselves are the script's business, after the program has gone.
    EXPECT_EQ(dir.read("Orvane/orvane"), before.at("orvane"));
    // The unpacked files must still be there when the program ends, since the script copies from
    // them; here update_temp is not cleaned up as it is after an in-place update.
    EXPECT_EQ(dir.read("Orvane/update_temp/ext/Orvane/orvane"), "new program");
}

// If the script cannot be started, ending the program would leave the user with neither the update
// nor a running program. The start function's error text reaches the callback unchanged.
TEST_F(Update, RestartThatCannotStartReportsAndRunsOn) {
    std::vector<int> ended;
    UpdaterOptions with = development_run();
    with.packaged = true;
    with.start_detached = [](const DetachedCommand&, std::string& error) {
        error = "No such file or directory";
        return false;
    };
    with.end_process = [&](int code) { ended.push_back(code); };
    publish(primary, "/test/Orvane.zip", package(new_version_in_folder()));
    make("v2.3.1", with);
    EXPECT_THAT(check_and_update(), Contains("error:No such file or directory"));
    EXPECT_TRUE(ended.empty());
}

// The decision rests on the address alone, with the extension matched in any letter case, so the
// refusal comes before the download text and before any request for the file.
TEST_F(Update, InstallerIsRefusedOnThisSystemBeforeDownloading) {
    primary.put_json("/test/version.json",
                     R"({"version": "v2.4.0", "package_url": ")" + primary.url("/OrvaneSetup.EXE") + R"("})");
    // The file is really served, so the count of 0 below means that it was not asked for.
    primary.put("/OrvaneSetup.EXE", {.body = "MZ"});
    make("v2.3.1", development_run());
    EXPECT_THAT(check_and_update(),
                ElementsAre("btn:disabled", "stop_server", "error:下载失败", "btn:normal"));
    EXPECT_THAT(logs_with("不能运行安装程序"), ElementsAre(HasSubstr("OrvaneSetup.EXE")));
    EXPECT_EQ(primary.count("/OrvaneSetup.EXE"), 0);
}

// The address in the version record comes first, followed by the primary and the fallback mirror.
// An empty address adds nothing, and one that equals a mirror's moves to the front without
// appearing twice.
TEST_F(Update, CandidatesPutTheRecordsPackageFirstWithoutRepeats) {
    const struct {
        std::string package_url;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {primary.url("/test/Orvane.zip"), fallback.url("/test/Orvane.zip")}},
        {"https://cdn/x.zip",
         {"https://cdn/x.zip", primary.url("/test/Orvane.zip"), fallback.url("/test/Orvane.zip")}},
        {fallback.url("/test/Orvane.zip"),
         {fallback.url("/test/Orvane.zip"), primary.url("/test/Orvane.zip")}},
    };
    make();
    for (const auto& c : cases) {
        primary.put_json("/test/version.json",
                         Json{{"version", "v2.4.0"}, {"package_url", c.package_url}}.dump());
        // Fetches the record just served; the candidates are then built from what this call
        // stored, so the order of the two calls matters.
        updater->check_remote_version();
        EXPECT_EQ(updater->_package_url_candidates(), c.expected) << c.package_url;
    }
}

// The stored name is the last part of the URL's path, without the query:
// "OrvaneSetup.exe?token=abc&v=2" becomes OrvaneSetup.exe. A path ending in a slash has no such
// part, and Setup.exe takes its place.
TEST_F(Update, InstallerIsStoredUnderItsBareName) {
    primary.put("/dl/OrvaneSetup.exe", {.body = "MZ setup"});
    primary.put("/dl/", {.body = "MZ nameless"});
    make();
    const struct {
        std::string url;
        const char* stored_as;
    } cases[] = {
        {primary.url("/dl/OrvaneSetup.exe?token=abc&v=2"), "OrvaneSetup.exe"},
        {primary.url("/dl/"), "Setup.exe"},
    };
    for (const auto& c : cases) {
        // Called directly because the full update refuses installers on this system before it
        // downloads them.
        const std::optional<std::string> path = updater->_download_installer({c.url});
        ASSERT_TRUE(path) << c.url;
        EXPECT_EQ(QFileInfo(QString::fromStdString(*path)).fileName().toStdString(), c.stored_as);
        EXPECT_EQ(QFileInfo(QString::fromStdString(*path)).absolutePath().toStdString(),
                  root + "/update_temp");
    }
}

// The suffix goes after the path and not after the query: for "/cdn/Orvane.zip?token=1" the
// signature is at /cdn/Orvane.zip.minisig. The name compared with the signature's
// "file:Orvane.zip" leaves out the query as well.
TEST_F(Update, SignatureIsFetchedBesideAPackageWithAQuery) {
    const std::string zip = package(new_version_in_folder());
    publish(primary, "/cdn/Orvane.zip", zip);
    primary.put_json("/test/version.json", R"({"version": "v2.4.0", "package_url": ")" +
                                               primary.url("/cdn/Orvane.zip?token=1") + R"("})");
    make("v2.3.1", development_run());
    EXPECT_THAT(check_and_update(), Contains("done:v2.4.0:2:0"));
    EXPECT_EQ(primary.count("/cdn/Orvane.zip.minisig"), 1);
}

// Exercises the download step by itself. It tries the addresses in order, keeps the first package
// it gets and reports failure once the list is used up.
TEST_F(Update, DownloadWalksTheCandidatesAndCleansUpWhenAllFail) {
    const std::string zip = package(new_version_in_folder());
    // No signature is published, and the call below still succeeds: verification is not part of
    // this step.
    fallback.put("/test/Orvane.zip", {.body = TempDir::read_file(zip)});
    make();
    const std::vector<std::string> candidates = {primary.url("/test/Orvane.zip"),
                                                 fallback.url("/test/Orvane.zip")};
    EXPECT_TRUE(updater->_download_zip(candidates));
    // Read before the second call, which goes through the same two addresses while the recorded
    // events are kept.
    EXPECT_THAT(logs_with("更新入口不可用"),
                ElementsAre("⚠️ 更新入口不可用，尝试备用入口: " + candidates[1]));
    // The package is stored under this fixed name, whatever the address calls it.
    EXPECT_EQ(TempDir::read_file(root + "/update_temp/update_package.zip"), TempDir::read_file(zip));

    fallback.remove("/test/Orvane.zip");
    // Both mirrors now answer 404. The folder removed afterwards also held the package from the
    // first call, so a failed attempt leaves no older download to be mistaken for a new one.
    EXPECT_FALSE(updater->_download_zip(candidates));
    EXPECT_THAT(logs_with("下载失败"), ElementsAre("下载失败: HTTP 404"));
    EXPECT_FALSE(TempDir::exists(root + "/update_temp"));
    EXPECT_FALSE(updater->_download_zip({}));
    // An empty list is a failure with its own reason. Contains is used because the earlier "HTTP
    // 404" line is still among the events.
    EXPECT_THAT(logs_with("下载失败"), Contains("下载失败: no mirror"));
}
