// The pages a user configures the server with, their dialogs, restoring a backup, and the
// first-run dialog, driven as a user would through the scripted boxes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include "core/backup_restore.h"
#include "core/i18n.h"
#include "support/app_fixture.h"
#include "support/manual_clock.h"
#include "ui/dialogs/schedule_dialog.h"
#include "ui/views/backup_page.h"
#include "ui/views/blueprints_page.h"
#include "ui/views/config_page.h"

namespace orvane {
namespace {

using test::AppFixture;

// Base for the page tests. The helpers find widgets by object name and class in the running
// window, so a test goes through the same widgets as a user, and stored() tells what reached the
// settings file.
class AppPages : public AppFixture {
protected:
    template <typename Widget>
    Widget* on_page(App& window, const char* page, const char* name) {
        // Both the object name and the widget class have to match, or findChild gives null; the
        // message then names the widget that was looked for.
        auto* found = window.page(page)->findChild<Widget*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    template <typename Widget>
    Widget* in_dialog(const char* dialog, const char* name) {
        // A dialog waiting on deleteLater is still a child of the window. Without this flush,
        // findChild could return the closed dialog instead of the one of the same name that was
        // just opened.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // dialogs closed before
        QDialog* open_dialog = app->findChild<QDialog*>(dialog);
        EXPECT_NE(open_dialog, nullptr) << dialog;
        return open_dialog ? open_dialog->findChild<Widget*>(name) : nullptr;
    }
    // Builds a new ConfigManager on the settings file, so the value is what was saved, not what
    // the open window or the fixture's config holds in memory.
    Json stored(const std::string& key) const { return ConfigManager(settings_path()).get(key); }
    test::ManualClock fixed;  // for the tests that set it as the window's clock; outlives the window
    // The "+" and "-" buttons of the spin row whose caption is `caption`.
    QPushButton* spin_button(App& window, const char* page, const QString& caption, const QString& sign) {
        // The row is found through its caption: the label's parent widget holds the buttons, and
        // the button is told by its text. The caption must be in the language the window shows at
        // that moment.
        for (QLabel* label : window.page(page)->findChildren<QLabel*>()) {
            if (label->text() == caption) {
                for (QPushButton* button : label->parentWidget()->findChildren<QPushButton*>()) {
                    if (button->text() == sign) {
                        return button;
                    }
                }
            }
        }
        // Reached when no label has the caption, or when the row has no button with that sign.
        ADD_FAILURE() << caption.toStdString();
        return nullptr;
    }
    // `open_part` opens what is shot (a dialog) after each language switch; none: the window.
    void screenshots_of(App& window, const std::string& name,
                        const std::function<QWidget*()>& open_part = {}) {
        // Makes four shots per name, two languages times two appearances, for example
        // page_config_Light_zh-CN.
        for (const char* language : {"zh-CN", "en"}) {
            window.switch_language(language);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the last round's part
            // Opened after the language switch so that its texts are built in the new language. It
            // then stays open through both appearances, so the shots also show an open dialog
            // being recoloured.
            QWidget* part = open_part ? open_part() : nullptr;
            for (const char* appearance : {"Light", "Dark"}) {
                window.switch_appearance(appearance);
                // Lets the pending restyle and paint events run before the picture is taken.
                QApplication::processEvents();
                screenshot(name + "_" + appearance + "_" + language, part);
            }
            // Closed here and deleted by the flush in the next round, so that open_part's lookup
            // by name finds the new dialog.
            if (part) {
                part->close();
            }
        }
        // Later calls and checks in a test rely on the Chinese texts and the light appearance, so
        // both are put back.
        window.switch_language("zh-CN");
        window.switch_appearance("Light");
    }
};

TEST_F(AppPages, ConfigPageEditsTheLaunchSettingsAndCopiesTheTokenCommand) {
    App& window = open();
    window.switch_view("config");
    QTest::mouseClick(window.config_page()->token_command(), Qt::LeftButton);
    // An ASSERT, because back() on an empty list is undefined and would end the run without a
    // useful message.
    ASSERT_FALSE(script->of_kind("info").empty());
    EXPECT_EQ(script->of_kind("info").back().title, "已复制");
    EXPECT_EQ(script->of_kind("info").back().text, "server.GenerateAPIToken");
    EXPECT_EQ(QApplication::clipboard()->text(), "server.GenerateAPIToken");

    // "+" stops at the limit; a number typed past it is taken as typed.
    window.var("max_players").set_text("100");
    // 100 is already the limit, so a click that still counted up would show 101 here.
    spin_button(window, "config", "最大玩家数:", "+")->click();
    EXPECT_EQ(window.var("max_players").text(), "100");
    window.var("max_players").set_text("150");
    window.var("game_port").set_text("7779");
    // The scripted folder box takes its answer from this list, so the path has to be there before
    // the click that opens the box.
    script->paths.push_back(QString::fromStdString(dir.file("server-root")));
    on_page<QPushButton>(window, "config", "browse_install_root")->click();
    EXPECT_EQ(script->of_kind("folder").back().title, "选择服务器安装根目录");
    // Browsing changes the field in the window; the file still holds the fixture's install path
    // until save_settings() runs.
    EXPECT_EQ(stored("install_path"), dir.file("install"));  // nothing stored before "💾 保存"
    window.save_settings();
    // Compared with numbers, not strings: the text "150" from the field has to be converted on its
    // way into the file.
    EXPECT_EQ(stored("max_players"), 150);
    EXPECT_EQ(stored("game_port"), 7779);
    EXPECT_EQ(stored("install_path"), dir.file("server-root"));

    // Looked up without a name, so this is the first combo box found on the page. It offers two
    // fixed choices and takes no typed text.
    auto* branch = window.page("config")->findChild<QComboBox*>();
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->count(), 2);
    EXPECT_FALSE(branch->isEditable());
    EXPECT_EQ(window.config_page()->web_password()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window.config_page()->web_status()->text(), "已停止");
}

// Putting values into the switch (a rebuild, an import) must not act; only the user's click does.
TEST_F(AppPages, WebConsoleSwitchActsOnTheClickOnly) {
    App& window = open();
    // Changes the switch from code, without a click. The file must still say false, although the
    // switch now shows on.
    window.config_page()->web_switch()->setChecked(true);
    EXPECT_EQ(stored("web_enabled"), false);
    // The spaces are part of the check: the port is trimmed and stored as the number 9100,
    // together with the switch, on the click that turns it on.
    window.config_page()->web_port()->setText(" 9100 ");
    QTest::mouseClick(window.config_page()->web_switch(), Qt::LeftButton);
    EXPECT_EQ(stored("web_enabled"), false);  // the click took it back off
    // The switch was on from setChecked, so the first click turned it off and this second one
    // turns it on. Only this one may store true.
    QTest::mouseClick(window.config_page()->web_switch(), Qt::LeftButton);
    EXPECT_EQ(stored("web_enabled"), true);
    EXPECT_EQ(stored("web_port"), 9100);
    // Spaces alone count as no password: saving them clears the login, and the last log line says
    // so.
    window.config_page()->web_password()->setText("   ");
    on_page<QPushButton>(window, "config", "save_web_password")->click();
    EXPECT_EQ(stored("web_password"), "");
    EXPECT_TRUE(
        QString::fromStdString(window.recent_logs().back()).endsWith("🔓 Web 登录密码已清除（无需登录）"));
}

TEST_F(AppPages, AutomationPageDaysFollowTheSaveAndTheDialogKeepsItsOwnTimes) {
    App& window = open();
    window.var("schedule_enabled").set_flag(true);
    // Unified mode, Saturday unticked on the page: Saturday is off with the unified times.
    window.var("use_unified_schedule").set_flag(true);
    // The page's tick decides whether a day is on, and unified mode supplies its times.
    on_page<QCheckBox>(window, "automation", "saturday")->setChecked(false);
    window.save_settings();
    const Json days = stored("custom_schedule_days");
    // A day that is off still keeps its times, here the unified 17:00 to 02:00, so it has usable
    // values when it is ticked again.
    EXPECT_EQ(days["saturday"], (Json{{"enabled", false}, {"start", "17:00"}, {"end", "02:00"}}));

    // Tuesday unticked in the dialog only: the page's tick wins at the next save.
    window.var("use_unified_schedule").set_flag(false);
    // Two kinds of change are made in one dialog: Tuesday's tick, which the page also has, and
    // Monday's times. The next page save treats them differently.
    on_page<QPushButton>(window, "automation", "advanced_schedule")->click();
    in_dialog<QCheckBox>("schedule_dialog", "tuesday_enabled")->setChecked(false);
    in_dialog<QLineEdit>("schedule_dialog", "monday_start")->setText("09:00");
    in_dialog<QLineEdit>("schedule_dialog", "monday_end")->setText("18:00");
    in_dialog<QPushButton>("schedule_dialog", "save_schedule")->click();
    EXPECT_EQ(script->of_kind("info").back().text, "已保存");
    // Writes the days again from the page. Its ticks replace those of the dialog, so Tuesday is on
    // again, while Monday's 09:00 to 18:00 must survive.
    window.save_settings();
    const Json saved = stored("custom_schedule_days");
    EXPECT_EQ(saved["tuesday"]["enabled"], true);
    EXPECT_EQ(saved["monday"], (Json{{"enabled", true}, {"start", "09:00"}, {"end", "18:00"}}));
    // Six days are on, and each has one job to start and one to stop the server: 6 times 2 is 12.
    // With Saturday on it would be 14.
    EXPECT_EQ(window.scheduler.jobs().size(), 12u);  // Saturday stays off
}

// The scheduler would skip a day whose time it cannot read; the dialog names it instead.
TEST_F(AppPages, ScheduleDialogRefusesATimeTheSchedulerWouldSkip) {
    App& window = open();
    window.open_advanced_schedule_settings();
    // The minutes have one digit, so this is not a valid HH:MM time.
    in_dialog<QLineEdit>("schedule_dialog", "wednesday_end")->setText("7:5");
    in_dialog<QPushButton>("schedule_dialog", "save_schedule")->click();
    ASSERT_FALSE(script->of_kind("error").empty());
    EXPECT_EQ(script->of_kind("error").back().title, "格式错误");
    // The message has to say which day and which of its two times is wrong, and quote what was
    // typed; a dialog with fourteen time fields needs that.
    EXPECT_TRUE(script->of_kind("error").back().text.contains("周三 的结束时间 \"7:5\""));
    EXPECT_NE(app->findChild<QDialog*>("schedule_dialog"), nullptr);  // still open for the fix
    // in_dialog() first deletes dialogs that were closed, so finding the field also shows that
    // this one was not. The style sheet on the field marks it as the wrong one.
    EXPECT_FALSE(in_dialog<QLineEdit>("schedule_dialog", "wednesday_end")->styleSheet().isEmpty());
    // A refused save changes nothing: Wednesday still ends at the time it had before.
    EXPECT_EQ(config->get("custom_schedule_days")["wednesday"]["end"], "02:00");
}

TEST_F(AppPages, BackupLocationsAreListedChosenByNumberAndEdited) {
    // Covers the forms the list has to show: local and remote, enabled and disabled. The second
    // entry has an address where the others have a path.
    config->set("backup_locations",
                Json::array({{{"type", "local"}, {"path", "/data/a"}, {"enabled", true}},
                             {{"type", "sftp"}, {"address", "nas"}, {"enabled", false}},
                             {{"type", "local"}, {"path", "/data/c"}, {"enabled", true}}}));
    config->save();
    App& window = open();
    BackupPage* page = window.backup_page();
    // One line per location: a tick or a cross for enabled, the type in capitals, then the path of
    // a local one or the address of a remote one.
    EXPECT_EQ(page->backup_listbox()->toPlainText(), "✓ LOCAL: /data/a\n✗ SFTP: nas\n✓ LOCAL: /data/c");

    // Numbers outside 1-3 cannot be entered; 2 deletes the second at once.
    script->integers = {4, 2};
    page->delete_selected_backup_location();
    EXPECT_EQ(script->integer_bounds.back().low, 1);
    EXPECT_EQ(script->integer_bounds.back().high, 3);
    EXPECT_EQ(config->get("backup_locations").size(), 3u);
    page->delete_selected_backup_location();
    EXPECT_EQ(page->backup_listbox()->toPlainText(), "✓ LOCAL: /data/a\n✓ LOCAL: /data/c");
    // The range in the prompt follows the length of the list at the time of asking, which was
    // three before the deletion.
    EXPECT_TRUE(script->of_kind("integer").back().text.endsWith("请输入序号 (1-3):"));

    // "local" edited into "ftp": an address is asked for, then kept with the credentials instead of
    // the path.
    script->integers = {2};
    page->edit_selected_backup_location();
    in_dialog<QComboBox>("backup_location_dialog", "location_type")->setCurrentText("ftp");
    // Emptied so that the old local path is not taken for the new address.
    in_dialog<QLineEdit>("backup_location_dialog", "location_path")->clear();
    in_dialog<QPushButton>("backup_location_dialog", "save_location")->click();
    // The warning leaves the dialog open, so the next lines can go on filling in the same one.
    EXPECT_EQ(script->of_kind("warning").back().text, "请填写地址，例如 ftp://user@nas/backups");
    in_dialog<QLineEdit>("backup_location_dialog", "location_path")->setText("ftp://me:pw@nas/backups");
    in_dialog<QPushButton>("backup_location_dialog", "save_location")->click();
    EXPECT_EQ(script->of_kind("warning").back().text, "请不要把密码写进地址，请填在“密码”一栏");
    // The spaces around an address are dropped on saving. A local path is treated differently, as
    // the new entry further down shows.
    in_dialog<QLineEdit>("backup_location_dialog", "location_path")->setText(" ftp://me@nas/backups ");
    in_dialog<QLineEdit>("backup_location_dialog", "location_password")->setText("s3cret");
    // Without TLS the password would cross the network readable, so the label has to warn as soon
    // as the box is unticked, before anything is saved.
    in_dialog<QCheckBox>("backup_location_dialog", "location_tls")->setChecked(false);
    EXPECT_TRUE(in_dialog<QLabel>("backup_location_dialog", "location_warning")
                    ->text()
                    .startsWith("⚠️ 此连接不加密"));
    in_dialog<QPushButton>("backup_location_dialog", "save_location")->click();
    // Compares the whole entry, so a leftover "path" key from its time as a local location would
    // fail here too. The enabled flag is carried over from before.
    EXPECT_EQ(config->get("backup_locations")[1], (Json{{"type", "ftp"},
                                                        {"enabled", true},
                                                        {"address", "ftp://me@nas/backups"},
                                                        {"password", "s3cret"},
                                                        {"tls", false}}));
    EXPECT_EQ(page->backup_listbox()->toPlainText(), "✓ LOCAL: /data/a\n✓ FTP: ftp://me@nas/backups");

    // A stored password is never shown again; left empty it stays, ticked away it goes.
    script->integers = {2};
    page->edit_selected_backup_location();
    auto* password = in_dialog<QLineEdit>("backup_location_dialog", "location_password");
    // An empty field therefore cannot mean "delete the password"; the placeholder says that it
    // means "keep", and a tick box of its own does the deleting.
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_EQ(password->placeholderText(), "已保存密码（留空则保持不变）");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    in_dialog<QPushButton>("backup_location_dialog", "save_location")->click();
    EXPECT_EQ(config->get("backup_locations")[1]["password"], "s3cret");
    script->integers = {2};
    page->edit_selected_backup_location();
    in_dialog<QCheckBox>("backup_location_dialog", "location_clear_password")->setChecked(true);
    in_dialog<QPushButton>("backup_location_dialog", "save_location")->click();
    // The key itself is gone, rather than kept with an empty value.
    EXPECT_FALSE(config->get("backup_locations")[1].contains("password"));

    // A new one is appended, its path kept as typed.
    page->add_backup_location();
    // The space at the end is deliberate. It is a legal part of a folder name on Linux, so
    // trimming it would point the backup at another folder.
    in_dialog<QLineEdit>("backup_location_dialog", "location_path")->setText("/data/new ");
    in_dialog<QPushButton>("backup_location_dialog", "save_location")->click();
    EXPECT_EQ(config->get("backup_locations")[2]["path"], "/data/new ");

    config->set("backup_locations", Json::array());
    // Forgets the boxes recorded so far, so that the count below covers the next call alone. With
    // no locations, one notice appears and no number is asked for.
    script->boxes.clear();
    page->edit_selected_backup_location();
    ASSERT_EQ(script->boxes.size(), 1u);
    EXPECT_EQ(script->boxes[0].text, "暂无备份位置");
}

// A server with one current save, and two backups in one local location. December holds saves and
// configuration, November saves alone. Each file has its own text, so a check can tell which
// source it came from.
class RestoreBackup : public AppPages {
protected:
    void SetUp() override {
        // Has to come first: dir and config, used below, are prepared by the base fixture.
        AppPages::SetUp();
        dir.write("install/server/FactoryServer.sh", "#!/bin/sh\n");
        dir.write("install/server/FactoryGame/Saved/Config/LinuxServer/Game.ini", "current config\n");
        dir.write("saves/server/world.sav", "current world");
        dir.write("backups/satisfactory_backup_20251201_080000/SaveGames/server/world.sav", "december world");
        dir.write("backups/satisfactory_backup_20251201_080000/Config/LinuxServer/Game.ini",
                  "december config\n");
        dir.write("backups/satisfactory_backup_20251102_080000/SaveGames/server/world.sav", "november world");
        config->set("save_game_path", dir.file("saves"));
        config->set("backup_locations",
                    Json::array({{{"type", "local"}, {"path", dir.file("backups")}, {"enabled", true}}}));
        config->save();
    }
    // The restore goes on after restore_backup() returns, so the tests wait until its busy mark is
    // gone, for 10 seconds at most. False means it was still running then.
    bool finished() {
        return wait_until([&] { return !app->busy().busy("restore"); }, 10000);
    }
    // Lists the backups on disk with the stored settings, so a safety backup made during a restore
    // is counted as well.
    int backups() const { return int(list_local_backups(ConfigManager(settings_path()).snapshot()).size()); }
};

TEST_F(RestoreBackup, RestoresTheChosenBackupAfterKeepingTheCurrentSaves) {
    App& window = open();
    // Row 0 of the list, with the tick that also restores the server's configuration. The answer
    // after it says yes to the confirmation.
    script->choices = {ListChoice{0, true}};
    script->answers = {true};
    window.restore_backup();
    ASSERT_EQ(script->list_items.size(), 1u);
    ASSERT_EQ(script->list_items[0].size(), 2);
    EXPECT_TRUE(script->list_items[0][0].startsWith("2025-12-01 08:00:00"));  // newest first
    // Checked before finished() lets events run: the button has to be disabled by the time the
    // call returns, so that a second restore cannot be started beside the first.
    EXPECT_FALSE(window.busy().button("restore")->isEnabled());
    ASSERT_TRUE(finished());
    EXPECT_EQ(dir.read("saves/server/world.sav"), "december world");
    EXPECT_EQ(dir.read("install/server/FactoryGame/Saved/Config/LinuxServer/Game.ini"), "december config\n");
    // The restore can itself be undone: the saves before it are a backup of their own now.
    EXPECT_EQ(backups(), 3);
    EXPECT_EQ(script->of_kind("info").back().title, "恢复成功");
    EXPECT_TRUE(window.busy().button("restore")->isEnabled());

    // Without the tick the server's configuration stays.
    dir.write("install/server/FactoryGame/Saved/Config/LinuxServer/Game.ini", "edited\n");
    // The safety backup is the newest and has moved the others down: row 0 is the safety backup,
    // row 1 December, row 2 November.
    script->choices = {ListChoice{2, false}};  // the November one
    script->answers = {true};
    window.restore_backup();
    ASSERT_TRUE(finished());
    EXPECT_EQ(dir.read("saves/server/world.sav"), "november world");
    EXPECT_EQ(dir.read("install/server/FactoryGame/Saved/Config/LinuxServer/Game.ini"), "edited\n");
}

TEST_F(RestoreBackup, StopsWhenTheSafetyBackupFails) {
    App& window = open();
    // A failing safety backup: no server folder for it to find.
    dir.write("install/server/FactoryServer.sh", "");
    // Removed after the window is open, so that it starts with a normal server and only the
    // restore meets the missing folder.
    QDir(QString::fromStdString(dir.file("install/server"))).removeRecursively();
    script->choices = {ListChoice{0, true}};
    script->answers = {true};
    window.restore_backup();
    ASSERT_TRUE(finished());
    // The safety backup comes before any change to the saves, so its failure must leave them alone
    // even though the chosen backup is intact.
    EXPECT_EQ(dir.read("saves/server/world.sav"), "current world");
    EXPECT_EQ(script->of_kind("error").back().title, "恢复失败");
}

// Half-way: the second file of the backup is too big to be written (a file size limit, which
// holds for root too). Nothing of the current saves changes, and nothing is left behind.
TEST_F(RestoreBackup, AFailureHalfWayLeavesTheSaveFolderAsItWas) {
    // 300000 bytes, above the 200000 allowed below, while the 14 bytes of world.sav fit. It has to
    // be written before the limit is set, or this write would fail itself.
    dir.write("backups/satisfactory_backup_20251201_080000/SaveGames/server/zz_big.sav",
              std::string(300000, 'x'));
    // Sets the limit for the whole process while the object lives. The destructor puts it back
    // even when an ASSERT leaves the test early, and does so before the fixture is torn down.
    struct FileSizeLimit {
        rlimit before{};
        FileSizeLimit() {
            getrlimit(RLIMIT_FSIZE, &before);
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
            rlimit small = before;
            // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft
            // one again without special rights.
            small.rlim_cur = 200000;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~FileSizeLimit() {
            setrlimit(RLIMIT_FSIZE, &before);
            signal(SIGXFSZ, SIG_DFL);
        }
    } limit;
    App& window = open();
    script->choices = {ListChoice{0, false}};
    script->answers = {true};
    window.restore_backup();
    ASSERT_TRUE(finished());
    EXPECT_EQ(dir.read("saves/server/world.sav"), "current world");
    // Hidden entries are included so that a temporary folder starting with a dot would show up as
    // well. The one entry left has to be the original "server".
    EXPECT_EQ(QDir(QString::fromStdString(dir.file("saves")))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"server"});
    // The same check one level up, next to the save folder, for working folders whose names start
    // with ".orvane-".
    EXPECT_EQ(
        QDir(QString::fromStdString(dir.path())).entryList({".orvane-*"}, QDir::AllEntries | QDir::Hidden),
        QStringList{});
    EXPECT_EQ(script->of_kind("error").back().title, "恢复失败");
}

// Starts from settings that say the first run is still to come, which is what makes the dialog
// open.
class FirstRun : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // Set before open(), because the window decides by this flag whether to show the dialog.
        config->set("first_run_completed", false);
        config->save();
    }
    // Looks the dialog up again on each call, so no pointer is held to one that has been closed.
    // Null when there is none.
    QDialog* dialog() const { return app->findChild<QDialog*>("first_run_dialog"); }
};

