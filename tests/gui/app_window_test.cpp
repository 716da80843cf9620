// Construction of the main window and its shared facilities.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <thread>

#include <QLabel>
#include <QPushButton>
#include "core/i18n.h"

#include "support/app_fixture.h"

namespace orvane {
namespace {

using test::AppFixture;

// Adds nothing of its own: open(), config, script and the app under test come from AppFixture, and
// this class only gives the tests a suite name.
class AppWindow : public AppFixture {};

TEST_F(AppWindow, OpensOnTheDashboardWithEveryPageAndTheHeader) {
    App& window = open();
    EXPECT_EQ(window.windowTitle(), "Orvane v2.3.1");
    EXPECT_EQ(window.minimumSize(), QSize(1000, 700));
    EXPECT_EQ(window.current_view, "dashboard");
    for (const NavItem& item : NAV_ITEMS) {
        // Stops at a missing page, because the visibility checks that follow call straight through
        // page().
        ASSERT_NE(window.page(item.key), nullptr) << item.key;
    }
    EXPECT_TRUE(window.page("dashboard")->isVisible());
    EXPECT_FALSE(window.page("about")->isVisible());
    ASSERT_TRUE(window.header()->start_button() && window.header()->stop_button() &&
                window.header()->restart_button());
    EXPECT_TRUE(window.header()->start_button()->isEnabled());
    EXPECT_FALSE(window.header()->restart_button()->isEnabled());
    EXPECT_EQ(window.navigation()->buttons().size(), 7u);
    EXPECT_TRUE(window.dashboard()->log_panel());
    screenshot("window_dashboard_classic_light_zh");
}

TEST_F(AppWindow, LanguageArgumentWinsAndIsStored) {
    struct Case {
        std::vector<std::string> args;
        std::string stored;
        std::string expected;
    };
    // An unsupported language is passed over, so fr leaves the stored en. With several arguments
    // the last one counts, and blanks around it are trimmed: zh-CN followed by " en " gives en.
    // Without an argument the stored value stays.
    const std::vector<Case> cases = {
        {{"--lang=en"}, "zh-CN", "en"},
        {{"--lang=fr"}, "en", "en"},
        {{"--lang=zh-CN", "--lang= en "}, "zh-CN", "en"},
        {{}, "zh-CN", "zh-CN"},
    };
    for (const Case& c : cases) {
        config->set("language", c.stored);
        open(c.args);
        EXPECT_EQ(get_language(), c.expected);
        // A second ConfigManager reads the settings file anew, which proves the choice reached the
        // disk and not just the live object.
        EXPECT_EQ(ConfigManager(settings_path()).get("language"), c.expected);
        // Lets go of this window, so that the next case starts from its own open() with its own
        // stored language.
        app.reset();
    }
    // The language is shared by the whole process, and other tests compare Chinese texts.
    set_language("zh-CN");
}

TEST_F(AppWindow, EmptyInstallRootBecomesTheDataFolder) {
    // Has to be set before open(), since the replacement is expected to have happened by the time
    // the window stands.
    config->set("install_path", "");
    open();
    EXPECT_EQ(ConfigManager(settings_path()).get("install_path"), dir.file("data"));
}

TEST_F(AppWindow, UiQueueRunsOnTheWindowThreadInOrderAndDropsAFailure) {
    App& window = open();
    std::vector<int> ran;
    std::vector<bool> on_window_thread;
    std::thread worker([&] {
        for (int i = 1; i <= 3; ++i) {
            // i is captured by value because the job may run after the loop has moved on. The
            // vectors need no lock: the worker only queues the jobs that fill them.
            window.ui_call([&, i] {
                ran.push_back(i);
                on_window_thread.push_back(QThread::currentThread() == window.thread());
            });
            if (i == 2) {
                // Queued between 2 and 3, so the arrival of 3 shows that a throwing job does not
                // end the queue.
                window.ui_call([] { throw std::runtime_error("queued failure"); });
            }
        }
    });
    // The window thread is blocked here, so ui_call must return without waiting for its job to
    // run, or this join would never end.
    worker.join();
    ASSERT_TRUE(wait_until([&] { return ran.size() == 3; }, 1000));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(on_window_thread, (std::vector<bool>{true, true, true}));
    // A failing queued job raises no error box, unlike an exception that escapes an event handler.
    EXPECT_TRUE(script->of_kind("error").empty());
}

// A result box left open (overnight, say) must not hold back a scheduled stop or the log.
TEST_F(AppWindow, AnOpenBoxHoldsBackNeitherTheQueueNorTheServicesReactions) {
    App& window = open();
    // Start is not available while running, so finding it enabled later means the scheduled stop
    // was handled.
    window.set_running_ui();
    // Atomic because the worker polls it while the window thread sets it; box_closed is touched on
    // the window thread alone.
    std::atomic<bool> box_open{false};
    bool box_closed = false;
    // Asked while the box is up: true keeps it open. It closes only after both the stop and the
    // log line have taken effect behind it.
    script->keep_open = [&] {
        box_open = true;
        const bool stopped = window.header()->start_button()->isEnabled();
        const bool logged =
            window.dashboard()->log_panel()->toPlainText().contains("] while the box is open");
        return !(stopped && logged);
    };
    // The box opens inside a queued job, so that job is still unfinished while the worker's two
    // events have to get through.
    window.ui_call([&] {
        window.dialogs->info(&window, "成功", "安装/更新完成！");
        box_closed = true;
    });
    std::thread worker([&] {
        // Without a deadline the worker would spin for good if the box never opened, and join()
        // would hang.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!box_open && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        bus.emit(EV::LOG, {{"message", std::string("while the box is open")}});
        bus.emit(EV::SCHEDULE_STOP);
    });
    // Waits longer than the worker's five seconds. The result is asserted after join(), because
    // leaving the test with a joinable std::thread would terminate the program.
    const bool closed = wait_until([&] { return box_closed; }, 6000);
    worker.join();
    ASSERT_TRUE(closed);
    EXPECT_FALSE(script->box_timed_out);
}

TEST_F(AppWindow, ErrorsEscapingCallbacksAreLoggedAndShownOnce) {
    App& window = open();
    // Far longer than the 800 characters allowed for the details, to show that the limit does not
    // cut the message itself.
    const std::string long_text(2000, 'x');
    QAbstractButton* button = window.navigation()->button("help");
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [&] { throw std::runtime_error("boom " + long_text); });
    QTest::mouseClick(button, Qt::LeftButton);  // through the application's event handling, as a user's click
    ASSERT_EQ(script->of_kind("error").size(), 1u);
    const auto box = script->of_kind("error").front();
    EXPECT_EQ(box.title, "错误");
    const QStringList parts = box.text.split("\n\n");
    EXPECT_EQ(parts.first().toStdString(), "boom " + long_text);
    // The box holds the message, a blank line and the details; the 2 is the "\n\n" between them.
    EXPECT_LE(box.text.size() - parts.first().size() - 2, 800);
    const auto lines = window.recent_logs();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("] ❌ 界面操作异常: boom xxx"), std::string::npos);

