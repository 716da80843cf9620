// The self-update as a user meets it on the About page: the channel switch, the checks (by hand
// and at start), the update dialogs, and an update from a signed package on a loopback HTTPS
// update server, with the boxes answered by the script.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <mutex>

#include "core/i18n.h"
#include "core/log_book.h"
#include "support/app_fixture.h"
#include "support/archive_writer.h"
#include "support/event_recorder.h"
#include "support/manual_clock.h"
#include "support/minisign_tool.h"
#include "support/simulated_server.h"
#include "support/test_certificate.h"
#include "support/update_server.h"
#include "ui/dialogs/update_dialogs.h"
#include "ui/qt_text.h"
#include "ui/views/about_page.h"
#include "ui/window_console.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The update's own waits (retries, the pause before a restart) end at once.
class NoWaitClock final : public Clock {
public:
    // Real time is passed through. Just the waiting is cut out, so time stamps written during an
    // update look normal.
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    // Returns at once, with false when a stop was requested and true otherwise. Code that waits on
    // this clock therefore still notices a cancel.
    bool sleep_for(std::chrono::milliseconds, std::stop_token stop) override {
        return !stop.stop_requested();
    }
    bool sleep_until(const QDateTime&, std::stop_token stop) override { return !stop.stop_requested(); }
};

}  // namespace

// Takes the addresses the window would open in the browser.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Kept in the order of opening and not cleared between the rounds of a test, so a check has to
    // look at the last entry.
    QStringList urls;
public Q_SLOTS:
    // Must stay a slot with this name: SetUp registers it with QDesktopServices by the string
    // "open", which is looked up at run time.
    void open(const QUrl& url) { urls << url.toString(); }
};

namespace {

// Gives a test a window whose updater talks to a loopback server, trusts the test's key and
// certificate, and copies into a temporary program folder. By default the running version is
// v2.3.1 and the server offers v2.4.0. Tests change the server, the config or the options first
// and open the window afterwards, because the window is built from them.
class AppUpdate : public test::AppFixture {
protected:
    test::UpdateServer server;  // HTTPS, as the primary address is
    std::string unreachable = test::unreachable_base_url();
    NoWaitClock instant;
    test::ManualClock update_clock;  // for the tests that hold the update's own waits
    test::ManualClock window_clock;  // for the tests that drive the window's time
    OpenedUrls opened;
    std::vector<std::string> detached;  // programs an update tried to start
    std::optional<int> ended;           // how the update would have ended the process

    // The base fixture goes first, since the config and the temporary folder used below come from
    // it. The options must be filled before open.
    void SetUp() override {
        AppFixture::SetUp();
        // The primary address works and the fallback does not, so a test that passes with this
        // setup got its answers from the primary.
        point_at(server.base_url(), unreachable);
        updater_options.clock = &instant;
        // Packages are checked against the test's own key, the same one publish_package signs
        // with. The certificate file in the next line lets the HTTPS connection to the loopback
        // server be verified.
        updater_options.public_key = test::test_signing_key().public_key;
        updater_options.ca_file = test::test_certificate().cert_path;
        // A development run, copying into a program folder of the test's own; nothing started or ended.
        updater_options.packaged = false;
        updater_options.in_place_root = dir.file("program");
        updater_options.program_path = dir.file("program/orvane");
        // Records the program and reports success, so the updater goes on as if the new process
        // had started.
        updater_options.start_detached = [this](const DetachedCommand& command, std::string&) {
            detached.push_back(command.program);
            return true;
        };
        updater_options.end_process = [this](int code) { ended = code; };
        dir.write("program/orvane", "old program");
        // The default offer. It is newer than the running v2.3.1, so a check finds an update
        // unless a test publishes another version record.
        server.put_json("/test/version.json", R"({"version": "v2.4.0"})");
        server.put_json(
            "/test/changelog.json",
            R"({"v2.4.0": "· 新功能：关于页检查更新\n· 修复若干问题", "v2.3.1": "v2.3.1 的说明", "default": "x"})");
        // URL handlers are registered for the whole process. They catch links the window would
        // otherwise hand to the desktop, and TearDown has to remove them because they point at a
        // member of this fixture.
        for (const char* scheme : {"http", "https", "mailto"}) {
            QDesktopServices::setUrlHandler(scheme, &opened, "open");
        }
    }
    void TearDown() override {
        AppFixture::TearDown();
        // Runs just for tests that installed a server. A failed assertion can leave a test early
        // with its processes still alive, and they would hold their ports.
        if (QDir(QString::fromStdString(dir.file("install/server"))).exists()) {
            test::kill_processes_under(dir.canonical_path() + "/install/server");  // a server a test started
        }
        for (const char* scheme : {"http", "https", "mailto"}) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
        // The language belongs to the process, not to the window, so a test that ended in English
        // would change the texts the next test sees.
        set_language("zh-CN");
    }

