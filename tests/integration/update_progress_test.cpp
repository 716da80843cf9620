// The installer progress window: its log parser, and its states offscreen, driven step by step.
#include <gtest/gtest.h>

#include <QFile>

#include "app/update_progress_window.h"
#include "core/i18n.h"
#include "support/temp_dir.h"

using namespace orvane;
using orvane::test::TempDir;

namespace {

// Builds a log of `count` identical lines. The default line has text after its bracketed stamp, so
// each one counts as an entry, and it names no extracted file.
QByteArray entries(int count, const char* line = "[12:00:01] Dir: C:\\Orvane") {
    QByteArray log;
    for (int i = 0; i < count; ++i) {
        log += QByteArray(line) + "\r\n";
    }
    return log;
}

}  // namespace

// An entry is a line that opens with a bracketed stamp, leading spaces allowed, and has text after
// it. The file name comes from the last "Extracting:" line, cut after its last slash or backslash.
// A later empty path therefore clears the name, while a line without the colon leaves it alone.
TEST(InstallLog, CountsEntriesAndFindsTheLastExtractedFile) {
    // Longer than the window's label shows: the parser keeps the full name, and shortening is left
    // to `_shown_file_name`.
    const std::string long_name(50, 'n');
    const struct {
        const char* name;
        QByteArray log;
        InstallLogSummary expected;
    } cases[] = {
        {"empty", "", {0, ""}},
        {"time-only lines are no entries", "[12:00:01]\n[ 12:00:02.5 ]\n  [12:00:03]  \n", {0, ""}},
        {"lines without a bracket are no entries", "Log opened.\nExtracting: C:\\x\\a.dll\n", {0, ""}},
        {"entries", "[12:00:01] Setup started\n\n   [12:00:02] Dest: C:\\Orvane\n", {2, ""}},
        {"extracted file, either separator",
         "[1] Extracting temporary file: C:\\Temp\\is-1\\_setup64.tmp\r\n[2] Extracting: "
         "_internal/Qt6Core.dll\r\n",
         {2, "Qt6Core.dll"}},
        {"no colon after the word",
         "[1] Extracting: C:\\a\\first.dll\n[2] Extracting nothing\n",
         {2, "first.dll"}},
        {"empty path empties the name", "[1] Extracting: C:\\a\\first.dll\n[2] Extracting:   \n", {2, ""}},
        {"undecodable bytes are dropped", "[1] Extracting: C:\\a\\f\xff\xfeile.dll\n", {1, "file.dll"}},
        {"long names are kept whole",
         QByteArray("[1] Extracting: C:\\a\\") + long_name.c_str(),
         {1, long_name}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_parse_install_log(c.log), c.expected) << c.name;
    }
    EXPECT_EQ(_parse_install_log(entries(425)).entries, 425);
    // A log that does not exist gives an empty summary instead of an error, as the window may look
    // before the installer has written one.
    EXPECT_EQ(_parse_install_log_file("/nonexistent/_update_setup.log"), InstallLogSummary{});
}

// The percentage is count * 100 / 850 rounded down, then capped: 800 gives 94.1, so 94, and 808 is
// the first count to reach 95.
TEST(InstallLog, PercentTakes850EntriesAsCompleteAndStopsAt95) {
    const std::pair<int, int> cases[] = {{0, 0},    {1, 0},    {9, 1},    {425, 50},
                                         {800, 94}, {808, 95}, {850, 95}, {5000, 95}};
    for (const auto& [count, percent] : cases) {
        EXPECT_EQ(_install_percent(count), percent) << count;
    }
}

// 45 characters still fit. A name of 50 loses its first 8 and becomes three dots plus its last 42,
// which is 45 again.
TEST(InstallLog, LongFileNamesShowTheirEnd) {
    const QString name45(45, u'a');
    const QString name50 = QString(8, u'x') + QString(42, u'y');
    EXPECT_EQ(_shown_file_name(name45), name45);
    EXPECT_EQ(_shown_file_name(name50), "..." + QString(42, u'y'));
}

class ProgressWindow : public testing::Test {
protected:
    // Must stay declared before `program_dir`, which is initialised from its path.
    TempDir dir;
    QString program_dir = QString::fromStdString(dir.path());
    void SetUp() override { set_language("zh-CN"); }
    // The language outlives a window, so a test that switches it must not leave it changed for the
    // next one.
    void TearDown() override { set_language("zh-CN"); }
    void write_log(const QByteArray& log) { dir.write("_update_setup.log", log.toStdString()); }
    void signal() { dir.write("_update_done.signal", "done \r\n"); }
};

