// The window's side of remote backup locations and webhooks: the webhooks card, the upload line of
// the locations card, and a restore from a real FTP server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <mutex>

#include "core/webhook.h"
#include "net/remote_files.h"
#include "support/app_fixture.h"
#include "support/https_test_server.h"
#include "support/remote_servers.h"
#include "ui/views/automation_page.h"
#include "ui/views/backup_page.h"

namespace orvane {
namespace {

using ::testing::HasSubstr;

// The window is tested here against servers on this machine: in_dialog() works the open dialog by
// object name, and stored() reads back what was written to the settings file.
class RemoteInWindow : public test::AppFixture {
protected:
    template <typename Widget>
    Widget* in_dialog(const char* dialog, const char* name) {
        // Removes dialogs that are closed but still waiting for deletion, so that the lookup by
        // name finds the open one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // dialogs closed before
        QDialog* open_dialog = app->findChild<QDialog*>(dialog);
        EXPECT_NE(open_dialog, nullptr) << dialog;
        return open_dialog ? open_dialog->findChild<Widget*>(name) : nullptr;
    }
    Json stored(const std::string& key) const { return ConfigManager(settings_path()).get(key); }
};

TEST_F(RemoteInWindow, WebhooksAreAddedEditedTestedAndRemovedOnTheAutomationPage) {
    // Plain http, so the webhook can be delivered without a certificate.
    test::HttpsTestServer receiver(test::HttpsTestServer::Scheme::http);
    std::mutex mutex;
    std::vector<Json> received;
    receiver.server().Post("/hook", [&](const httplib::Request& request, httplib::Response& response) {
        // The handler runs on a thread of the server while the test reads the list on its own, so
        // both sides take the mutex.
        std::lock_guard lock(mutex);
        received.push_back(Json::parse(request.body));
        // 204 means success without a body; the window has to count it as delivered.
        response.status = 204;
    });
    receiver.start();
    App& window = open();
    WebhooksCard* card = static_cast<AutomationPage*>(window.page("automation"))->webhooks_card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->listbox()->toPlainText(), "（尚未添加 Webhook）");

    card->add_webhook();
    in_dialog<QLineEdit>("webhook_dialog", "webhook_url")->setText("discord.com/api/webhooks/1");
    in_dialog<QPushButton>("webhook_dialog", "save_webhook")->click();
    EXPECT_THAT(script->of_kind("warning").back().text.toStdString(), HasSubstr("https://"));
    in_dialog<QLineEdit>("webhook_dialog", "webhook_url")
        ->setText(QString::fromStdString(receiver.url("/hook")));
    // Index 1 is the plain JSON format, as the stored "kind" below confirms.
    in_dialog<QComboBox>("webhook_dialog", "webhook_kind")->setCurrentIndex(1);
    // Joining players are not among the default events, so the tick has to be set by hand and adds
    // one entry to the stored list.
    EXPECT_FALSE(in_dialog<QCheckBox>("webhook_dialog", "webhook_event_player_join")->isChecked());
    in_dialog<QCheckBox>("webhook_dialog", "webhook_event_player_join")->setChecked(true);
    in_dialog<QPushButton>("webhook_dialog", "save_webhook")->click();
    // Stored at once, in the settings file.
    Json expected_events = default_webhook_events();
    // JSON arrays compare in order, so the added event is expected after the defaults.
    expected_events.push_back("player_join");
    EXPECT_EQ(stored("webhooks"), Json::array({Json{{"url", receiver.url("/hook")},
                                                    {"kind", "json"},
                                                    {"enabled", true},
                                                    {"events", expected_events}}}));
    // The line shows the host alone. The path "/hook" is left out, because with real services the
    // path holds the secret.
    EXPECT_EQ(
        card->listbox()->toPlainText(),
        "✓ JSON 127.0.0.1 · 崩溃并自动重启、崩溃循环（已暂停自动重启）、卡死后重启、备份失败、按计划启动、"
        "按计划关闭、有新版本、服务器更新、玩家加入");

    // The address is the webhook's secret: never shown again, kept when left empty.
    card->edit_webhook();
    EXPECT_TRUE(in_dialog<QLineEdit>("webhook_dialog", "webhook_url")->text().isEmpty());
    EXPECT_EQ(in_dialog<QLineEdit>("webhook_dialog", "webhook_url")->placeholderText(),
              "已保存（留空则保持不变）");
    // Saved with the address field empty: the events have to change while the stored address
    // stays, and both are checked below.
    in_dialog<QCheckBox>("webhook_dialog", "webhook_event_backup_failed")->setChecked(false);
    in_dialog<QPushButton>("webhook_dialog", "save_webhook")->click();
    EXPECT_EQ(stored("webhooks")[0]["url"], receiver.url("/hook"));
    EXPECT_FALSE(webhook_wants(stored("webhooks")[0], "backup_failed"));

