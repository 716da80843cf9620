// Blueprint files in real temporary folders: names, listing, the never-replacing add, deletes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

#include "core/backup_list.h"
#include "core/blueprint_files.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::blueprints;
using namespace orvane::test;
using testing::ElementsAre;

namespace {

// Exercises blueprint names, listing, adding, deleting and folder choice, and the listing of local
// backups, on real files in temporary folders. A test writes a small tree, calls the function and
// compares both the returned value and what is then on disk. Steps inside a test build on each
// other: files added earlier decide the names given later, and folders made earlier decide which
// folder is chosen next. The fixed time below stands in for the clock, so names made from it can
// be written out in full.
const QDateTime kNow(QDate(2024, 5, 1), QTime(18, 30, 0));

// Keeps the order that list_blueprints returns, so a comparison with ElementsAre checks the
// sorting as well as the contents.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const BlueprintFile& file : list_blueprints(folder)) {
        names.push_back(file.name);
    }
    return names;
}

}  // namespace

// Both slash and backslash separate components, and outer spaces are trimmed. An empty result
// means the name is refused. The component is cut out before the colon is judged:
// "C:\\fakepath\\Factory 1.sbp" passes because its colon lies in the part thrown away, while
// "C:x.sbp" has no separator, keeps its colon and is refused.
TEST(BlueprintNames, OnlyTheLastComponentCounts) {
    const std::pair<std::string, std::string> cases[] = {
        {"bp.sbp", "bp.sbp"},
        {"../x.sbp", "x.sbp"},
        {"../../etc/passwd", "passwd"},
        {"/tmp/abs.sbp", "abs.sbp"},
        {"C:\\fakepath\\Factory 1.sbp", "Factory 1.sbp"},
        {"  padded.sbpcfg  ", "padded.sbpcfg"},
        {"工厂.sbp", "工厂.sbp"},
        {"..", ""},
        {"a/..", ""},
        {".", ""},
        {"folder/", ""},
        {"", ""},
        {"C:x.sbp", ""},       // drive-relative on Windows
        {"a.sbp:stream", ""},  // an alternate data stream on Windows
        {"bad\x01name.sbp", ""},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(blueprint_file_name(given), expected) << given;
    }
    // The reverse of list_line: only the first line counts, the name ends before the size bracket,
    // and the rest is reduced to its last component.
    EXPECT_EQ(name_from_list_line("bp.sbp  (3.5 KB)  [2024-05-01 18:30:00]\nnext.sbp  (1.0 KB)"), "bp.sbp");
    EXPECT_EQ(name_from_list_line("  bp  "), "bp");  // part of a name selected: looked up as it is
    EXPECT_EQ(name_from_list_line("../up.sbp  (1.0 KB)"), "up.sbp");
    // The last suffix decides, in either case, and it needs its dot: "a.sbp.exe" and a bare "sbp"
    // are both refused.
    for (const char* ok : {"a.sbp", "A.SBP", "b.sbpcfg", "x.SbpCfg"}) {
        EXPECT_TRUE(is_blueprint_file_name(ok)) << ok;
    }
    for (const char* refused : {"a.exe", "a.sbp.exe", "sbp", "a.sbpx", ""}) {
        EXPECT_FALSE(is_blueprint_file_name(refused)) << refused;
    }
}

TEST(BlueprintFiles, ListsPlainFilesByNameWithTheirLine) {
    TempDir dir;
    // 3584 bytes are 3.5 times 1024, which gives the "3.5 KB" expected below.
    dir.write("bp/B.sbp", std::string(3584, 'x'));
    dir.write("bp/a.sbp", "");
    dir.write("bp/sub/inner.sbp", "x");
    dir.write("outside.sbp", "secret");
    std::filesystem::create_symlink(dir.file("outside.sbp"), dir.file("bp/link.sbp"));
    const std::string folder = dir.file("bp");
    // Capitals sort before small letters because the order is by character code. The subfolder and
    // the symbolic link do not appear.
    EXPECT_THAT(names_in(folder), ElementsAre("B.sbp", "a.sbp"));

    QFile file(QString::fromStdString(dir.file("bp/B.sbp")));
    // Qt sets a file time only on an open file, and this must happen before the listing that reads
    // it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(kNow, QFileDevice::FileModificationTime));
    file.close();
    const std::vector<BlueprintFile> files = list_blueprints(folder);
    EXPECT_EQ(list_line(files[0]), "B.sbp  (3.5 KB)  [2024-05-01 18:30:00]");
    // The first 18 characters reach just past the opening bracket. The time after it is the real
    // time of writing and cannot be predicted.
    EXPECT_EQ(list_line(files[1]).substr(0, 18), "a.sbp  (0.0 KB)  [");

    EXPECT_TRUE(list_blueprints(dir.file("missing")).empty());
    EXPECT_TRUE(list_blueprints("").empty());
    EXPECT_FALSE(existing_file(folder, "link.sbp"));  // a link could lead a download anywhere
    EXPECT_FALSE(existing_file(folder, "sub"));
    // The lookup reduces the name itself, so the step upwards is dropped and the file inside the
    // folder is found.
    EXPECT_EQ(existing_file(folder, "../B.sbp"), dir.file("bp/B.sbp"));
}

