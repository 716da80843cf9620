// Backups with real folders in a temporary directory; the clock names the folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <fstream>

#include "core/backup_manager.h"
#include "support/event_recorder.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;
using testing::ElementsAre;

namespace {

namespace fs = std::filesystem;

// Qt local time on a fixed day, so folder names can be written out in the tests: 10:00:05 gives
// satisfactory_backup_20250314_100005.
QDateTime on_the_day_at(int hour, int minute, int second) {
    return QDateTime(QDate(2025, 3, 14), QTime(hour, minute, second));
}

// Sets up a server root, a save folder and a service driven by a manual clock. Member order
// matters: config needs dir, while events and backup use the bus, so they are built after it and
// destroyed before it. Tests call perform_backup() directly or let start() run the loop, then look
// at the folders, the logged events and done.
class Backups : public testing::Test {
protected:
    TempDir dir;
    ConfigManager config{dir.file("server_config.json")};
    EventBus bus;
    EventRecorder events{bus};
    ManualClock clock{on_the_day_at(10, 0, 5)};
    BackupService backup{bus, config, clock};
    // One entry per BACKUP_DONE in order of arrival, with "ok:" or "failed:" in front of the
    // message, so tests can check both how many runs were announced and how they ended.
    std::vector<std::string> done;

    Backups() {
        bus.subscribe(EV::BACKUP_DONE, [this](const Payload& p) {
            done.push_back((p.get<bool>("ok") ? "ok:" : "failed:") + p.get<std::string>("message"));
        });
        // install_path is the root, not the server folder: the service looks for "server" in it
        // and takes the configuration from server/FactoryGame/Saved/Config.
        config.set("install_path", dir.file("root"));
        config.set("save_game_path", dir.file("saves"));
        dir.write("root/server/FactoryGame/Saved/Config/LinuxServer/Game.ini",
                  "[/Script/Engine.GameSession]\nMaxPlayers=4\n");
        dir.write("saves/server/World_autosave_0.sav", "save-bytes");
        dir.write("saves/blueprints/World/Base.sbp", "blueprint");
    }
    void locations(const Json& list) { config.set("backup_locations", list); }
    static Json local(const std::string& path, bool enabled = true) {
        // A brace list of pairs that each start with a string becomes a Json object rather than an
        // array.
        return {{"type", "local"}, {"path", path}, {"enabled", enabled}};
    }
    // Sorted by name so that ElementsAre can compare in order. Hidden entries are included,
    // otherwise leftover ".orvane-partial-" folders would go unnoticed. A missing folder gives an
    // empty list.
    QStringList entries(const std::string& folder) const {
        return QDir(QString::fromStdString(dir.file(folder)))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
};

}  // namespace

// Having nothing to copy or nowhere to put it counts as a failed run: false is returned, the
// reason is logged and exactly one BACKUP_DONE reports the failure.
TEST_F(Backups, ARunThatCouldCopyNothingFailsAndSaysWhy) {
    struct Case {
        const char* name;
        Json locations;
        bool remove_sources;
        const char* logged;
    };
    // The last case must stay last, because it deletes the sources for good and the earlier ones
    // need them to exist. In the second case each location drops out for its own reason: disabled,
    // of type "network", without an address, or disabled despite having one.
    const Case cases[] = {
        {"the default location without a path", Json::array({local("")}), false,
         "log:❌ 备份失败：没有已启用的备份位置（本地位置需设置路径，远程位置需设置地址）"},
        {"only disabled, network or address-less remote locations",
         Json::array({local(dir.file("off"), false),
                      {{"type", "network"}, {"path", "n"}, {"enabled", true}},
                      {{"type", "sftp"}, {"enabled", true}},
                      {{"type", "ftp"}, {"address", "ftp://nas/x"}, {"enabled", false}}}),
         false, "log:❌ 备份失败：没有已启用的备份位置（本地位置需设置路径，远程位置需设置地址）"},
        {"no save folder and no Config folder", Json::array({local(dir.file("a"))}), true,
         "log:❌ 备份失败：存档文件夹 {} 不存在，服务器也没有配置文件夹，没有可备份的内容"},
    };
    for (const Case& c : cases) {
        events.clear();
        done.clear();
        locations(c.locations);
        if (c.remove_sources) {
            config.set("save_game_path", dir.file("no-saves"));
            // Removes only FactoryGame and leaves root/server in place; without the server folder
            // the run would be refused earlier, with a different message.
            QDir(QString::fromStdString(dir.file("root/server/FactoryGame"))).removeRecursively();
        }
        EXPECT_FALSE(backup.perform_backup()) << c.name;
        std::string logged = c.logged;
        // The temporary path is known only at run time, so the table holds "{}" in its place; 2 is
        // the length of that mark.
        if (const size_t at = logged.find("{}"); at != std::string::npos) {
            logged.replace(at, 2, dir.file("no-saves"));
        }
        EXPECT_TRUE(events.has(logged)) << c.name;
        EXPECT_FALSE(events.has("log:✅ 备份完成")) << c.name;
        ASSERT_EQ(done.size(), 1u) << c.name;
        // rfind with position 0 can match only at the start, which makes this a "starts with"
        // test.
        EXPECT_EQ(done[0].rfind("failed:", 0), 0u) << c.name;
    }
    // No empty backup was made to count against the good ones.
    EXPECT_FALSE(TempDir::exists(dir.file("a")));
}

// Of the five locations only "a" and "b" are enabled, local and have a path. The other three are
// passed over without failing the run, as long as at least one usable location remains.
TEST_F(Backups, EveryEnabledLocalLocationGetsTheSameFolder) {
    locations(Json::array({local(dir.file("a")),
                           local(dir.file("b")),
                           local(dir.file("off"), false),
                           {{"type", "network"}, {"path", dir.file("net")}, {"enabled", true}},
                           local("")}));
    ASSERT_TRUE(backup.perform_backup());
    // The name comes from the clock as date and time, so both locations get the same one. Inside
    // it, SaveGames holds the content of save_game_path and Config that of the server's Config
    // folder.
    const std::string name = "satisfactory_backup_20250314_100005";
    for (const char* location : {"a", "b"}) {
        EXPECT_THAT(entries(location), ElementsAre(QString::fromStdString(name)));
        EXPECT_EQ(dir.read(std::string(location) + "/" + name + "/SaveGames/server/World_autosave_0.sav"),
                  "save-bytes");
        EXPECT_EQ(dir.read(std::string(location) + "/" + name + "/SaveGames/blueprints/World/Base.sbp"),
                  "blueprint");
        EXPECT_EQ(dir.read(std::string(location) + "/" + name + "/Config/LinuxServer/Game.ini"),
                  "[/Script/Engine.GameSession]\nMaxPlayers=4\n");
        EXPECT_TRUE(events.has("log:📦 备份中: " + dir.file(location) + "/" + name));
    }
    EXPECT_FALSE(TempDir::exists(dir.file("off")));
    EXPECT_FALSE(TempDir::exists(dir.file("net")));
}

TEST_F(Backups, CopiesKeepModificationTimes) {
    const fs::path save = dir.file("saves/server/World_autosave_0.sav");
    // Two days back, so that a copy stamped with the current time cannot match by chance.
    const auto old_time = fs::last_write_time(save) - std::chrono::hours(48);
    fs::last_write_time(save, old_time);
    locations(Json::array({local(dir.file("a"))}));
    ASSERT_TRUE(backup.perform_backup());
    EXPECT_EQ(fs::last_write_time(
                  dir.file("a/satisfactory_backup_20250314_100005/SaveGames/server/World_autosave_0.sav")),
              old_time);
}

TEST_F(Backups, RetentionKeepsTheNewestAndLeavesOtherThings) {
    for (const char* old : {"satisfactory_backup_20250301_000000", "satisfactory_backup_20250302_000000",
                            "satisfactory_backup_20250303_000000", "satisfactory_backup_20250304_000000",
                            "satisfactory_backup_20250305_000000"}) {
        QDir().mkpath(QString::fromStdString(dir.file(std::string("a/") + old)));
        QThread::msleep(15);  // distinct creation times, oldest first
    }
    dir.write("a/notes.txt", "mine");
    QDir().mkpath(QString::fromStdString(dir.file("a/my_folder")));
    // The new backup counts towards the limit: five old ones and the new one make six, so the
    // three oldest go and 0304, 0305 and 0314 stay. notes.txt and my_folder are neither counted
    // nor removed.
    config.set("backup_retain", 3);
    locations(Json::array({local(dir.file("a"))}));
    ASSERT_TRUE(backup.perform_backup());
    EXPECT_THAT(entries("a"),
                ElementsAre("my_folder", "notes.txt", "satisfactory_backup_20250304_000000",
                            "satisfactory_backup_20250305_000000", "satisfactory_backup_20250314_100005"));
}

// One missing source is not a failure; only when both are missing does a run fail. No empty
// SaveGames folder is created for the missing one.
TEST_F(Backups, OnlyTheConfigFolderIsStillABackup) {
    config.set("save_game_path", dir.file("no-saves"));
    locations(Json::array({local(dir.file("a"))}));
    ASSERT_TRUE(backup.perform_backup());
    EXPECT_THAT(entries("a/satisfactory_backup_20250314_100005"), ElementsAre("Config"));
}

TEST_F(Backups, AnyStoredRetentionKeepsTheNewBackup) {
    struct Case {
        Json retain;
        int kept;
    };
    // Three old backups and the new one make 4 at most. Limits below 1 act as 1, so the new backup
    // survives. The unsigned value is 2^64 - 1, which would turn into -1 in a signed conversion
    // but must keep all 4. 2.9 is cut to 2. The string "3" is not read as a number, or 3 would be
    // left instead of 4.
    const Case cases[] = {{0, 1},   {-5, 1},  {Json(18446744073709551615ULL), 4},
                          {2.9, 2}, {"3", 4}, {nullptr, 4}};
    int run = 0;
    for (const Case& c : cases) {
        // A fresh location per case, because the clock stands still and each run creates the same
        // folder name; this way each case starts with exactly three old backups.
        const std::string location = "loc" + std::to_string(run++);
        for (const char* old : {"satisfactory_backup_20250301_000000", "satisfactory_backup_20250302_000000",
                                "satisfactory_backup_20250303_000000"}) {
            QDir().mkpath(QString::fromStdString(dir.file(location + "/" + old)));
        }
        config.set("backup_retain", c.retain);
        locations(Json::array({local(dir.file(location))}));
        ASSERT_TRUE(backup.perform_backup()) << c.retain;
        const QStringList left = entries(location);
        EXPECT_EQ(left.size(), c.kept) << c.retain;
        EXPECT_TRUE(left.contains("satisfactory_backup_20250314_100005")) << c.retain;
    }
}

TEST_F(Backups, PruningGoesByTheTimeInTheNameNotWhenAFolderWasCopiedIn) {
    QDir().mkpath(QString::fromStdString(dir.file("a/satisfactory_backup_20250314_095000")));
    QThread::msleep(15);
    // Older backups copied back in from elsewhere are new to the file system.
    for (const char* old : {"satisfactory_backup_20250101_000000", "satisfactory_backup_20250102_000000"}) {
        QDir().mkpath(QString::fromStdString(dir.file(std::string("a/") + old)));
    }
    QThread::msleep(15);
    QDir().mkpath(QString::fromStdString(dir.file("a/satisfactory_backup_copy")));  // no time: its file time
    // By the time in the name the two January folders are oldest and go. By creation time the
    // 09:50 folder, made first, would go instead. The folder without a time in its name counts
    // towards the three as well, and its file time, being the real present, ranks it as new.
    config.set("backup_retain", 3);
    locations(Json::array({local(dir.file("a"))}));
    ASSERT_TRUE(backup.perform_backup());
    EXPECT_THAT(entries("a"), ElementsAre("satisfactory_backup_20250314_095000",
                                          "satisfactory_backup_20250314_100005", "satisfactory_backup_copy"));
}

// Both partial folders are written at the same real moment, so only the time in the name can tell
// them apart: 20250313_230000 lies before the run's 20250314_100005 and is removed,
// 20250315_000000 lies after it and stays. A dot folder without the partial prefix is left alone.
TEST_F(Backups, LeftoversOfKilledRunsGoAtTheNextRun) {
    dir.write("a/.orvane-partial-satisfactory_backup_20250313_230000/SaveGames/World.sav", "half a copy");
    dir.write("a/.orvane-partial-satisfactory_backup_20250315_000000/SaveGames/World.sav", "not older");
    dir.write("a/.orvane-notes/keep.txt", "mine");
    locations(Json::array({local(dir.file("a"))}));
    ASSERT_TRUE(backup.perform_backup());
    EXPECT_THAT(entries("a"),
                ElementsAre(".orvane-notes", ".orvane-partial-satisfactory_backup_20250315_000000",
                            "satisfactory_backup_20250314_100005"));
}

TEST_F(Backups, ALocationInsideTheSaveFolderIsPassedOverAndSaidOnce) {
    locations(Json::array({local(dir.file("saves/backups")), local(dir.file("saves"))}));
    ASSERT_TRUE(backup.perform_backup());
    // Gives the second run a folder name of its own. By then the first run's backups already lie
    // within the save folder, so the second copy has to leave those out as well.
    clock.advance(std::chrono::minutes(1));
    ASSERT_TRUE(backup.perform_backup());
    for (const std::string location : {"saves/backups/", "saves/"}) {
        const std::string copy = location + "satisfactory_backup_20250314_100105/SaveGames";
        // Just the two real save folders: neither "backups" nor an earlier backup lying directly
        // in "saves" may be copied, or each backup would contain the previous ones.
        EXPECT_THAT(entries(copy), ElementsAre("blueprints", "server")) << location;
        EXPECT_EQ(dir.read(copy + "/server/World_autosave_0.sav"), "save-bytes");
    }
    EXPECT_EQ(events.count("log:⚠️ 备份位置 " + dir.file("saves/backups") + " 位于要备份的文件夹 " +
                           dir.file("saves") + " 之内，复制时跳过备份位置本身"),
              1);
}

// The clock doesn't move, so both runs arrive at the same folder name. The second run replaces the
// first folder instead of failing or adding another.
TEST_F(Backups, TwoRunsInOneSecondEndWithTheSecondRunsCopies) {
    locations(Json::array({local(dir.file("a"))}));
    ASSERT_TRUE(backup.perform_backup());
    dir.write("saves/server/World_autosave_0.sav", "newer");
    ASSERT_TRUE(backup.perform_backup());
    EXPECT_THAT(entries("a"), ElementsAre("satisfactory_backup_20250314_100005"));
    EXPECT_EQ(dir.read("a/satisfactory_backup_20250314_100005/SaveGames/server/World_autosave_0.sav"),
              "newer");
}

// These refusals come before a run begins: they are logged and return false, but no BACKUP_DONE
// follows, unlike the runs above that find nothing to copy.
TEST_F(Backups, RefusalsWithoutRootOrServerFolder) {
    config.set("install_path", "");
    EXPECT_FALSE(backup.perform_backup());
    config.set("install_path", dir.file("elsewhere"));
    EXPECT_FALSE(backup.perform_backup());
    EXPECT_TRUE(events.has("log:❌ 备份失败：未设置安装路径"));
    EXPECT_TRUE(events.has("log:❌ 备份失败：服务器路径不存在"));
    EXPECT_TRUE(done.empty());
}

TEST_F(Backups, AFailedCopyCostsNoGoodBackup) {
    // A location whose path is long, and a save tree deep enough that its copy there passes the
    // system's path length limit: the copy fails half-way, for root as for anyone.
    const std::string location = dir.file(std::string(200, 'L'));
    // The limit equals the number of good backups made first. If a failed run counted as a backup,
    // or pruned before its copy was complete, one of the two would disappear.
    config.set("backup_retain", 2);
    locations(Json::array({local(location)}));
    ASSERT_TRUE(backup.perform_backup());
    clock.advance(std::chrono::minutes(1));
    ASSERT_TRUE(backup.perform_backup());

    fs::path deep = dir.file("saves/server");
    // Adds folders of up to 200 characters, within the 255 a name may have, until the path is 3951
    // or 3952 long. That is below Linux's limit of 4096, so the source can be created. In the
    // copy, "saves" gives way to the 200-character location, the 35-character backup name and
    // "SaveGames", about 240 characters more, which goes past the limit.
    while (deep.string().size() < 3950) {
        deep /= std::string(std::min<size_t>(200, 3950 - deep.string().size() + 1), 'd');
    }
    fs::create_directories(deep);
    dir.write("saves/server/World_autosave_1.sav", "copied before the failure");
    std::ofstream(deep / "x.sav") << "too deep to copy";
    for (int run = 0; run < 3; ++run) {
        clock.advance(std::chrono::minutes(1));
        EXPECT_FALSE(backup.perform_backup()) << run;
    }
    EXPECT_EQ(std::count_if(done.begin(), done.end(),
                            [](const std::string& d) { return d.rfind("failed:", 0) == 0; }),
              3);
    // location is already a full path, so entries(), which puts the temporary folder in front,
    // can't be used. Hidden entries are listed too, which shows that the failed runs left no
    // partial folders.
    EXPECT_THAT(QDir(QString::fromStdString(location))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                ElementsAre("satisfactory_backup_20250314_100005", "satisfactory_backup_20250314_100105"));
    EXPECT_TRUE(events.has_prefix("log:❌ 备份失败: "));
}

TEST_F(Backups, AnyStoredIntervalIsTakenWithinFiveMinutesToADay) {
    struct Case {
        Json interval;
        int minutes;
        bool warned;
    };
    // Numbers are clamped to 5 and 1440, and a value that isn't a number becomes 30. The huge ones
    // check that the clamp comes before any conversion or arithmetic: 9223372036854775807 is the
    // largest signed 64-bit value, so turning it into seconds first would overflow, and 1e300 fits
    // no integer type.
    const Case cases[] = {{0, 5, true},
                          {-30, 5, true},
                          {Json(18446744073709551615ULL), 1440, true},
                          {Json(9223372036854775807LL), 1440, true},
                          {1e300, 1440, true},
                          {"abc", 30, true},
                          {60, 60, false}};
    config.set("enable_auto_backup", true);
    for (const Case& c : cases) {
        // A new clock and service for each case, so that no due time or already given warning
        // carries over from the previous one.
        ManualClock own_clock{on_the_day_at(10, 0, 5)};
        BackupService service{bus, config, own_clock};
        std::vector<QDateTime> announced;
        // The token is kept because the callback refers to announced, which ends with this round,
        // while the bus lives on to the next; hence the unsubscribe below.
        const auto token = bus.subscribe(
            EV::NEXT_BACKUP, [&](const Payload& p) { announced.push_back(p.get<QDateTime>("time")); });
        events.clear();
        config.set("backup_interval", c.interval);
        service.start();
        // The announcement comes from the service's loop, not from this call, so the test has to
        // wait for it.
        ASSERT_TRUE(wait_until([&] { return announced.size() == 1; })) << c.interval;
        EXPECT_EQ(announced[0], on_the_day_at(10, 0, 5).addSecs(c.minutes * 60)) << c.interval;
        for (int check = 0; check < 2; ++check) {  // said once, not at every check
            // Advancing before the loop sleeps would move the time it starts from. The two steps
            // reach 10:00:25, well before even the shortest due time of 10:05:05, so no backup
            // runs here.
            ASSERT_TRUE(own_clock.wait_for_sleeper(std::chrono::seconds(10)));
            own_clock.advance(std::chrono::seconds(10));
        }
        // Waits until the loop sleeps again, so the last check is over before the warnings are
        // counted.
        ASSERT_TRUE(own_clock.wait_for_sleeper(std::chrono::seconds(10)));
        service.stop();
        bus.unsubscribe(EV::NEXT_BACKUP, token);
        // dump() gives the value as JSON text, so the string case appears in the warning with its
        // quotes.
        const std::string warning = "log:⚠️ 备份间隔 " + c.interval.dump() +
                                    " 分钟不在 5 到 1440 之间，按 " + std::to_string(c.minutes) + " 分钟执行";
        EXPECT_EQ(events.count(warning), c.warned ? 1 : 0) << c.interval;
    }
}

TEST_F(Backups, AutomaticRunsFollowTheirDueTimes) {
    std::vector<QDateTime> announced;
    bus.subscribe(EV::NEXT_BACKUP, [&](const Payload& p) { announced.push_back(p.get<QDateTime>("time")); });
    locations(Json::array({local(dir.file("a"))}));
    config.set("enable_auto_backup", true);
    config.set("backup_interval", 30);
    backup.start();
    ASSERT_TRUE(wait_until([&] { return announced.size() == 1; }));
    // The first check only sets the due time; it makes no backup.
    EXPECT_EQ(announced[0], on_the_day_at(10, 30, 5));  // one interval after the first check

    // Moves the clock to the loop's next check and returns once that check is done.
    const auto next_check = [&](std::chrono::seconds by) {
        // An ASSERT inside a lambda returns from the lambda only: a wait that times out marks the
        // test as failed, but the body goes on.
        ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(10)));
        clock.advance(by);
        ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(10)));
    };
    config.set("backup_interval", 5);                                 // takes effect from the next due time
    next_check(std::chrono::minutes(29) + std::chrono::seconds(55));  // 10:30:00, not due yet
    // Past the due time of 10:30:05, so a backup runs and is named after the check, 103010. The
    // next due time counts from the check as well: 10:30:10 plus 5 minutes is 10:35:10, not
    // 10:35:05.
    next_check(std::chrono::seconds(10));                             // 10:30:10
    ASSERT_TRUE(wait_until([&] { return announced.size() == 2; }));
    EXPECT_EQ(announced[1], on_the_day_at(10, 35, 10));
    EXPECT_TRUE(TempDir::exists(dir.file("a/satisfactory_backup_20250314_103010")));

    config.set("enable_auto_backup", false);  // the due time stays
    next_check(std::chrono::minutes(10));     // 10:40:10, off: nothing
    config.set("enable_auto_backup", true);   // on again after the due time: runs at the next check
    // The due time of 10:35:10 passed while backups were off, so this check runs one at once and
    // sets 10:40:20 plus 5 minutes.
    next_check(std::chrono::seconds(10));     // 10:40:20
    ASSERT_TRUE(wait_until([&] { return announced.size() == 3; }));
    EXPECT_EQ(announced[2], on_the_day_at(10, 45, 20));
    EXPECT_EQ(backup.next_backup_time(), on_the_day_at(10, 45, 20));

    // The settings read again: the next check sets the due time an interval ahead, backing up nothing.
    config.set("backup_interval", 60);
    // Clears the due time, so there is none until the next check sets one: 10:40:30 plus 60
    // minutes is 11:40:30.
    backup.reschedule();
    EXPECT_EQ(backup.next_backup_time(), std::nullopt);
    next_check(std::chrono::seconds(10));  // 10:40:30
    ASSERT_TRUE(wait_until([&] { return announced.size() == 4; }));
    EXPECT_EQ(announced[3], on_the_day_at(11, 40, 30));
    // Exactly two backups: nothing was copied at the start, at 10:40:10 while switched off, or at
    // the check after reschedule().
    EXPECT_EQ(entries("a"),
              QStringList({"satisfactory_backup_20250314_103010", "satisfactory_backup_20250314_104020"}));
    // announced belongs to this body, while the service and the bus belong to the fixture and live
    // longer, so the loop has to stop before the test returns.
    backup.stop();
}