    // With one webhook, "send test" asks nothing; it goes beside the window.
    card->send_test();
    // Sending goes on after the call returns. The test waits for both the end of the busy mark and
    // the message, as one may come before the other.
    ASSERT_TRUE(wait_until(
        [&] { return !window.busy().busy("webhook_test") && !script->of_kind("info").empty(); }, 10000));
    EXPECT_EQ(script->of_kind("info").back().text, "测试通知已发送到 127.0.0.1。");
    {
        std::lock_guard lock(mutex);
        // Exactly one delivery: adding and editing the webhook must not have sent anything.
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0]["event"], "test");
    }

    // Added through the settings instead of the dialog. Nothing is expected to listen on that
    // port, so sending to it fails.
    config->edit(
        [](Json& data) { data["webhooks"].push_back(new_webhook("http://127.0.0.1:9/none", "discord")); });
    // With two webhooks the card asks which one is meant, and 2 picks the new one.
    script->integers = {2};
    card->send_test();
    ASSERT_TRUE(wait_until(
        [&] { return !window.busy().busy("webhook_test") && !script->of_kind("error").empty(); }, 10000));
    EXPECT_THAT(script->of_kind("error").back().text.toStdString(),
                HasSubstr("测试通知发送失败（127.0.0.1）:"));

    // The number picks the failing webhook and the answer confirms the deletion, so the JSON one
    // has to be what remains.
    script->integers = {2};
    script->answers = {true};
    card->delete_webhook();
    ASSERT_EQ(stored("webhooks").size(), 1u);
    EXPECT_EQ(stored("webhooks")[0]["kind"], "json");
}

TEST_F(RemoteInWindow, UploadsShowOnTheLocationsCard) {
    App& window = open();
    BackupPage* page = window.backup_page();
    EXPECT_FALSE(page->transfer_label()->isVisible());
    // Stands in for an upload: the card learns of its progress from the bus alone, so no server is
    // needed here.
    bus.emit(EV::BACKUP_PROGRESS, {{"location", std::string("sftp://me@nas/b")},
                                   {"bytes_done", 512LL * 1024},
                                   {"bytes_total", 1024LL * 1024},
                                   {"files_done", 1},
                                   {"files_total", 2}});
    // 512 of 1024 KiB is one half, shown as 500, so the bar counts in thousandths. The event
    // reaches the card through the event loop, hence the wait.
    ASSERT_TRUE(wait_until([&] { return page->transfer_bar()->value() == 500; }));
    EXPECT_EQ(page->transfer_label()->text().toStdString(),
              "☁️ 正在上传到 sftp://me@nas/b：512.0 kB / 1.0 MB");
    window.switch_view("backup");
    settle();
    screenshot("backup_upload_progress", page);
    bus.emit(
        EV::REMOTE_BACKUP_DONE,
        {{"location", std::string("sftp://me@nas/b")}, {"ok", false}, {"message", std::string("refused")}});
    // The end of the upload hides the bar, but the label stays and gives the reason for the
    // failure.
    ASSERT_TRUE(wait_until([&] { return page->transfer_bar()->isHidden(); }));
    // The start and the end of the text are compared separately, which leaves out what stands
    // between the brackets.
    EXPECT_TRUE(page->transfer_label()->text().startsWith("❌ 上传到 sftp://me@nas/b 失败（"));
    EXPECT_TRUE(page->transfer_label()->text().endsWith("）: refused"));
}