TEST(BlueprintFiles, AddingNeverReplacesAFile) {
    TempDir dir;
    const std::string folder = dir.path();
    // The order of these calls matters. The first takes the plain name, the second finds it taken
    // and gets the stamp of kNow, and the third finds that taken too and gets the counter, which
    // starts at 2. The config file has a different suffix, so its plain name is still free.
    const AddResult first = add_blueprint(folder, "bp.sbp", "one", kNow);
    const AddResult second = add_blueprint(folder, "bp.sbp", "two", kNow);
    const AddResult third = add_blueprint(folder, "bp.sbp", "three", kNow);
    const AddResult config = add_blueprint(folder, "bp.sbpcfg", "cfg", kNow);
    EXPECT_EQ(first.saved_as, "bp.sbp");
    EXPECT_EQ(second.saved_as, "bp_20240501_183000.sbp");
    EXPECT_EQ(third.saved_as, "bp_20240501_183000_2.sbp");
    EXPECT_EQ(config.saved_as, "bp.sbpcfg");
    EXPECT_EQ(dir.read("bp.sbp"), "one");
    EXPECT_EQ(dir.read("bp_20240501_183000.sbp"), "two");
    EXPECT_EQ(dir.read("bp_20240501_183000_2.sbp"), "three");
    // Asking for a free name reserves nothing: the copy further down still gets this same name
    // with _3.
    EXPECT_EQ(free_name(folder, "bp.sbp", kNow), "bp_20240501_183000_3.sbp");

    // A name that is no plain file name is refused, not reduced here: callers reduce it first.
    EXPECT_FALSE(add_blueprint(folder, "../up.sbp", "x", kNow).ok);
    EXPECT_FALSE(TempDir::exists(dir.file("../up.sbp")));
    // A missing target folder is reported with an error text.
    const AddResult missing = add_blueprint(dir.file("no/such/folder"), "bp.sbp", "x", kNow);
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());

    // The window's upload copies a chosen file and keeps its time.
    TempDir source;
    // The same name as in the target folder, so the copy must also go through the search for a
    // free name.
    source.write("bp.sbp", "from elsewhere");
    QFile chosen(QString::fromStdString(source.file("bp.sbp")));
    ASSERT_TRUE(chosen.open(QIODevice::ReadWrite));
    ASSERT_TRUE(chosen.setFileTime(kNow.addDays(-3), QFileDevice::FileModificationTime));
    chosen.close();
    const AddResult copied = copy_blueprint(folder, source.file("bp.sbp"), kNow);
    ASSERT_TRUE(copied.ok) << copied.error;
    EXPECT_EQ(copied.saved_as, "bp_20240501_183000_3.sbp");
    EXPECT_EQ(dir.read(copied.saved_as), "from elsewhere");
    // kNow went into the name, while the file keeps the time of its source, three days earlier.
    EXPECT_EQ(QFileInfo(QString::fromStdString(dir.file(copied.saved_as))).lastModified(), kNow.addDays(-3));
}

TEST(BlueprintFiles, DeleteNeverLeavesTheFolder) {
    TempDir dir;
    dir.write("victim.sbp", "keep me");
    dir.write("bp/own.sbp", "x");
    dir.write("bp/sub/inner.sbp", "x");
    const std::string folder = dir.file("bp");
    // The first two names reduce to victim.sbp, which exists one level up but not in bp. "sub"
    // exists but is a folder, and the last two reduce to nothing.
    for (const std::string& name : {std::string("../victim.sbp"), dir.file("victim.sbp"), std::string("sub"),
                                    std::string(".."), std::string("")}) {
        EXPECT_EQ(delete_blueprint(folder, name).outcome, DeleteOutcome::not_found) << name;
    }
    EXPECT_EQ(dir.read("victim.sbp"), "keep me");
    EXPECT_TRUE(TempDir::exists(dir.file("bp/sub/inner.sbp")));

    // The path is cut down to own.sbp and that file is deleted. The result carries the reduced
    // name, not the text passed in.
    const DeleteResult deleted = delete_blueprint(folder, "../../own.sbp");
    EXPECT_EQ(deleted.outcome, DeleteOutcome::deleted);
    EXPECT_EQ(deleted.name, "own.sbp");
    EXPECT_FALSE(TempDir::exists(dir.file("bp/own.sbp")));
    EXPECT_EQ(delete_blueprint(folder, "own.sbp").outcome, DeleteOutcome::not_found);
}