TEST_F(FirstRun, OpensSoonAfterTheWindowAndAChosenRootEndsIt) {
    open();
    // The dialog opens a little after the window, so the test waits for it, for 2 seconds at most.
    ASSERT_TRUE(wait_until([&] { return dialog() != nullptr; }, 2000));
    screenshot("first_run_dialog_zh", dialog());
    script->paths.push_back(QString::fromStdString(dir.file("chosen")));
    dialog()->findChild<QPushButton*>("first_run_choose")->click();
    EXPECT_EQ(script->of_kind("folder").back().title, "选择服务器安装根目录");
    EXPECT_EQ(app->var("install_path").text().toStdString(), dir.file("chosen"));
    EXPECT_EQ(ConfigManager(settings_path()).get("first_run_completed"), true);
    EXPECT_EQ(script->of_kind("info").back().title, "设置完成");
    // Ends the first window so that the next open() builds a new one from the stored settings, as
    // a second start of the program would.
    app.reset();
    open();
    settle();
    // Gives a delayed dialog time to appear. Checked right after open(), its absence would prove
    // nothing.
    QTest::qWait(700);
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(FirstRun, ImportOfAnEmptyObjectIsRefusedAndOfAnOldDarkTopNavFileTakesEffect) {
    // Valid JSON but without a single setting. It must be refused, or the import would end the
    // first run with nothing configured.
    dir.write("empty.json", "{}");
    // Has the appearance and the layout inside a "theme" object; the import has to turn them into
    // the dark appearance and the navigation on top.
    dir.write(
        "old.json",
        R"({"install_path": "/srv/game", "theme": {"appearance_mode": "Dark", "layout_key": "top_nav"}})");
    open();
    ASSERT_TRUE(wait_until([&] { return dialog() != nullptr; }, 2000));
    script->paths.push_back(QString::fromStdString(dir.file("empty.json")));
    dialog()->findChild<QPushButton*>("first_run_import")->click();
    EXPECT_EQ(script->of_kind("error").back().text, "无法读取配置文件：\nconfig invalid");
    // The refusal leaves the dialog open, and the second import below presses a button in it.
    ASSERT_NE(dialog(), nullptr);

    script->paths.push_back(QString::fromStdString(dir.file("old.json")));
    dialog()->findChild<QPushButton*>("first_run_import")->click();
    settle();
    EXPECT_TRUE(app->engine.is_dark());
    EXPECT_TRUE(app->navigation()->on_top());
    EXPECT_EQ(script->of_kind("info").back().text, "配置文件导入成功！\n安装根目录：/srv/game");
    EXPECT_EQ(ConfigManager(settings_path()).get("first_run_completed"), true);
    app->switch_appearance("Light");
}

TEST_F(AppPages, BlueprintsAreListedCopiedInWithoutReplacingAndDeletedOneByOne) {
    // Set before open() so that the window works with this clock; the time in the name of the
    // uploaded copy depends on it.
    clock = &fixed;  // 2025-03-14 12:00
    // The sizes test the rounding in the list: 2048 bytes is 2.0 KB and an empty file 0.0 KB. The
    // file in "sub" must not be listed.
    dir.write("bp/B.sbp", std::string(2048, 'b'));
    dir.write("bp/a.sbp", "");
    dir.write("bp/sub/c.sbp", "c");
    dir.write("outside.sbp", "not the folder's");
    dir.write("new/a.sbp", "uploaded");
    config->set("blueprint_path", dir.file("bp"));
    config->save();
    App& window = open();
    BlueprintsPage* page = window.blueprints_page();
    const QStringList lines = page->blueprint_listbox()->toPlainText().split('\n', Qt::SkipEmptyParts);
    // Byte order puts capitals first: "B" is 66 and "a" is 97, so B.sbp stands above a.sbp.
    ASSERT_EQ(lines.size(), 2);  // files directly in the folder, in byte order
    EXPECT_TRUE(lines[0].startsWith("B.sbp  (2.0 KB)  [")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("a.sbp  (0.0 KB)  [")) << lines[1].toStdString();

    // A name that is taken gets the time; the file there is never replaced.
    script->paths.push_back(QString::fromStdString(dir.file("new/a.sbp")));
    page->upload_blueprint_file();
    EXPECT_EQ(script->of_kind("info").back().text, "蓝图已上传: a_20250314_120000.sbp");
    EXPECT_EQ(dir.read("bp/a.sbp"), "");
    EXPECT_EQ(dir.read("bp/a_20250314_120000.sbp"), "uploaded");

    // Nothing selected; a path out of the folder; a line of the list.
    page->delete_selected_blueprint();
    EXPECT_EQ(script->of_kind("warning").back().text, "请先在列表中选中要删除的蓝图");
    for (const QString& selected :
         {QString("../outside.sbp  (1.0 KB)"), QString::fromStdString(dir.file("outside.sbp"))}) {
        // The page takes the file name from the text selected in the list, so replacing that text
        // offers it a name it did not list itself: once a relative path, once an absolute one.
        page->blueprint_listbox()->setPlainText(selected);
        page->blueprint_listbox()->selectAll();
        page->delete_selected_blueprint();
        EXPECT_EQ(script->of_kind("warning").back().text, "蓝图文件不存在") << selected.toStdString();
    }
    // Both attempts named this existing file, so "not found" has to come from refusing the path,
    // and the file must still be there.
    EXPECT_TRUE(test::TempDir::exists(dir.file("outside.sbp")));
    // Brings back the real lines in place of the ones put in by the loop.
    page->refresh_blueprint_list();
    QTextCursor line(page->blueprint_listbox()->document()->findBlockByNumber(0));
    // Selects the whole first line, size and date included; the page has to cut the name "B.sbp"
    // out of it, as the question shows.
    line.select(QTextCursor::BlockUnderCursor);
    page->blueprint_listbox()->setTextCursor(line);
    script->answers = {true};
    page->delete_selected_blueprint();
    EXPECT_EQ(script->of_kind("question").back().text, "确定要删除蓝图 \"B.sbp\" 吗？");
    EXPECT_FALSE(test::TempDir::exists(dir.file("bp/B.sbp")));
    EXPECT_TRUE(test::TempDir::exists(dir.file("bp/a.sbp")));  // the other of a pair stays
    EXPECT_FALSE(page->blueprint_listbox()->toPlainText().contains("B.sbp"));
}

// The new pages and dialogs, for people to look at.
TEST_F(AppPages, Screenshots) {
    App& window = open();
    // Four pages and two dialogs with four shots each make 24 pictures. Nothing in them is
    // compared.
    for (const char* page : {"config", "automation", "backup", "blueprints"}) {
        window.switch_view(page);
        screenshots_of(window, std::string("page_") + page);
    }
    // The function is called once per language and opens a new dialog each time; screenshots_of()
    // closes it after the dark shot.
    screenshots_of(window, "dialog_schedule", [&]() -> QWidget* {
        window.open_advanced_schedule_settings();
        return app->findChild<QDialog*>("schedule_dialog");
    });
    screenshots_of(window, "dialog_backup_location", [&]() -> QWidget* {
        window.backup_page()->add_backup_location();
        return app->findChild<QDialog*>("backup_location_dialog");
    });
}

}  // namespace
}  // namespace orvane