    // A second way in, with no mouse event involved. The count going from one to two shows one box
    // for each failure.
    QTimer::singleShot(0, &window, [] { throw std::logic_error("from a timer"); });
    ASSERT_TRUE(wait_until([&] { return script->of_kind("error").size() == 2; }));
    const QString timer_box = script->of_kind("error").back().text;
    EXPECT_TRUE(timer_box.startsWith("from a timer\n\n"));
    EXPECT_TRUE(timer_box.contains("std::logic_error: from a timer")) << timer_box.toStdString();
}

TEST_F(AppWindow, SpinButtonsStepWithinTheirBoundsAndRefuseText) {
    App& window = open();
    QWidget* page = window.page("about");
    auto* holder = new QWidget(page);
    WindowVariable& players = window.var("max_players");
    kit::make_form_row(holder, "players", &players, "spinbox", Json{{"to", 6}, {"from_", 1}});
    QList<QAbstractButton*> buttons = holder->findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), 2);
    // The buttons are told apart by their label, so the test does not depend on the order in which
    // the row creates them.
    QAbstractButton* plus = buttons[0]->text() == "+" ? buttons[0] : buttons[1];
    QAbstractButton* minus = plus == buttons[0] ? buttons[1] : buttons[0];
    struct Step {
        QString before;
        QAbstractButton* button;
        QString after;
    };
    // The range is 1 to 6. Fractions are cut before stepping, so 3.9 minus one gives 2. An empty
    // field ends at 1 either way, and a step beyond a bound stays on it.
    for (const Step& step : std::vector<Step>{{"5", plus, "6"},
                                              {"6", plus, "6"},
                                              {"", plus, "1"},
                                              {"3.9", minus, "2"},
                                              {"1", minus, "1"},
                                              {"", minus, "1"}}) {
        players.set_text(step.before);
        plus->parentWidget();
        step.button->click();
        EXPECT_EQ(players.text(), step.after) << step.before.toStdString();
        EXPECT_EQ(holder->findChild<QLineEdit*>()->text(), step.after);
    }
    // Text that is no number is left as typed and reported, with one error box over the whole
    // test.
    players.set_text("abc");
    plus->click();
    EXPECT_EQ(players.text(), "abc");
    EXPECT_EQ(script->of_kind("error").size(), 1u);
}

TEST_F(AppWindow, CopyToClipboardConfirms) {
    App& window = open();
    window.copy_to_clipboard("127.0.0.1:7777");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "127.0.0.1:7777");
    ASSERT_EQ(script->of_kind("info").size(), 1u);
    EXPECT_EQ(script->boxes.back().title, "已复制");
    EXPECT_EQ(script->boxes.back().text, "127.0.0.1:7777");
}

TEST_F(AppWindow, BrowseDirTakesTheChosenFolderAndCancelKeepsTheValue) {
    App& window = open();
    WindowVariable& root = window.var("install_path");
    root.set_text("/before");
    // No path has been queued in the script yet, so the dialog returns as cancelled.
    window.browse_dir(&root);  // cancelled
    EXPECT_EQ(root.text(), "/before");
    script->paths.push_back(QString("/chosen"));
    window.browse_dir(&root);
    EXPECT_EQ(root.text(), "/chosen");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// The size is 1440x920, or the screen less 40 each way if that is smaller. It is centred across
// and sits 20 above the middle: for 1920x1080, x = (1920 - 1440) / 2 = 240 and y = (1080 - 920) /
// 2 - 20 = 60. The third case adds the screen's own origin to both.
TEST(MainWindowGeometry, SitsAboveTheCentreAndFitsTheScreen) {
    EXPECT_EQ(main_window_geometry(QRect(0, 0, 1920, 1080)), QRect(240, 60, 1440, 920));
    EXPECT_EQ(main_window_geometry(QRect(0, 0, 1366, 768)), QRect(20, 0, 1326, 728));
    EXPECT_EQ(main_window_geometry(QRect(1920, 30, 1920, 1050)), QRect(1920 + 240, 30 + 45, 1440, 920));
}

}  // namespace
}  // namespace orvane