TEST(BlueprintFolder, ChoiceOrderAndTheSessionsSubfolder) {
    TempDir dir;
    const std::string root = dir.file("blueprints");
    // The setting wins when it exists; then the typed field, as typed.
    dir.write("chosen/keep", "");
    // The four values are the setting, the typed field, the root and the name of the session being
    // played. Writing chosen/keep above is what makes the chosen folder exist.
    EXPECT_EQ(blueprint_dir({dir.file("chosen"), "typed", root, ""}), dir.file("chosen"));
    // The typed folder is returned with its outer spaces trimmed, although the test never creates
    // it.
    EXPECT_EQ(blueprint_dir({dir.file("gone"), "  typed  ", root, ""}), "typed");

    // No root yet: it is made and used.
    EXPECT_EQ(blueprint_dir({"", "", root, "World"}), root);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(root)).isDir());
    // One session folder: that one, whatever is being played.
    dir.write("blueprints/Other/a.sbp", "");
    EXPECT_EQ(blueprint_dir({"", "", root, "World"}), root + "/Other");
    // Several: the one being played, else the root itself.
    dir.write("blueprints/World/b.sbp", "");
    EXPECT_EQ(blueprint_dir({"", "", root, "World"}), root + "/World");
    EXPECT_EQ(blueprint_dir({"", "", root, "Nobody"}), root);
    EXPECT_EQ(blueprint_dir({"", "", root, ""}), root);
    // A session name is the server's text: one that is no plain name is not followed.
    dir.write("escape/c.sbp", "");
    // The folder exists beside the root, so it is the form of the name that rules it out, not a
    // failed lookup.
    EXPECT_EQ(blueprint_dir({"", "", root, "../escape"}), root);
}

// The folder name gives the time of a backup and decides the order. Left out are the partial
// folder, the folder with another name, and the disabled and network locations. Location "one" is
// configured twice but its backups are listed once, which leaves three. The disabled folder has
// the latest date, so it would come first if it slipped in.
TEST(LocalBackups, EnabledLocalLocationsNewestFirstWithTheirSize) {
    TempDir dir;
    dir.write("one/satisfactory_backup_20250101_100000/SaveGames/a.sav", "12345");
    dir.write("one/satisfactory_backup_20250102_100000/Config/Game.ini", "123");
    dir.write("one/.orvane-partial-satisfactory_backup_20250103_100000/x", "1");
    dir.write("one/other_folder/x", "1");
    dir.write("two/satisfactory_backup_20250101_120000/x", "");
    dir.write("off/satisfactory_backup_20250105_100000/x", "");
    const Json settings = {
        {"backup_locations",
         Json::array({{{"type", "local"}, {"enabled", true}, {"path", dir.file("one")}},
                      {{"type", "local"}, {"enabled", true}, {"path", dir.file("two")}},
                      {{"type", "local"}, {"enabled", true}, {"path", dir.file("one")}},
                      {{"type", "local"}, {"enabled", false}, {"path", dir.file("off")}},
                      {{"type", "network"}, {"enabled", true}, {"path", dir.file("off")}}})}};
    const std::vector<LocalBackup> backups = list_local_backups(settings);
    ASSERT_EQ(backups.size(), 3u);
    EXPECT_EQ(backups[0].name, "satisfactory_backup_20250102_100000");
    // The size adds up files in subfolders: Config/Game.ini holds 3 bytes.
    EXPECT_EQ(backups[0].bytes, 3u);
    EXPECT_EQ(backups[1].location, dir.file("two"));
    EXPECT_EQ(backups[2].bytes, 5u);
    // Taken from the folder name, since the files themselves were written just now.
    EXPECT_EQ(backups[2].made, QDateTime(QDate(2025, 1, 1), QTime(10, 0)));
    EXPECT_TRUE(list_local_backups(Json::object()).empty());
}
