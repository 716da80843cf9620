// The log line path: recent lines, the panel, the viewer.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "support/app_fixture.h"

namespace orvane {
namespace {

using test::AppFixture;

// Follows log lines from log_message() or the event bus to the places where they can be read: the
// dashboard panel, the recent list, the operation log file and the viewer. The panel is filled
// after the call that logs has returned, so the tests wait for the last message to appear before
// they check limits, scrolling or files.
class AppLog : public AppFixture {
protected:
    // The "] " that closes the time stamp is part of the match, so the whole message must agree,
    // not just its tail. The message has to be the newest line in the panel.
    static bool shows_last(App& window, const QString& message) {
        return wait_until(
            [&] { return window.dashboard()->log_panel()->toPlainText().endsWith("] " + message); });
    }
};

TEST_F(AppLog, PanelKeepsTheNewest600AndRecentLogsTheNewest500) {
    App& window = open();
    for (int i = 1; i <= 601; ++i) {
        window.log_message("line " + std::to_string(i));
    }
    ASSERT_TRUE(shows_last(window, "line 601"));
    const QStringList panel = window.dashboard()->log_panel()->toPlainText().split('\n');
    ASSERT_EQ(panel.size(), 600);
    EXPECT_TRUE(panel.first().endsWith("] line 2"));
    EXPECT_TRUE(panel.last().endsWith("] line 601"));
    EXPECT_TRUE(panel.last().contains(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] line 601$")));
    const auto recent = window.recent_logs();
    ASSERT_EQ(recent.size(), 500u);
    EXPECT_TRUE(QString::fromStdString(recent.front()).endsWith("] line 102"));
}

TEST_F(AppLog, BusLinesFromAnyThreadReachThePanelAndTheOperationLog) {
    App& window = open();
    // join() only ensures that the worker has sent the event; the panel still needs the event loop
    // to show it.
    std::thread([&] { bus.emit(EV::LOG, {{"message", std::string("from a worker")}}); }).join();
    ASSERT_TRUE(wait_until(
        [&] { return window.dashboard()->log_panel()->toPlainText().endsWith("] from a worker"); }));
    // Lines the logger still holds must be on disk before the file is read.
    window.op_logger.flush();
    const QDir logs(QString::fromStdString(dir.file("install/manager_logs")));
    const QStringList files = logs.entryList({"operation_*.log"});
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(test::TempDir::read_file(logs.filePath(files.first()).toStdString()).find("from a worker") !=
                std::string::npos);
}

TEST_F(AppLog, ScrolledUpPanelStaysWhereTheUserLeftIt) {
    App& window = open();
    // Enough lines to overflow the panel, as there is nothing to scroll otherwise.
    for (int i = 0; i < 200; ++i) {
        window.log_message("filler " + std::to_string(i));
    }
    ASSERT_TRUE(shows_last(window, "filler 199"));
    QScrollBar* bar = window.dashboard()->log_panel()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());  // followed the end
    // A position short of the maximum counts as reading back, so the next line must not move it.
    // Returning to the maximum turns following on again.
    bar->setValue(3);
    window.log_message("while reading");
    ASSERT_TRUE(shows_last(window, "while reading"));
    EXPECT_EQ(bar->value(), 3);
    bar->setValue(bar->maximum());
    window.log_message("follows again");
    ASSERT_TRUE(shows_last(window, "follows again"));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(AppLog, ViewerShowsTheDayFilesOldestFirstThenThisSession) {
    // The newer day is written first, so the expected order cannot come from the order of
    // creation.
    dir.write("install/manager_logs/operation_20261219.log", "[08:00:00] older day\n\n");
    dir.write("install/manager_logs/operation_20261218.log", "[07:00:00] oldest day\n");
    dir.write("install/manager_logs/notes.txt", "not a log");
    App& window = open();
    window.log_message("this run");
    const QString text = window._collect_all_logs();
    const int oldest = text.indexOf("===== operation_20261218.log =====\n[07:00:00] oldest day");
    // The file ends in two line breaks, yet the next heading follows after one: trailing blank
    // lines are trimmed.
    const int older = text.indexOf("===== operation_20261219.log =====\n[08:00:00] older day\n=====");
    const int session = text.indexOf("===== 当前会话 =====\n[");
    // indexOf() gives -1 for missing text, so this chain proves that the three parts exist as well
    // as their order.
    EXPECT_GE(oldest, 0);
    EXPECT_GT(older, oldest);
    EXPECT_GT(session, older);
    EXPECT_TRUE(text.endsWith("] this run"));
    EXPECT_FALSE(text.contains("not a log"));

    window.show_all_logs();
    auto* viewer = window.findChild<QDialog*>("log_viewer");
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), "所有日志");
    // The files are read beside the window; the text arrives soon after.
    EXPECT_TRUE(wait_until(
        [&] { return viewer->findChild<QPlainTextEdit*>()->toPlainText() == window._collect_all_logs(); }));
}

TEST_F(AppLog, ViewerWithNothingToShowSaysSo) {
    config->set("install_path", "");
    App& window = open();
    config->set("install_path", "");  // construction filled it in; no log folder now
    EXPECT_EQ(window._collect_all_logs(), "暂无日志");
}

}  // namespace
}  // namespace orvane
