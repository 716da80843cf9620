/*
 * Tests the operation log, the folder layout below an install root, and version parsing. The log
 * tests queue lines, flush, and then look at the files in a temporary root, with a hand-set clock
 * choosing the day. That day decides both which file a line goes to and which old files are
 * removed. Since lines are written with a delay, files should be read after a flush, except where
 * the delay itself is being tested.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <thread>

#include "core/utils.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

using namespace orvane;
using orvane::test::ManualClock;
using orvane::test::TempDir;

namespace {

QDateTime at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// A store whose install root is a temporary folder.
struct LoggerFixture : testing::Test {
    TempDir dir;
    ConfigManager config{dir.file("server_config.json")};
    std::string logs = dir.file("root/manager_logs");
    ManualClock clock{at(2025, 3, 14)};
    // Declared after config and clock, so it is destroyed before them. Later changes to either
    // take effect, because the tests alter them after the logger exists.
    OperationLogger logger{config, clock};

    // Sets the root without creating it; the logs folder appears when a line is written or touch()
    // makes it.
    LoggerFixture() { config.set("install_path", dir.file("root")); }
    // Flushes before returning the path, so a read that follows sees the lines queued so far.
    std::string log_file(const char* date) {
        logger.flush();  // lines are written a moment after they were queued
        return logs + "/operation_" + date + ".log";
    }
    // Creates an empty file, and the logs folder if needed. The date in the name is what counts
    // for cleanup, as each file is new on disk.
    void touch(const std::string& name) const {
        QDir().mkpath(QString::fromStdString(logs));
        QFile file(QString::fromStdString(logs + "/" + name));
        file.open(QIODevice::WriteOnly);
    }
};

}  // namespace

TEST_F(LoggerFixture, AppendsLinesToTheFileOfTheDay) {
    logger.write("[12:00:00] 第一行");
    // A line break inside a message is kept as it is, so this one write gives two lines in the
    // file.
    logger.write("[12:00:01] two\nlines");
    EXPECT_EQ(TempDir::read_file(log_file("20250314")), "[12:00:00] 第一行\n[12:00:01] two\nlines\n");
}

// Lines are written a moment after they came, together; a warning does not wait for others.
TEST_F(LoggerFixture, AWarningIsOnDiskWithoutWaitingForMoreLines) {
    logger.write("[12:00:00] ⚠️ 服务器异常退出");
    // The path is built by hand because log_file() would flush and so hide whether the warning was
    // written unprompted.
    const std::string file = logs + "/operation_20250314.log";
    // Up to five seconds for a slow machine; the loop ends as soon as the file has text.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (TempDir::read_file(file).empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(TempDir::read_file(file), "[12:00:00] ⚠️ 服务器异常退出\n");
}

// The day is taken when a line is queued or at least kept apart per line: both are written before
// the first flush, yet "before" must not end up in the file of the 15th.
TEST_F(LoggerFixture, WritesEitherSideOfMidnightGoToTwoFiles) {
    clock.set(at(2025, 3, 14, 23, 59, 59));
    logger.write("before");
    clock.set(at(2025, 3, 15, 0, 0, 0));
    logger.write("after");
    EXPECT_EQ(TempDir::read_file(log_file("20250314")), "before\n");
    EXPECT_EQ(TempDir::read_file(log_file("20250315")), "after\n");
}

// With no retention set, seven days back from 14 March is 7 March: that file stays and the one of
// 6 March goes. The .txt file stays despite its old date. operation_.log goes while
// operation_notes.log stays, as comparing the middle part with "20250307" as text would give.
TEST_F(LoggerFixture, CleanupKeepsTheRetentionWindowAndForeignFiles) {
    for (const char* name :
         {"operation_20250306.log", "operation_20250307.log", "operation_notes.log", "operation_.log",
          "other.log", "operation_20250301.txt", "operation_20240101.log"}) {
        touch(name);
    }
    logger.write("x");
    logger.flush();
    const QStringList left = QDir(QString::fromStdString(logs)).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left, QStringList({"operation_20250301.txt", "operation_20250307.log", "operation_20250314.log",
                                 "operation_notes.log", "other.log"}));
}

TEST_F(LoggerFixture, CleanupRunsOncePerCalendarDay) {
    logger.write("first");
    // The day's cleanup must be over before the old file is created, or it would be removed in
    // that first pass.
    logger.flush();
    touch("operation_20250101.log");
    logger.write("second");  // same day: no second pass
    logger.flush();
    EXPECT_TRUE(TempDir::exists(logs + "/operation_20250101.log"));
    clock.set(at(2025, 3, 15, 0, 0, 1));
    logger.write("next day");
    logger.flush();
    EXPECT_FALSE(TempDir::exists(logs + "/operation_20250101.log"));
}

// The setting is the text "7", not a number. Such a value is not converted; cleanup leaves even a
// file from the year 2000.
TEST_F(LoggerFixture, OddRetentionDeletesNothing) {
    config.set("log_retain_days", "7");
    touch("operation_20000101.log");
    logger.write("x");
    logger.flush();
    EXPECT_TRUE(TempDir::exists(logs + "/operation_20000101.log"));
}

TEST_F(LoggerFixture, RetentionBelowADayStillKeepsTodayAndYesterday) {
    for (const Json& days :
         {Json(0), Json(-5), Json(-9223372036854775807LL), Json(18446744073709551615ULL)}) {
        config.set("log_retain_days", days);
        touch("operation_20250313.log");
        touch("operation_20250314.log");
        // Called directly, so the once-a-day rule does not get in the way of the repeated passes.
        logger.cleanup_expired();
        EXPECT_TRUE(TempDir::exists(log_file("20250313"))) << days;
        EXPECT_TRUE(TempDir::exists(log_file("20250314"))) << days;
    }
    // One day is the smallest window that counts: on 14 March it keeps the 13th and removes the
    // 12th.
    config.set("log_retain_days", 1);
    touch("operation_20250312.log");
    logger.cleanup_expired();
    EXPECT_FALSE(TempDir::exists(log_file("20250312")));
}

// An empty root must not turn into a path such as "/manager_logs" or one relative to the current
// folder; the line is dropped and no folder is created.
TEST_F(LoggerFixture, NoInstallRootWritesNothing) {
    config.set("install_path", "");
    logger.write("x");
    logger.flush();
    EXPECT_EQ(logger._get_log_dir(), "");
    EXPECT_FALSE(TempDir::exists(logs));
    EXPECT_FALSE(TempDir::exists(dir.file("root")));
}

TEST(InstallPaths, FoldersUnderTheRoot) {
    const InstallPaths paths = get_paths("/srv/sf");
    EXPECT_EQ(paths.steamcmd_dir, "/srv/sf/steamcmd");
    EXPECT_EQ(paths.server_dir, "/srv/sf/server");
    EXPECT_EQ(paths.steamcmd_exe, "/srv/sf/steamcmd/steamcmd.sh");
    EXPECT_EQ(paths.backup_dir, "/srv/sf/backups");
    // An empty root gives empty paths and not "/steamcmd", so callers can tell that nothing is
    // configured.
    const InstallPaths none = get_paths("");
    EXPECT_TRUE(none.steamcmd_dir.empty() && none.server_dir.empty() && none.steamcmd_exe.empty() &&
                none.backup_dir.empty());
}

// One leading lowercase "v" is dropped and numbers are read until a part that is not one, so
// "2.x.1" gives {2}. If not even the first part can be read, the result is {0, 0}; that includes
// 99999999999999999999, which does not fit a long long.
TEST(Versions, ParseAndCompareAsNumberLists) {
    using V = std::vector<long long>;
    const std::pair<std::string, V> cases[] = {
        {"v2.3.1", {2, 3, 1}},
        {"v1.0.1 beta", {1, 0, 1}},
        {"2.3", {2, 3}},
        {"2.x.1", {2}},
        {"beta", {0, 0}},
        {"V2.3", {0, 0}},
        {" 2 . 10 ", {2, 10}},
        {"", {0, 0}},
        {"99999999999999999999.1", {0, 0}},
        {"v10.0.0-rc1", {10, 0, 0}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_version(text), expected) << text;
    }
    // Lists compare element by element, and a list that runs out first is the smaller: {2, 3}
    // comes before {2, 3, 0}. As numbers 3 is below 10, where a comparison as text would put "10"
    // first.
    EXPECT_LT(parse_version("2.3"), parse_version("2.3.0"));
    EXPECT_LT(parse_version("v2.3.1"), parse_version("v2.10.0"));
    EXPECT_GT(parse_version("v3"), parse_version("v2.99.99"));
}