TEST_F(RemoteInWindow, RestoresABackupFromAnFtpLocation) {
    // The test needs a real FTP server program, so a machine without one skips it instead of
    // failing.
    if (const std::string missing = test::FtpServer::program().missing; !missing.empty()) {
        GTEST_SKIP() << missing << ": scripts/bootstrap installs it";
    }
    test::FtpServer ftp;
    ASSERT_TRUE(ftp.started()) << ftp.problem();
    // The served folder is an ordinary one on this disk, so the backup is put there directly and
    // the upload code takes no part in preparing it.
    const std::string remote = ftp.served() + "/backups/satisfactory_backup_20251201_080000";
    dir.write("install/server/FactoryServer.sh", "#!/bin/sh\n");
    dir.write("install/server/FactoryGame/Saved/Config/LinuxServer/Game.ini", "current config\n");
    dir.write("saves/server/world.sav", "current world");
    // Opening a QFile for writing does not create missing folders, so they have to be made first.
    QDir().mkpath(QString::fromStdString(remote + "/SaveGames/server"));
    QDir().mkpath(QString::fromStdString(remote + "/Config/LinuxServer"));
    for (const auto& [path, text] :
         {std::pair<std::string, std::string>{"/SaveGames/server/world.sav", "remote world"},
          {"/Config/LinuxServer/Game.ini", "remote config\n"}}) {
        QFile file(QString::fromStdString(remote + path));
        file.open(QIODevice::WriteOnly);
        file.write(text.data(), qint64(text.size()));
    }
    config->set("save_game_path", dir.file("saves"));
    // The local location has no backup yet, so the list can show nothing but the remote one. The
    // certificate file lets the client accept the test server's own certificate.
    config->set("backup_locations",
                Json::array({{{"type", "local"}, {"path", dir.file("backups")}, {"enabled", true}},
                             {{"type", "ftp"},
                              {"enabled", true},
                              {"address", ftp.address("/backups")},
                              {"password", test::FtpServer::PASSWORD},
                              {"ca_file", test::test_certificate().cert_path}}}));
    config->save();
    App& window = open();
    script->choices = {ListChoice{0, true}};
    script->answers = {true};
    window.restore_backup();
    ASSERT_TRUE(wait_until([&] { return !window.busy().busy("restore"); }, 30000));
    ASSERT_EQ(script->list_items.size(), 1u);
    ASSERT_EQ(script->list_items[0].size(), 1);
    // The row names the location by the form of its address that is meant for display, not by the
    // stored one.
    EXPECT_EQ(script->list_items[0][0].toStdString(),
              "2025-12-01 08:00:00    ☁️ " + RemoteFiles::shown_address(ftp.address("/backups")));
    EXPECT_EQ(script->of_kind("info").back().title, "恢复成功") << script->boxes.back().text.toStdString();
    EXPECT_EQ(dir.read("saves/server/world.sav"), "remote world");
    EXPECT_EQ(dir.read("install/server/FactoryGame/Saved/Config/LinuxServer/Game.ini"), "remote config\n");
    // The saves before it went to both locations first, so the restore can be undone from either.
    EXPECT_EQ(
        QDir(QString::fromStdString(dir.file("backups"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
        1);
    // The backup placed there at the start plus the new safety backup make two; the local folder,
    // empty before, has one.
    EXPECT_EQ(QDir(QString::fromStdString(ftp.served() + "/backups"))
                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                  .size(),
              2);
}

// The new card and dialogs, for people to look at, in both languages.
TEST_F(RemoteInWindow, Screenshots) {
    // Both settings are in place before open(), so the window is built with one webhook and two
    // locations.
    config->set("webhooks",
                Json::array({new_webhook("https://discord.com/api/webhooks/1/secret", "discord")}));
    config->set(
        "backup_locations",
        Json::array({{{"type", "local"}, {"path", "/srv/backups"}, {"enabled", true}},
                     {{"type", "sftp"}, {"address", "sftp://me@nas:22/backups"}, {"enabled", true}}}));
    App& window = open();
    for (const char* language : {"zh-CN", "en"}) {
        window.switch_language(language);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.switch_view("automation");
        settle();
        screenshot(std::string("page_automation_webhooks_") + language);
        // Picks the sftp location. The number is given again in each round, because the box uses
        // it up.
        script->integers = {2};
        window.backup_page()->edit_selected_backup_location();
        settle();
        screenshot(std::string("dialog_backup_location_sftp_") + language,
                   app->findChild<QDialog*>("backup_location_dialog"));
        app->findChild<QDialog*>("backup_location_dialog")->close();
        // With a single webhook no number is asked for, so nothing has to be scripted here.
        static_cast<AutomationPage*>(window.page("automation"))->webhooks_card()->edit_webhook();
        settle();
        screenshot(std::string("dialog_webhook_") + language, app->findChild<QDialog*>("webhook_dialog"));
        app->findChild<QDialog*>("webhook_dialog")->close();
    }
    window.switch_language("zh-CN");
}

}  // namespace
}  // namespace orvane