TEST_F(ProgressWindow, PreparingSweepsTheBarUntilTheLogSpeaks) {
    UpdateProgressWindow window(program_dir);
    EXPECT_EQ(window.windowTitle(), "正在安装更新");
    EXPECT_EQ(window.size(), QSize(440, 200));
    EXPECT_EQ(window.status_text(), "正在准备安装...");
    EXPECT_EQ(window.percent_text(), "0%");
    std::vector<int> bar;
    // 70 ticks cover one sweep up, one down and the turn at the bottom.
    for (int i = 0; i < 70; ++i) {
        window.tick();
        bar.push_back(window.bar_value());
    }
    EXPECT_EQ(bar[0], 3);
    EXPECT_EQ(bar[32], 99);
    EXPECT_EQ(bar[33], 100);  // 102, shown full; then back down in steps of 3
    EXPECT_EQ(bar[34], 99);
    EXPECT_EQ(bar[66], 3);
    EXPECT_EQ(bar[67], 0);
    EXPECT_EQ(bar[68], 3);

    window._check_log();  // no log yet
    EXPECT_EQ(window.status_text(), "正在准备安装...");
    EXPECT_FALSE(window.installing());
}

TEST_F(ProgressWindow, LogDrivesTheBarAndTheFileLabel) {
    UpdateProgressWindow window(program_dir);
    // 424 plain entries plus this one make 425, half of 850, hence 50%.
    write_log(entries(424) + "[12:00:09] Extracting: C:\\Orvane\\_internal\\" + QByteArray(50, 'q') + "\n");
    window._check_log();
    EXPECT_TRUE(window.installing());
    EXPECT_EQ(window.bar_value(), 50);
    EXPECT_EQ(window.percent_text(), "50%");
    EXPECT_EQ(window.status_text(), "正在安装... 50% (425 个文件)");
    EXPECT_EQ(window.file_text(), "..." + QString(42, u'q'));
    const int held = window.bar_value();
    window.tick();
    // A tick that still moved the bar here would overwrite the percentage taken from the log.
    EXPECT_EQ(window.bar_value(), held);  // the animation has let go

    // Replaces the earlier log, so the label counts 2000 and not 2425. Only the percentage is
    // capped, not the count.
    write_log(entries(2000));
    window._check_log();
    EXPECT_EQ(window.bar_value(), 95);
    EXPECT_EQ(window.status_text(), "正在安装... 95% (2000 个文件)");
}

TEST_F(ProgressWindow, SignalEndsInTheDoneStateAndClosesLater) {
    UpdateProgressWindow window(program_dir);
    write_log(entries(10));
    window._check_log();
    signal();  // may come while the log still says little
    // Polling consumes the signal file and fills the bar to 100, which log entries alone cannot
    // reach.
    window._poll();
    EXPECT_FALSE(TempDir::exists(dir.file("_update_done.signal")));
    EXPECT_EQ(window.bar_value(), 100);
    EXPECT_EQ(window.percent_text(), "100%");
    EXPECT_EQ(window.status_text(), "安装完成，正在启动新版本...");
    EXPECT_EQ(window.file_text(), "");
    EXPECT_TRUE(window.closing_soon());
    // The log no longer moves it back.
    window._check_log();
    // Ten entries would put the bar back at 1%, and a tick could restart the sweep; the done state
    // has to withstand both.
    window.tick();
    EXPECT_EQ(window.bar_value(), 100);
    EXPECT_EQ(window.status_text(), "安装完成，正在启动新版本...");
}

TEST_F(ProgressWindow, ShowsEnglishWhenTheSystemSpeaksIt) {
    // Set before the window is built, because its title and first status are checked straight
    // after construction.
    set_language("en");
    UpdateProgressWindow window(program_dir);
    EXPECT_EQ(window.windowTitle(), "Installing Update");
    EXPECT_EQ(window.status_text(), "Preparing installation...");
    write_log(entries(425));
    window._check_log();
    EXPECT_EQ(window.status_text(), "Installing... 50% (425 files)");
    signal();
    window._poll();
    EXPECT_EQ(window.status_text(), "Installation complete. Launching new version...");
}