    // Saved at once, so the file and the config in memory name the same addresses. Call it before
    // open, as the tests do.
    void point_at(const std::string& base, const std::string& fallback) {
        config->set("update_base_url", base);
        config->set("update_fallback_url", fallback);
        config->save();
    }
    // Publishes a package of the new version on the test channel, signed as tools/release signs.
    void publish_package(const test::ArchiveWriter& writer, bool signed_package = true) {
        const std::string zip = dir.file("Orvane.zip");
        writer.save(zip);
        server.put("/test/Orvane.zip", {.body = test::TempDir::read_file(zip)});
        // The signature also covers a comment with the file name and version, which has to agree
        // with the version record. Leaving the signature out gives a package that the updater must
        // refuse.
        if (signed_package) {
            server.put("/test/Orvane.zip.minisig",
                       {.body = test::minisign_sign(test::test_signing_key(), zip,
                                                    "file:Orvane.zip version:v2.4.0")});
        }
    }

    // Looked up on each call and not kept, because a language switch or a finished update rebuilds
    // the pages and would leave a stored pointer dangling.
    AboutPage* about() const { return qobject_cast<AboutPage*>(app->page("about")); }
    // A dialog of that name on show, or null.
    QDialog* shown(const char* name) const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed ones
        for (QDialog* dialog : app->findChildren<QDialog*>(name)) {
            if (dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }
    // Polls shown until the dialog is visible. The result is null when the time runs out, so
    // callers assert on it before they use it.
    QDialog* wait_for_dialog(const char* name, int timeout_ms = 10000) {
        QDialog* found = nullptr;
        wait_until([&] { return (found = shown(name)) != nullptr; }, timeout_ms);
        return found;
    }
    // Finds a child widget by type and object name. A missing owner or child is recorded as a
    // failure that names the part, and the caller gets null.
    template <typename Widget>
    static Widget* part(QWidget* owner, const char* name) {
        Widget* found = owner ? owner->findChild<Widget*>(name) : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QString text_of(QDialog* dialog, const char* name) {
        if (auto* area = part<QPlainTextEdit>(dialog, name)) {
            return area->toPlainText();
        }
        return {};
    }
    // Counts log lines that contain the text, not occurrences, so a line that holds it twice adds
    // one.
    int logged(const std::string& part) const {
        int count = 0;
        for (const std::string& line : app->recent_logs()) {
            count += line.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    // The page is shown first, as a user would do. The click is delivered directly, and the check
    // then runs on while the test continues, so results have to be waited for.
    void press_check() {
        app->switch_view("about");
        about()->check_button()->click();
    }
    void dialog_screenshot(const std::string& name, QDialog* dialog) {
        ASSERT_NE(dialog, nullptr) << name;
        // Lets pending layout and paint events run, or the picture could show the dialog half
        // built. The language in the name keeps the rounds of a loop from overwriting each other.
        QApplication::processEvents();
        screenshot(name + "_" + get_language(), dialog);
    }
};

TEST_F(AppUpdate, CheckByHandOffersTheNewVersionWithItsChangelogAndHistory) {
    // Two local entries, one of them for v2.3.1, which the remote changelog also describes. The
    // overlap is needed to see which text wins in the history dialog.
    dir.write("data/update_history.txt",
              "=== v2.3.0 @ 2025-01-01 10:00:00 ===\n旧版本的记录\n\n=== v2.3.1 @ 2025-02-01 10:00:00 "
              "===\n本地记录\n\n");
    for (const char* language : {"zh-CN", "en"}) {
        config->set("language", language);
        config->save();
        open();
        SCOPED_TRACE(language);
        press_check();
        // Checked right after the click, before any events are processed: the button is locked and
        // the label changed by the click itself, not by the answer of the server.
        EXPECT_FALSE(about()->check_button()->isEnabled());
        EXPECT_EQ(about()->remote_ver_label()->text(), _q("检查中..."));

        QDialog* dialog = wait_for_dialog("update_dialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), _q("新版本 ") + "v2.4.0");
        EXPECT_EQ(part<QLabel>(dialog, "update_header")->text(),
                  _q("📦 发现新版本 {}（当前: {}）", "v2.4.0", "v2.3.1"));
        EXPECT_EQ(text_of(dialog, "changelog"), "· 新功能：关于页检查更新\n· 修复若干问题");
        EXPECT_EQ(about()->remote_ver_label()->text(), _q("最新({}): {}", _("测试版"), "v2.4.0"));
        EXPECT_TRUE(about()->check_button()->isEnabled());
        EXPECT_FALSE(app->updates().checking());
        dialog_screenshot("dialog_update_new_version", dialog);

        // The local history with the remote changelogs over it, newest first, the running one marked.
        part<QPushButton>(dialog, "show_history")->click();
        QDialog* history = wait_for_dialog("update_history_dialog");
        ASSERT_NE(history, nullptr);
        EXPECT_EQ(history->windowTitle(), _q("历史更新日志"));
        // v2.4.0 is known from the server alone and v2.3.0 from the local file alone. For v2.3.1
        // the remote text replaces the local one, and the "default" entry of the changelog does
        // not appear as a version.
        EXPECT_EQ(text_of(history, "history_text"),
                  "━━━ v2.4.0 ━━━\n· 新功能：关于页检查更新\n· 修复若干问题\n\n━━━ v2.3.1 ◀ " +
                      _q("当前版本") + " ━━━\nv2.3.1 的说明\n\n━━━ v2.3.0 ━━━\n旧版本的记录\n");
        dialog_screenshot("dialog_update_history", history);
        part<QPushButton>(history, "close")->click();
        part<QPushButton>(dialog, "close")->click();
        EXPECT_EQ(shown("update_dialog"), nullptr);
        EXPECT_TRUE(script->boxes.empty());
        // The window is closed before the next language is set, so the next round builds a fresh
        // one with that language from the start.
        app.reset();
    }
    EXPECT_EQ(server.count("/test/Orvane.zip"), 0);  // nothing downloaded without "立即更新"
}

TEST_F(AppUpdate, UpToDateAndManualUpdateDialogs) {
    for (const char* language : {"zh-CN", "en"}) {
        config->set("language", language);
        config->save();
        open();
        SCOPED_TRACE(language);
        // The record is published again in each round because the second half of the loop replaces
        // it with v3.0.0.
        server.put_json("/test/version.json", R"({"version": "v2.3.1"})");
        press_check();
        QDialog* latest = wait_for_dialog("update_latest_dialog");
        ASSERT_NE(latest, nullptr);
        EXPECT_EQ(latest->windowTitle(), _q("检查更新"));
        EXPECT_EQ(part<QLabel>(latest, "latest_text")->text(),
                  _q("✅ 当前已是最新版本 {}", "v2.3.1") + "\n" + _q("远程版本: {}", "v2.3.1"));
        dialog_screenshot("dialog_update_latest", latest);
        part<QPushButton>(latest, "close")->click();

        // Installations this old are sent to a download by hand; no changelog is fetched for it.
        server.put_json(
            "/test/version.json",
            R"({"version": "v3.0.0", "manual_below": "v3.0.0", "manual_url": "https://example.org/orvane-3.zip"})");
        // The count so far is taken as the base, since earlier checks may have fetched changelogs.
        // It must be the same after the manual dialog.
        const int changelogs = server.count("/test/changelog.json");
        // The running v2.3.1 is below manual_below, v3.0.0, so this check leads to the manual
        // dialog and not to the usual offer.
        press_check();
        QDialog* manual = wait_for_dialog("manual_update_dialog");
        ASSERT_NE(manual, nullptr);
        EXPECT_EQ(manual->windowTitle(), _q("大版本更新提示"));
        EXPECT_TRUE(
            part<QLabel>(manual, "manual_text")
                ->text()
                .startsWith(_q("检测到大版本更新：{} → "
                               "{}"
                               "\n\n由于本次更新更换了程序打包格式，\n无法通过自动更新完成升级。\n\n请点击下"
                               "方按钮下载更新包，解压后将全部文件\n覆盖到当前程序目录即可完成更新。",
                               "v2.3.1", "v3.0.0")));
        dialog_screenshot("dialog_update_manual", manual);
        part<QPushButton>(manual, "download_package")->click();
        // Reading with value gives an empty string when nothing was opened, so a missing link
        // fails the comparison instead of reading outside the list.
        EXPECT_EQ(opened.urls.value(opened.urls.size() - 1), "https://example.org/orvane-3.zip");
        EXPECT_NE(shown("manual_update_dialog"), nullptr);  // it stays for the user to close
        EXPECT_EQ(server.count("/test/changelog.json"), changelogs);
        app.reset();
    }
}

TEST_F(AppUpdate, SecondClickWhileCheckingDoesNothing) {
    // With the manual clock the check stays stuck in its first wait until the test advances time.
    // That keeps it running for as long as the second click needs.
    updater_options.clock = &update_clock;
    point_at(unreachable, server.base_url());  // the check waits between its tries of the primary
    App& window = open();
    press_check();
    EXPECT_FALSE(about()->check_button()->isEnabled());
    // The disabled button swallows this click. The direct call in the next line gets past the
    // button and has to be stopped by the check that is already running.
    about()->check_button()->click();
    window.check_controller_update();
    EXPECT_EQ(logged("检查管理器更新"), 1);

    // The waits between tries grow from 1000 to 1600 to 2200 ms. Time moves once the check is
    // asleep for that wait; advancing earlier would be lost and leave it sleeping.
    for (const auto wait : {1000ms, 1600ms, 2200ms}) {
        ASSERT_TRUE(update_clock.wait_for_sleeper(wait)) << wait.count();
        update_clock.advance(wait);
    }
    // The version record came from the fallback; the changelogs walk the mirrors again.
    ASSERT_TRUE(wait_until([&] { return !window.updates().checking(); }, 10000));
    // The count is for the server in the fallback role. The tries of the primary went to the
    // unreachable address and do not show up here.
    EXPECT_EQ(server.count("/test/version.json"), 1);
    EXPECT_EQ(logged("检查管理器更新"), 1);
    EXPECT_EQ(logged("⚠️ 更新入口不可用，尝试备用入口"), 1);
    ASSERT_TRUE(wait_until(
        [&] {
            // The changelog fetch repeats the same waits at a moment the test cannot know. Each
            // poll therefore looks for a sleeper without waiting and releases it, so the window's
            // events keep running in between.
            for (const auto wait : {1000ms, 1600ms, 2200ms}) {
                if (update_clock.wait_for_sleeper(wait, 0)) {
                    update_clock.advance(wait);
                }
            }
            return shown("update_dialog") != nullptr;
        },
        10000));
}

TEST_F(AppUpdate, UnreachableServerByHandIsSaidInTheLabelAndTheLogOnly) {
    point_at(unreachable, unreachable);
    App& window = open();
    press_check();
    ASSERT_TRUE(wait_until([&] { return !window.updates().checking(); }, 10000));
    // The end of the check and the change of the label are separate steps, so the label gets a
    // wait of its own.
    ASSERT_TRUE(wait_until([&] { return about()->remote_ver_label()->text().startsWith("⚠️"); }));
    EXPECT_EQ(about()->remote_ver_label()->text(),
              "⚠️ 无法连接到更新服务器，请检查网络连接，可稍后重试");
    // The bracket in the searched text ties the match to a message that directly follows one, so a
    // longer line that quotes the same words further in is not counted.
    EXPECT_EQ(logged("] ⚠️ 无法连接到更新服务器，请检查网络连接"), 1);
    EXPECT_EQ(logged("更新检查失败"), 1);
    EXPECT_TRUE(script->boxes.empty());
    EXPECT_TRUE(about()->check_button()->isEnabled());
    for (const char* name : {"update_dialog", "update_latest_dialog", "manual_update_dialog"}) {
        EXPECT_EQ(shown(name), nullptr) << name;
    }
}

// The start's check waits on the window's clock: 10 s, and once more 120 s after an unreachable one.
TEST_F(AppUpdate, AutomaticCheckAtStartRetriesOnceAndOpensOnlyTheNewVersionDialog) {
    // Has to be set before open, which hands the clock to the window. After that, time stands
    // still except where the test advances it.
    clock = &window_clock;
    // Log events can arrive from the thread that runs the check while the test reads the list, so
    // both sides take this lock.
    std::mutex mutex;
    std::vector<QDateTime> checks;
    bus.subscribe(EV::LOG, [&](const Payload& payload) {
        if (payload.get<std::string>("message").starts_with("检查管理器更新")) {
            std::lock_guard lock(mutex);
            checks.push_back(window_clock.now());
        }
    });
    const auto check_count = [&] {
        std::lock_guard lock(mutex);
        return checks.size();
    };

    // Off: no check at all.
    open();
    ASSERT_TRUE(window_clock.wait_for_sleeper(10s));  // the backup loop's
    window_clock.advance(11s);
    // The 300 is real time in milliseconds: how long the test looks for a retry sleeper before it
    // accepts that there is none.
    EXPECT_FALSE(window_clock.wait_for_sleeper(120s, 300));
    EXPECT_EQ(check_count(), 0u);
    app.reset();

    // Unreachable: two silent checks 120 s apart, the label says so, and no dialog or box opens.
    config->set("auto_check_update", true);
    config->save();
    point_at(unreachable, unreachable);
    App& window = open();
    // The backup loop and the first check both sleep 10 s. Waiting for one sleeper could be
    // satisfied by the backup loop, and the advance would then come before the check had gone to
    // sleep.
    ASSERT_TRUE(window_clock.wait_for_sleepers(10s, 2));  // the backup loop's and the check's
    const QDateTime opened_at = window_clock.now();
    window_clock.advance(10s);
    ASSERT_TRUE(wait_until([&] { return check_count() == 1 && !window.updates().checking(); }, 10000));
    // The retry is scheduled after the failed check has ended, so the test waits for this sleeper
    // before it moves the clock by the 120 s.
    ASSERT_TRUE(window_clock.wait_for_sleeper(120s));
    window_clock.advance(120s);
    ASSERT_TRUE(wait_until([&] { return check_count() == 2 && !window.updates().checking(); }, 10000));
    EXPECT_FALSE(window_clock.wait_for_sleeper(120s, 300));  // no third
    // A further hour of window time, followed by a short real pause, would bring out a retry that
    // was scheduled with some other delay.
    window_clock.advance(1h);
    QTest::qWait(100);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(checks.size(), 2u);
        // Exact equality works because the clock moves in the test's own steps: the first check
        // falls at opening plus 10 s and the second at plus 130 s.
        EXPECT_EQ(checks[0], opened_at.addSecs(10));
        EXPECT_EQ(checks[0].secsTo(checks[1]), 120);
    }
    app->switch_view("about");
    EXPECT_EQ(about()->remote_ver_label()->text(), "检查失败");
    EXPECT_TRUE(script->boxes.empty());
    EXPECT_TRUE(app->findChildren<QDialog*>().isEmpty());
    app.reset();

    // Reachable: a newer version opens its dialog by itself; the same version shows nothing.
    point_at(server.base_url(), unreachable);
    for (const char* remote : {"v2.4.0", "v2.3.1"}) {
        server.put_json("/test/version.json", std::string(R"({"version": ")") + remote + "\"}");
        // The subscription outlives the windows and its list is not cleared, so new checks are
        // counted from this base.
        const size_t before = check_count();
        open();
        ASSERT_TRUE(window_clock.wait_for_sleepers(10s, 2));
        window_clock.advance(10s);
        ASSERT_TRUE(
            wait_until([&] { return check_count() == before + 1 && !app->updates().checking(); }, 10000));
        if (std::string(remote) == "v2.4.0") {
            EXPECT_NE(wait_for_dialog("update_dialog"), nullptr);
        } else {
            // Gives a dialog that is opened late the chance to appear, since its absence is what
            // the next line tests.
            QTest::qWait(100);
            EXPECT_EQ(shown("update_latest_dialog"), nullptr);
            EXPECT_EQ(about()->remote_ver_label()->text(), "");  // a silent check says nothing
        }
        EXPECT_FALSE(window_clock.wait_for_sleeper(120s, 300)) << remote;  // reached: no retry
        app.reset();
    }
}

TEST_F(AppUpdate, ChannelSwitchAsksBeforeTheTestChannelAndTheTipFollowsTheChannelInUse) {
    const struct {
        // An empty optional stands for a settings file without the key, which is a different case
        // from a stored value that is unknown.
        std::optional<std::string> stored;
        const char* chosen;
        const char* tip;
    } cases[] = {
        {"stable", "stable", "🔵 当前为稳定版通道：仅推送经过验证的正式版本"},
        {std::nullopt, "test",
         "🧪 当前为测试版通道：可提前体验新功能，但可能存在未知问题"},
        // The check uses the test channel for a value it does not know, so the page says that.
        {"beta", "test",
         "🧪 当前为测试版通道：可提前体验新功能，但可能存在未知问题"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        if (c.stored) {
            config->set("update_channel", *c.stored);
        } else {
            // Erasing through edit removes the key itself. Setting an empty value would test an
            // unknown channel instead of a missing one.
            config->edit([](Json& data) { data.erase("update_channel"); });
        }
        config->save();
        open();
        EXPECT_TRUE(about()->channel_button(c.chosen)->isChecked());
        EXPECT_EQ(about()->channel_tip_label()->text(), c.tip);
        app.reset();
    }

    config->set("update_channel", "stable");
    config->save();
    open();
    // The answer is queued before the click, because the question opens and is answered inside the
    // click.
    script->answers.push_back(false);
    about()->channel_button("test")->click();
    ASSERT_EQ(script->of_kind("question").size(), 1u);
    EXPECT_EQ(script->boxes.back().title, "切换测试版");
    EXPECT_EQ(script->boxes.back().text,
              "测试版包含最新功能但可能不稳定，仅建议尝鲜用户使用。\n确定切换到测试版通道吗？");
    EXPECT_EQ(config->get("update_channel"), "stable");
    // The click had already moved the selection to the test channel. After the refusal the page
    // has to put it back, or it would show a channel that is not in use.
    EXPECT_TRUE(about()->channel_button("stable")->isChecked());
    EXPECT_FALSE(about()->channel_button("test")->isChecked());
    EXPECT_EQ(logged("📡"), 0);

    script->answers.push_back(true);
    about()->channel_button("test")->click();
    EXPECT_EQ(ConfigManager(settings_path()).get("update_channel"), "test");  // stored at once
    EXPECT_EQ(logged("📡 更新通道已切换为: 测试版"), 1);
    EXPECT_EQ(about()->channel_tip_label()->text(),
              "🧪 当前为测试版通道：可提前体验新功能，但可能存在未知问题");

    about()->channel_button("stable")->click();  // no question for the stable channel
    // Still two questions, the refused one and the accepted one. The way back to the stable
    // channel added none.
    EXPECT_EQ(script->of_kind("question").size(), 2u);
    EXPECT_EQ(ConfigManager(settings_path()).get("update_channel"), "stable");
    EXPECT_EQ(about()->channel_tip_label()->text(), "🔵 当前为稳定版通道：仅推送经过验证的正式版本");
}

TEST_F(AppUpdate, AutoCheckSwitchStoresAtOnce) {
    open();
    about()->auto_check_switch()->click();
    EXPECT_EQ(ConfigManager(settings_path()).get("auto_check_update"), true);
    // The page is built anew by the switch, so a state held just by the old widget would be lost.
    // The calls to about() below fetch the new page.
    app->switch_language("en");  // the rebuilt page shows what is stored
    EXPECT_TRUE(about()->auto_check_switch()->isChecked());
    about()->auto_check_switch()->click();
    EXPECT_EQ(ConfigManager(settings_path()).get("auto_check_update"), false);
}

// A development run copies the package into its folder; the code that runs is still the old one,
// so the box says when the new version takes effect, and the window keeps showing what runs.
TEST_F(AppUpdate, UpdateCopiedInPlaceSaysItTakesEffectAtTheNextStart) {
    const struct {
        const char* name;
        bool locked_file;
    } cases[] = {{"all files copied", false}, {"a file that cannot be replaced", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous round installed, so the replaced and skipped files are counted
        // from the same old program in both rounds.
        QDir(QString::fromStdString(dir.file("program"))).removeRecursively();
        dir.write("program/orvane", "old program");
        if (c.locked_file) {
            // A folder with something in it sits where the package brings a file. It cannot be
            // replaced by a file, and unlike a permission bit this also holds when the tests run
            // as root.
            dir.write("program/_internal/locked.txt/inside", "a folder where the package has a file");
        }
        test::ArchiveWriter package(test::ArchiveFormat::zip);
        package.file("orvane", "new program", 0755).folder("_internal/").file("_internal/res.txt", "res");
        if (c.locked_file) {
            package.file("_internal/locked.txt", "new");
        }
        publish_package(package);
        script->boxes.clear();
        // The reference stays valid through the update: the App object remains and rebuilds its
        // contents. Pages and buttons do not survive, which is why they are fetched through
        // about().
        App& window = open();
        press_check();
        QDialog* offer = wait_for_dialog("update_dialog");
        ASSERT_NE(offer, nullptr);
        part<QPushButton>(offer, "update_now")->click();
        EXPECT_NE(window.updates().progress_dialog(), nullptr);
        EXPECT_NE(shown("update_progress_dialog"), nullptr);
        EXPECT_FALSE(about()->check_button()->isEnabled());

        ASSERT_TRUE(wait_until([&] { return !script->of_kind("info").empty(); }, 15000));
        const auto box = script->of_kind("info").back();
        EXPECT_EQ(box.title, "成功");
        // Two files are replaced in both rounds, orvane and _internal/res.txt. The blocked file of
        // the second round is not among them and adds a line of its own.
        QString expected = "已成功更新至 v2.4.0！\n\n已替换 2 个文件";
        if (c.locked_file) {
            expected += "\n跳过 1 个被占用文件（下次启动后生效）";
        }
        expected += "\n\n新版本将在程序下次启动时生效。";
        EXPECT_EQ(box.text, expected);
        EXPECT_EQ(shown("update_progress_dialog"), nullptr);
        EXPECT_EQ(dir.read("program/orvane"), "new program");
        EXPECT_EQ(dir.read("program/_internal/res.txt"), "res");
        // Counted once although progress may be reported many times, so the final percentage must
        // not be logged again.
        EXPECT_EQ(logged("更新包: 100%"), 1);
        EXPECT_NE(dir.read("data/update_history.txt").find("=== v2.4.0 @ "), std::string::npos);

        // The window was built anew on the About page, which still names the running version.
        EXPECT_EQ(window.current_view, "about");
        // The two versions part here: the page and the title keep v2.3.1, whose code is still
        // running, while the updater compares with the installed v2.4.0.
        EXPECT_EQ(about()->version_label()->text(), "v2.3.1");
        EXPECT_EQ(about()->remote_ver_label()->text(), "✅ 已安装 v2.4.0，将在程序下次启动时生效");
        EXPECT_EQ(window.windowTitle(), "Orvane v2.3.1");
        EXPECT_EQ(window.updater.local_version(), "v2.4.0");
        EXPECT_TRUE(about()->check_button()->isEnabled());
        // Later checks compare against what is installed: the same version is not offered again.
        press_check();
        QDialog* latest = wait_for_dialog("update_latest_dialog");
        ASSERT_NE(latest, nullptr);
        EXPECT_EQ(part<QLabel>(latest, "latest_text")->text(), "✅ 当前已是最新版本 v2.4.0\n远程版本: v2.4.0");
        // A development run has no program to restart, so the update must neither start a process
        // nor end this one.
        EXPECT_TRUE(detached.empty());
        EXPECT_FALSE(ended);
        app.reset();
    }
}

// The download starts only once the server has ended the safe way: nothing of it may be in use.
TEST_F(AppUpdate, UpdateStopsTheRunningServerFirstAndWaitsForItsEnd) {
    // The canonical path is needed because processes are found by the path they run under, and a
    // link in the temporary folder's path would keep them from matching.
    const std::string root = dir.canonical_path() + "/install";
    const int port = test::free_port();
    config->set("install_path", root);
    config->set("game_port", port);
    config->set("beacon_port", port + 1);
    // The simulated server ignores the interrupt signal, so the stop uses up this grace of 2 s. A
    // short value keeps the test quick while the order of the log lines stays visible.
    config->set("stop_grace_seconds", 2);
    config->save();
    ASSERT_TRUE(test::install_simulator(root + "/server"));
    dir.write("install/server/fake-server.json",
              R"({"startup_seconds": 0.1, "ignore_sigint": true, "events": []})");
    test::ArchiveWriter package(test::ArchiveFormat::zip);
    package.file("orvane", "new program", 0755);
    publish_package(package);
    App& window = open();
    window.start_server();
    // Two processes must be up before the update starts, or there would be no complete server to
    // stop and the order below would prove nothing.
    ASSERT_TRUE(wait_until([&] { return test::processes_under(root).size() == 2; }, 15000));

    QStringList stages;
    QTimer watch;
    // Samples the stage text while wait_until processes events and stores it when it differs from
    // the last one. The stages pass by and the dialog is gone at the end, so they cannot be read
    // afterwards.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (UpdateProgressDialog* progress = window.updates().progress_dialog()) {
            if (auto* stage = progress->dialog()->findChild<QLabel*>("progress_stage");
                stage && (stages.isEmpty() || stages.back() != stage->text())) {
                stages << stage->text();
            }
        }
    });
    watch.start(5);
    press_check();
    QDialog* offer = wait_for_dialog("update_dialog");
    ASSERT_NE(offer, nullptr);
    part<QPushButton>(offer, "update_now")->click();
    ASSERT_TRUE(wait_until([&] { return !script->of_kind("info").empty(); }, 30000));
    watch.stop();
    EXPECT_TRUE(test::processes_under(root).empty());
    // Gives the position of the first log line with the text, or -1. Comparing positions turns the
    // log into a check of the order of events.
    const auto at = [&](const std::string& text) {
        const std::vector<std::string> lines = window.recent_logs();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) {
                return int(i);
            }
        }
        return -1;
    };
    // Needed before the comparisons: a missing line gives -1, which is less than any found
    // position and would let the next check pass.
    EXPECT_GE(at(">>> 正在停止服务器..."), 0);
    // A server deaf to the stop signal: the update waits out its grace and its end.
    EXPECT_LT(at(">>> 正在停止服务器..."), at("⚠️ 服务器在 "));
    // Together with the lines above this fixes the order: stop requested, grace used up, then
    // download. A missing download line gives -1 and fails here.
    EXPECT_LT(at("⚠️ 服务器在 "), at("更新包: "));
    EXPECT_TRUE(stages.contains("正在停止服务器...")) << stages.join(" | ").toStdString();
    EXPECT_TRUE(window.header()->start_button()->isEnabled());  // the window shows it stopped
}

TEST_F(AppUpdate, FailedDownloadShowsTheErrorBoxInEnglish) {
    config->set("language", "en");
    config->save();
    test::ArchiveWriter package(test::ArchiveFormat::zip);
    package.file("orvane", "new program", 0755);
    publish_package(package, false);  // no signature: never used
    App& window = open();
    QString stage_when_the_box_opened;
    // Runs while the error box is up and notes the stage shown behind it. Once the box is answered
    // the progress dialog is destroyed, so this is the moment to read it. Returning false lets the
    // box be answered.
    script->keep_open = [&] {
        if (UpdateProgressDialog* progress = window.updates().progress_dialog()) {
            if (auto* stage = progress->dialog()->findChild<QLabel*>("progress_stage")) {
                stage_when_the_box_opened = stage->text();
            }
        }
        return false;
    };
    press_check();
    QDialog* offer = wait_for_dialog("update_dialog");
    ASSERT_NE(offer, nullptr);
    part<QPushButton>(offer, "update_now")->click();
    ASSERT_TRUE(wait_until([&] { return !script->of_kind("error").empty(); }, 15000));
    EXPECT_EQ(script->of_kind("error")[0].title, "Update Error");
    EXPECT_EQ(script->of_kind("error")[0].text, "Download Failed");
    EXPECT_EQ(stage_when_the_box_opened, "Update failed: Download Failed");
    EXPECT_EQ(window.updates().progress_dialog(), nullptr);
    // The button is released after the box has been dealt with, so it is waited for and not
    // checked directly.
    ASSERT_TRUE(wait_until([&] { return about()->check_button()->isEnabled(); }));
    // A refused package leaves no trace: the old program is still in place and the history has no
    // entry for the new version.
    EXPECT_EQ(dir.read("program/orvane"), "old program");
    EXPECT_TRUE(dir.read("data/update_history.txt").empty());
}

// The package manager owns /opt/orvane: the copy it installed never tries to write there.
TEST_F(AppUpdate, SystemInstallIsSentToThePackageManager) {
    // Set before open, since the window is built with it. The check still runs and offers the
    // version; the refusal comes when the user asks to install it.
    system_install = true;
    open();
    press_check();
    QDialog* offer = wait_for_dialog("update_dialog");
    ASSERT_NE(offer, nullptr);
    part<QPushButton>(offer, "update_now")->click();
    // No wait is needed, because the box opens during the click and the script answers it there.
    ASSERT_EQ(script->boxes.size(), 1u);
    EXPECT_EQ(script->boxes[0].title, "请通过软件包管理器更新");
    EXPECT_EQ(
        script->boxes[0].text,
        "此副本由系统的软件包管理器安装，不能自行更新。\n请通过软件包管理器更新，或下载 v2.4.0 的安装包。");
    EXPECT_EQ(app->updates().progress_dialog(), nullptr);
    // Real time for a download that was started by mistake to reach the server, before the request
    // count is compared with zero.
    QTest::qWait(200);
    EXPECT_EQ(server.count("/test/Orvane.zip"), 0);
    EXPECT_EQ(logged(">>> 更新至"), 0);
}

TEST_F(AppUpdate, ProgressDialogShowsStageAndWholePercentages) {
    for (const char* language : {"zh-CN", "en"}) {
        config->set("language", language);
        config->save();
        open();
        // Built directly on the window without an update behind it, so the values shown are
        // exactly the ones set here.
        UpdateProgressDialog progress(app.get(), "v2.4.0");
        QDialog* dialog = progress.dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), _q("正在更新"));
        EXPECT_EQ(dialog->size(), QSize(430, 165));
        EXPECT_EQ(part<QLabel>(dialog, "progress_title")->text(), _q("正在更新至 {}", "v2.4.0"));
        EXPECT_EQ(part<QLabel>(dialog, "progress_stage")->text(), _q("准备中..."));
        EXPECT_EQ(part<QLabel>(dialog, "progress_percent")->text(), "0%");
        // The label drops the fraction and shows 42%, while the bar counts in tenths of a percent
        // and stands at 427 of 1000.
        progress.set_progress(42.7);
        progress.set_text(_q("正在下载更新包..."));
        EXPECT_EQ(part<QLabel>(dialog, "progress_percent")->text(), "42%");
        EXPECT_EQ(part<QProgressBar>(dialog, "progress_bar")->value(), 427);
        dialog_screenshot("dialog_update_progress", dialog);
        dialog->close();  // the user cannot close it while the update runs
        EXPECT_TRUE(dialog->isVisible());
        // The label prints the number it is given, but the bar stops at its maximum of 1000.
        progress.set_progress(150);
        EXPECT_EQ(part<QLabel>(dialog, "progress_percent")->text(), "150%");
        EXPECT_EQ(part<QProgressBar>(dialog, "progress_bar")->value(), 1000);
        // Called twice because destroying must be repeatable. It also comes before the window is
        // reset, as the dialog is a child of the window while progress itself lives until the end
        // of the round.
        progress.destroy();
        progress.destroy();
        progress.set_text("after");  // nothing: it is gone
        app.reset();
    }
}

TEST_F(AppUpdate, WebConsoleAsksTheWindowsUpdateServiceAndLeavesTheWindowAlone) {
    App& window = open();
    LogBook book;
    // The console gets the window's own services and a log sink that drops its text, so what the
    // label and dialogs show afterwards is down to the check alone.
    WindowConsole console(window, ConsoleServices{.config = *config,
                                                  .server = window.server,
                                                  .monitor = window.monitor,
                                                  .backup = window.backup,
                                                  .log_book = book,
                                                  .clock = window.clock,
                                                  .log = [](const std::string&) {}});
    // The callback may run on another thread than the test, so the answer is written and polled
    // under this lock.
    std::mutex mutex;
    std::optional<ConsoleUpdateCheck> answer;
    console.check_update([&](const ConsoleUpdateCheck& result) {
        std::lock_guard lock(mutex);
        answer = result;
    });
    ASSERT_TRUE(wait_until(
        [&] {
            std::lock_guard lock(mutex);
            return answer.has_value();
        },
        10000));
    EXPECT_TRUE(answer->reached);
    EXPECT_TRUE(answer->has_update);
    EXPECT_EQ(answer->local_version, "v2.3.1");
    EXPECT_EQ(answer->remote_version, "v2.4.0");
    EXPECT_EQ(answer->channel, "测试版");
    // Time for a dialog or label change that the answer might have queued for the window, so that
    // the two checks below do not pass just by being early.
    QTest::qWait(200);
    EXPECT_EQ(shown("update_dialog"), nullptr);
    EXPECT_EQ(about()->remote_ver_label()->text(), "");
}

}  // namespace
}  // namespace orvane

#include "app_update_test.moc"
