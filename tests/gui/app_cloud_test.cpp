// The cloud card of the backup page against loopback doubles of the two drives, driven as a user
// would: authorising, listing, uploading, restoring, cancelling and quitting mid-transfer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <atomic>
#include <chrono>
#include <filesystem>

#include "core/cloud_service.h"
#include "core/providers/aliyun_provider.h"
#include "support/app_fixture.h"
#include "support/cloud_test_fixture.h"
#include "support/fake_aliyun_drive.h"
#include "support/fake_quark_drive.h"
#include "support/manual_clock.h"
#include "ui/cloud_actions.h"
#include "ui/views/backup_page.h"
#include "ui/views/cloud_card.h"

namespace orvane {
namespace {

using test::AppFixture;
using test::content_of_size;
using test::FakeAliyunDrive;
using test::FakeQuarkDrive;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* SAVES = "apps/Orvane/存档备份";  // the drive's tree names it without a leading slash

class AppCloud : public AppFixture {
protected:
    // The window of a user of `drive`, with `changes` to the settings the drive gives such a user.
    template <typename Drive>
    App& open_on(Drive& drive, const Json& changes = Json::object()) {
        // Later values win: the drive's own settings first, the save folder next and the test's
        // changes last, so {"cloud_access_token", ""} can take away a credential the drive
        // supplied. The endpoints must be set before open(), or the check at start would not go to
        // the double.
        config->update(drive.settings());
        config->set("save_game_path", dir.file("saves"));
        config->update(changes);
        config->save();
        cloud_drives = drive.endpoints();
        App& window = open();
        EXPECT_TRUE(idle());  // the check of stored credentials at start
        return window;
    }
    // Looked up at each call and not kept, because rebuilding the window replaces the card.
    CloudCard& card() { return *app->backup_page()->cloud_card(); }
    // One busy key, "cloud_auth", covers authorising, listing, uploading and downloading, so this
    // waits for whichever is running. It returns false if the time runs out.
    bool idle(int timeout_ms = 10000) {
        return wait_until([&] { return !app->busy().busy("cloud_auth"); }, timeout_ms);
    }
    // Qt ignores click() on a disabled button, so without this check a test would go on as if the
    // action had started. The failure names the button.
    void press(QPushButton* button) {
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        button->click();
    }
    // Puts the list's cursor on the line that starts with `start`, as a click does.
    void select_line(const QString& start) {
        // Only the cursor is moved; the download reads the chosen line from it later. The first
        // matching line is taken, and a missing line fails the test instead of leaving an old
        // selection in use.
        QPlainTextEdit* list = card().listing();
        for (QTextBlock block = list->document()->begin(); block.isValid(); block = block.next()) {
            if (block.text().startsWith(start)) {
                list->setTextCursor(QTextCursor(block));
                return;
            }
        }
        ADD_FAILURE() << "no line starts with " << start.toStdString();
    }
    // Loads the settings file anew for each question, so it tells what reached the disk and not
    // what the window holds in memory.
    Json stored(const std::string& key) const { return ConfigManager(settings_path()).get(key); }
    // Matches part of a line, so the time or other words around the message do not matter.
    bool logged(const std::string& line) const {
        for (const std::string& kept : app->recent_logs()) {
            if (kept.find(line) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // What the drive holds at "<the saves folder>/name".
    template <typename Drive>
    std::string in_cloud(Drive& drive, const std::string& name) {
        // The content is returned as a copy, so nothing refers to the tree after with_tree ends.
        // "<missing>" keeps an absent file apart from an empty one.
        return drive.with_tree([&](test::DriveTree& tree) {
            const test::DriveNode* node = tree.at(std::string(SAVES) + "/" + name);
            return node == nullptr ? std::string("<missing>") : node->content;
        });
    }
    template <typename Drive>
    void put_in_cloud(Drive& drive, const std::string& name, const std::string& content) {
        drive.with_tree(
            [&](test::DriveTree& tree) { return tree.add(tree.folders(SAVES), name, false, content).id; });
    }
    // Moves the write time back, so that which save is newest does not depend on how quickly two
    // files were written one after the other.
    void age(const std::string& name, std::chrono::hours by) {
        const std::filesystem::path path = dir.file(name);
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - by);
    }
};

// Goes through the answers a user can give in turn: cancelled, blank, a good token, the same token
// again, and finally two setups in which no prompt may appear. After each, what was stored before
// must survive unless a trade succeeded.
TEST_F(AppCloud, PastedAliyunTokenIsTradedAndStoredAndAFailureKeepsWhatWasStored) {
    FakeAliyunDrive drive;
    open_on(drive, {{"cloud_access_token", ""}, {"aliyun_drive_id", ""}});
    EXPECT_EQ(card().status()->text(), "");  // nothing stored: nothing was checked

    // Cancelled, or left empty: nothing changes.
    script->texts = {std::nullopt, QString("   ")};
    // The first press gets nullopt, a cancelled prompt; the second gets three spaces, which must
    // count as empty. Both prompts are shown, yet no call for a token may reach the drive.
    press(card().authorize_button());
    press(card().authorize_button());
    ASSERT_EQ(script->of_kind("text").size(), 2u);
    const auto prompt = script->of_kind("text")[0];
    EXPECT_EQ(prompt.title, "授权登录");
    EXPECT_EQ(prompt.text,
              QString("登录阿里云盘网页版，在浏览器 F12 控制台获取 refresh_token\n\n%1\n\n请输入授权凭证:")
                  .arg(QString::fromStdString(drive.endpoints().web_base)));
    EXPECT_TRUE(card().authorize_button()->isEnabled());
    EXPECT_EQ(drive.calls("/oauth/access_token"), 0);

    const std::string pasted = drive.issue_refresh_token();
    script->texts = {QString::fromStdString(pasted)};
    press(card().authorize_button());
    // The click returns while the trade is still going on, so the busy texts can be checked before
    // idle() waits for the result.
    EXPECT_EQ(card().authorize_button()->text(), "验证中...");
    EXPECT_FALSE(card().upload_button()->isEnabled());  // one cloud action at a time
    ASSERT_TRUE(idle());
    EXPECT_EQ(card().authorize_button()->text(), "授权登录");
    EXPECT_EQ(stored("cloud_access_token"), drive.access_token());
    const Json renewed = stored("cloud_refresh_token");
    // A trade uses up the pasted token and brings a new one. Storing the pasted one would break
    // the next renewal.
    EXPECT_NE(renewed, pasted);
    EXPECT_THAT(renewed.get<std::string>(), StartsWith("refresh-"));
    EXPECT_EQ(stored("aliyun_drive_id"), FakeAliyunDrive::DRIVE_ID);
    // The expiry is stored as a moment in seconds since the epoch: now plus 5400, an hour and a
    // half. The tolerance of 60 seconds allows for a slow run.
    EXPECT_NEAR(double(stored(TOKEN_EXPIRES_AT).get<long long>()),
                double(QDateTime::currentSecsSinceEpoch() + 5400), 60);
    EXPECT_EQ(card().status()->text(), "✅ 已授权");
    EXPECT_THAT(card().status()->styleSheet().toStdString(), HasSubstr("#22c55e"));
    EXPECT_TRUE(logged("✅ 网盘授权成功"));
    EXPECT_TRUE(card().refresh_button()->isEnabled());

    // The spent token is refused in the drive's words; what works stays stored.
    script->texts = {QString::fromStdString(pasted)};
    press(card().authorize_button());
    ASSERT_TRUE(idle());
    EXPECT_EQ(card().status()->text(), "refresh token is expired");
    EXPECT_THAT(card().status()->styleSheet().toStdString(), HasSubstr("#ef4444"));
    EXPECT_TRUE(logged("❌ 网盘授权失败: refresh token is expired"));
    EXPECT_EQ(stored("cloud_refresh_token"), renewed);

    // No drive of that name, no application registered: a box says so and nothing is asked.
    const size_t asked = script->of_kind("text").size();
    // These settings are changed behind the card's back, and the button must look at them at the
    // moment of the press. Both refusals have to come before the prompt, which is why the number
    // of prompts is compared at the end.
    config->set("cloud_provider", "dropbox");
    press(card().authorize_button());
    config->set("cloud_provider", "aliyun");
    config->set("aliyun_client_secret", "");
    press(card().authorize_button());
    ASSERT_EQ(script->of_kind("error").size(), 2u);
    EXPECT_EQ(script->of_kind("error")[0].text, "未知的网盘提供者");
    EXPECT_EQ(script->of_kind("error")[1].title, "授权失败");
    EXPECT_EQ(script->of_kind("error")[1].text, AliyunProvider::NO_CLIENT);
    EXPECT_EQ(script->of_kind("text").size(), asked);
}

TEST_F(AppCloud, QuarkCookieIsCheckedAndStoredWithTheAccountsNickname) {
    FakeQuarkDrive drive;
    // All three places where a credential can be stored are emptied, so the ones found later come
    // from this authorisation.
    open_on(drive, {{"cloud_access_token", ""}, {"cloud_refresh_token", ""}, {"quark_cookie", ""}});
    script->texts = {QString::fromStdString(drive.cookie())};
    press(card().authorize_button());
    ASSERT_TRUE(idle());
    // This drive has no token pair: the access token is a fixed marker, and the cookie itself is
    // stored both as the refresh token and under its own key.
    EXPECT_EQ(stored("cloud_access_token"), "cookie_auth");
    EXPECT_EQ(stored("cloud_refresh_token"), drive.cookie());
    EXPECT_EQ(stored("quark_cookie"), drive.cookie());
    EXPECT_EQ(card().status()->text(), QString("✅ 已授权 (%1)").arg(FakeQuarkDrive::NICKNAME));

    drive.end_login();
    // A well-formed cookie of another login, which the drive refuses. The stored one must not be
    // overwritten by it, although its login has ended too.
    script->texts = {QString("b-user-id=other; __pus=p; __puus=q")};
    press(card().authorize_button());
    ASSERT_TRUE(idle());
    EXPECT_EQ(card().status()->text(), "Cookie 无效或已过期");
    EXPECT_EQ(stored("quark_cookie"), drive.cookie());
}

TEST_F(AppCloud, ListingShowsEachSaveWithItsSizeAndSaysWhenThereIsNone) {
    FakeAliyunDrive drive;
    open_on(drive);
    // Stored credentials are checked quietly at start, which lists the (empty) folder.
    EXPECT_EQ(card().status()->text(), "✅ 已授权");
    EXPECT_EQ(card().listing()->toPlainText(), "云端暂无存档");

    put_in_cloud(drive, "Empty.sav", "");
    // Both sides of the change of unit: 1048575 bytes are 1023.999 KB and round to "1024 KB",
    // while one byte more is exactly "1.0 MB".
    put_in_cloud(drive, "Almost.sav", std::string(1048575, 'a'));
    put_in_cloud(drive, "Whole.sav", std::string(1048576, 'w'));
    press(card().refresh_button());
    EXPECT_FALSE(card().refresh_button()->isEnabled());
    ASSERT_TRUE(idle());
    const QStringList lines = card().listing()->toPlainText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << card().listing()->toPlainText().toStdString();
    // A line is the name, the time to the minute and the size, separated by two spaces, a bar and
    // two spaces. The name is matched without spaces, which suits the three saves used.
    const QRegularExpression line(R"(^(\S+)  \|  \d{4}-\d\d-\d\d \d\d:\d\d  \|  (.+)$)");
    // Keyed by name, so the sizes are compared whatever the order of the lines; the order is
    // checked on its own below.
    std::map<QString, QString> sizes;
    for (const QString& text : lines) {
        const QRegularExpressionMatch match = line.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        sizes[match.captured(1)] = match.captured(2);
    }
    EXPECT_EQ(sizes, (std::map<QString, QString>{
                         {"Empty.sav", "0 KB"}, {"Almost.sav", "1024 KB"}, {"Whole.sav", "1.0 MB"}}));
    EXPECT_TRUE(lines[0].startsWith("Whole.sav"));  // newest first, as the drive lists them

    // Without a token the button does nothing at all.
    config->set("cloud_access_token", "");
    // The count is taken before the press, and settle() gives a stray request time to show itself.
    // The three lines must also stay, since doing nothing includes not clearing the list.
    const int lists = drive.calls("/adrive/v1.0/openFile/list");
    press(card().refresh_button());
    settle();
    EXPECT_EQ(drive.calls("/adrive/v1.0/openFile/list"), lists);
    EXPECT_EQ(card().listing()->toPlainText().split('\n', Qt::SkipEmptyParts).size(), 3);
}

TEST_F(AppCloud, UploadSendsTheNewestSaveOfAnySubFolderWithProgress) {
    FakeQuarkDrive drive;
    // A save of 1 MB then goes up in four parts of 256 KB, which gives the bar values between 0
    // and 100 to pass through.
    drive.set_part_size(256 * 1024);
    // The folder does not exist, which brings the first warning. The second press finds a folder
    // with only a text file in it and brings the other.
    open_on(drive, {{"save_game_path", dir.file("nowhere")}});
    press(card().upload_button());
    dir.write("saves/notes.txt", "no save here");
    config->set("save_game_path", dir.file("saves"));
    press(card().upload_button());
    ASSERT_EQ(script->of_kind("warning").size(), 2u);
    EXPECT_EQ(script->of_kind("warning")[0].text, "存档目录不存在，请先配置");
    EXPECT_EQ(script->of_kind("warning")[1].text, "未找到存档文件");

    const std::string newest = content_of_size(1024 * 1024);
    dir.write("saves/Top.sav", "older");
    // Two things at once: the save lies in a sub folder, and its ending is in capitals. The search
    // has to go down into folders and ignore case to find it.
    dir.write("saves/server/World_Autosave.SAV", newest);
    // Two hours older than the other save, so Top.sav must lose although it lies nearer to the
    // top.
    age("saves/Top.sav", std::chrono::hours(2));
    // One answer for each of the next two presses: the first stops at the question, the second
    // lets the upload go on.
    script->answers = {false, true};
    press(card().upload_button());  // answered no
    EXPECT_EQ(script->of_kind("question").back().text, "将上传最新存档: World_Autosave.SAV\n确定继续吗？");
    std::vector<int> shown;
    // The values pass while the test waits for the end, so they are collected as they change and
    // examined afterwards.
    QObject::connect(card().progress(), &QProgressBar::valueChanged,
                     [&](int value) { shown.push_back(value); });
    press(card().upload_button());
    EXPECT_EQ(script->of_kind("question").back().title, "确认上传");
    EXPECT_EQ(card().upload_button()->text(), "上传中...");
    ASSERT_TRUE(idle());

    // The save arrives under its plain name: the sub folder "server" is not repeated in the cloud.
    EXPECT_EQ(in_cloud(drive, "World_Autosave.SAV"), newest);
    EXPECT_EQ(in_cloud(drive, "Top.sav"), "<missing>");
    EXPECT_TRUE(logged("✅ 存档已上传到云端"));
    // Nobody pressed refresh: a finished upload lists the folder again by itself.
    EXPECT_THAT(card().listing()->toPlainText().toStdString(), StartsWith("World_Autosave.SAV  |  "));
    // The bar moved with the parts and ended full; then it went away.
    EXPECT_THAT(shown, Contains(::testing::AllOf(::testing::Gt(0), ::testing::Lt(100))));
    EXPECT_THAT(shown, Contains(100));
    EXPECT_TRUE(card().progress()->isHidden());
    EXPECT_EQ(card().upload_button()->text(), "上传存档到云端");
    EXPECT_THAT(script->of_kind("error"), IsEmpty());
}

// The whole round: authorise, upload, see it listed, restore it into an empty save folder.
TEST_F(AppCloud, ASaveGoesUpAndComesBackIntoAnEmptySaveFolder) {
    FakeAliyunDrive drive;
    // Only the access token is taken away, so the window starts unauthorised and the rest of the
    // drive's settings stay usable.
    open_on(drive, {{"cloud_access_token", ""}});
    script->texts = {QString::fromStdString(drive.issue_refresh_token())};
    press(card().authorize_button());
    ASSERT_TRUE(idle());
    const std::string save = content_of_size(3 * 1024 * 1024);
    dir.write("saves/Factory.sav", save);
    // The first yes is for the upload, the second stays in the queue for the question before the
    // download.
    script->answers = {true, true};
    press(card().upload_button());
    ASSERT_TRUE(idle());
    // Waits once more after idle(), because the list may be renewed by a further step after the
    // upload has ended.
    ASSERT_TRUE(wait_until([&] { return card().listing()->toPlainText().startsWith("Factory.sav  |  "); }));
    EXPECT_TRUE(card().listing()->toPlainText().contains("  |  3.0 MB"));

    // Only the setting names this folder, so the download has to create both levels before it can
    // write. The comparison with the original bytes then cannot be met by a file that was there
    // before.
    config->set("save_game_path", dir.file("fresh/SaveGames"));  // not made yet
    select_line("Factory.sav");
    std::vector<int> shown;
    QObject::connect(card().progress(), &QProgressBar::valueChanged,
                     [&](int value) { shown.push_back(value); });
    press(card().download_button());
    EXPECT_EQ(script->of_kind("question").back().text,
              QString("将下载存档: Factory.sav\n到目录: %1\n确定继续吗？")
                  .arg(QString::fromStdString(dir.file("fresh/SaveGames"))));
    EXPECT_EQ(card().download_button()->text(), "下载中...");
    ASSERT_TRUE(idle());
    EXPECT_EQ(dir.read("fresh/SaveGames/Factory.sav"), save);
    EXPECT_TRUE(logged("✅ 存档已下载: Factory.sav"));
    ASSERT_FALSE(script->of_kind("info").empty());
    EXPECT_EQ(script->of_kind("info").back().title, "下载成功");
    EXPECT_EQ(script->of_kind("info").back().text, "存档已恢复到存档目录");
    EXPECT_THAT(shown, Contains(100));
    EXPECT_THAT(script->of_kind("error"), IsEmpty());
    EXPECT_THAT(drive.faults(), IsEmpty());
    app->switch_view("backup");
    settle();
    screenshot("cloud_card_after_restore", &card());
}

TEST_F(AppCloud, DownloadCancelledHalfWayLeavesTheOldSaveAndSurvivesARebuild) {
    FakeAliyunDrive drive;
    // Placed before the window opens, so the listing made at start already has the line to select.
    put_in_cloud(drive, "World.sav", content_of_size(2 * 1024 * 1024));
    dir.write("saves/World.sav", "the old save");
    App& window = open_on(drive);
    // Set after the start listing and before the press, so the download stops part of the way and
    // stays there until it is cancelled.
    drive.stall_transfers();
    select_line("World.sav");
    script->answers = {true};
    press(card().download_button());
    // Half of the 2 MB save has arrived when the bar is at 50, which fits the text "1.0 MB / 2.0
    // MB" checked next.
    ASSERT_TRUE(wait_until([&] { return card().progress()->value() >= 50; }));
    EXPECT_EQ(card().progress_text()->text(), "1.0 MB / 2.0 MB");

    // A language switch rebuilds the page: the new card shows the transfer still under way.
    window.build_ui();
    // card() now gives the new card, which was built in the middle of the transfer. It has to take
    // over the progress, the hidden state and the disabled buttons, or a second action could be
    // started beside the first.
    EXPECT_EQ(card().progress()->value(), 50);
    EXPECT_FALSE(card().progress()->isHidden());
    EXPECT_FALSE(card().download_button()->isEnabled());
    EXPECT_EQ(card().download_button()->text(), "下载中...");
    EXPECT_FALSE(card().provider()->isEnabled());

    window.switch_view("backup");
    settle();
    screenshot("cloud_card_download_under_way", &card());
    press(card().cancel_button());
    // The drive sends nothing more, so the cancel has to break off the waiting read by itself, and
    // within three seconds.
    ASSERT_TRUE(idle(3000));
    EXPECT_EQ(dir.read("saves/World.sav"), "the old save");
    // The old content alone would not prove enough: a partly written file under another name must
    // not stay behind either.
    EXPECT_EQ(QDir(QString::fromStdString(dir.file("saves"))).entryList(QDir::Files),
              QStringList{"World.sav"});
    EXPECT_TRUE(logged("⏹ 已取消下载，本地存档未改动"));
    EXPECT_THAT(script->of_kind("error"), IsEmpty());
    EXPECT_TRUE(card().progress()->isHidden());
    EXPECT_EQ(card().download_button()->text(), "从云端恢复");
    EXPECT_TRUE(card().provider()->isEnabled());
}

TEST_F(AppCloud, QuittingDuringAnUploadEndsWithinASecond) {
    FakeAliyunDrive drive;
    dir.write("saves/World.sav", content_of_size(4 * 1024 * 1024));
    open_on(drive);
    drive.stall_transfers();
    script->answers = {true};
    press(card().upload_button());
    // Waits until the drive is really holding a transfer. Quitting earlier could find nothing to
    // interrupt, and the time measured would mean little.
    ASSERT_TRUE(wait_until([&] { return drive.stalled() > 0; }, 10000));
    const auto asked = std::chrono::steady_clock::now();
    // Destroys the window in the middle of the upload. This returns only when its destruction is
    // done, so the time around it is the time a user would wait.
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
}

TEST_F(AppCloud, ExpiredAliyunTokenIsRenewedOutOfSightAndOnlyARefusalAsksForANewAuthorisation) {
    FakeAliyunDrive drive;
    const std::string refresh = drive.issue_refresh_token();
    // The refresh token issued above is still good, so only the first half of the pair has run
    // out.
    drive.expire_access_token();  // it lives two hours; the window was closed longer
    // The check at start meets the expired token, renews it and repeats its work, so the user sees
    // an authorised card and a normal listing with no prompt.
    open_on(drive, {{"cloud_refresh_token", refresh}});
    EXPECT_EQ(card().status()->text(), "✅ 已授权");
    EXPECT_EQ(card().listing()->toPlainText(), "云端暂无存档");
    // The renewed tokens are on the disk: the spent refresh token would not work again.
    EXPECT_EQ(stored("cloud_access_token"), drive.access_token());
    EXPECT_NE(stored("cloud_refresh_token"), refresh);
    EXPECT_GT(stored(TOKEN_EXPIRES_AT).get<long long>(), QDateTime::currentSecsSinceEpoch());

    // With both tokens expired the renewal is refused as well, and only then does the status ask
    // for a new authorisation.
    drive.expire_access_token();
    drive.expire_refresh_tokens();
    press(card().refresh_button());
    ASSERT_TRUE(idle());
    EXPECT_EQ(card().status()->text(), "❌ 网盘授权已失效，请重新点击「授权登录」");
    // The two places say different things: the status tells the user what to do, the list keeps
    // the drive's own reason.
    EXPECT_THAT(card().listing()->toPlainText().toStdString(), HasSubstr("AccessToken is expired"));
    EXPECT_TRUE(logged("❌ 网盘授权已失效"));
}

TEST_F(AppCloud, RenewedQuarkCookieIsStoredAndAnUnreachableDriveIsNoRefusal) {
    FakeQuarkDrive drive;
    // Copied before the window opens, because the drive changes its cookie during the check at
    // start.
    const std::string old_cookie = drive.cookie();
    // The new cookie arrives with an ordinary answer and not through a renewal call, so it has to
    // be picked up from there and stored under both keys.
    drive.renew_cookie_on_next_answer();
    open_on(drive);
    EXPECT_EQ(card().status()->text(), "✅ 已授权");
    EXPECT_NE(drive.cookie(), old_cookie);
    EXPECT_EQ(stored("quark_cookie"), drive.cookie());
    EXPECT_EQ(stored("cloud_refresh_token"), drive.cookie());
    press(card().refresh_button());
    ASSERT_TRUE(idle());
    EXPECT_EQ(card().listing()->toPlainText(), "云端暂无存档");  // the stored cookie works

    // Offline at the next start: the status says the check failed, not that the log-in did.
    int closed_port = 0;
    {
        // The server lives only for this block. Its port was free a moment ago and nobody listens
        // on it afterwards, so connections to it fail.
        test::HttpsTestServer gone;
        closed_port = gone.port();
    }
    // The window is closed first and opened again after the change, because the address of the
    // drive is handed over at the start.
    app.reset();
    cloud_drives.api_base = "https://127.0.0.1:" + std::to_string(closed_port) + "/1/clouddrive";
    open();
    ASSERT_TRUE(idle());
    EXPECT_THAT(card().status()->text().toStdString(), StartsWith("⚠️ 未能验证网盘授权: "));
    // A check that could not be made says nothing about the cookie, so it must still be stored for
    // the next start.
    EXPECT_EQ(stored("quark_cookie"), drive.cookie());
}

TEST_F(AppCloud, NoCredentialReachesALabelABoxOrALogLine) {
    FakeAliyunDrive drive;
    // The double puts the credentials it was sent into its error messages. Without that the
    // searches below would succeed even if the window hid nothing.
    drive.echo_credentials_in_errors();
    const std::string refresh = drive.issue_refresh_token();
    dir.write("saves/World.sav", "x");
    open_on(drive, {{"cloud_refresh_token", refresh}});
    const Json settings = config->snapshot();
    // Taken from the settings after the start, so these are the credentials in use even if the
    // check at start changed them. The last entry is the token pasted below.
    const std::vector<std::string> secrets = {settings["cloud_access_token"].get<std::string>(),
                                              settings["cloud_refresh_token"].get<std::string>(),
                                              FakeAliyunDrive::CLIENT_SECRET, "pasted-token-5a7c91"};

    // A pasted token refused in words that repeat it.
    script->texts = {QString::fromStdString(secrets[3])};
    press(card().authorize_button());
    ASSERT_TRUE(idle());
    // Only the secret itself is replaced by stars; the words around it stay, so the message is
    // still of use.
    EXPECT_EQ(card().status()->text(), "refresh token ****** is expired");
    // File calls refused in words that repeat the access token; the renewal is refused too.
    drive.expire_access_token();
    drive.expire_refresh_tokens();
    press(card().refresh_button());
    ASSERT_TRUE(idle());
    // One yes for the upload and one for the download, so both get past their question and fail at
    // the drive.
    script->answers = {true, true};
    press(card().upload_button());
    ASSERT_TRUE(idle());
    // The refused listing left no save to choose, so a line in the usual form is written by hand
    // for the download to take its name from.
    card().listing()->setPlainText("World.sav  |  2025-01-01 00:00  |  1 KB");
    select_line("World.sav");
    press(card().download_button());
    ASSERT_TRUE(idle());

    std::vector<std::string> texts = {card().status()->text().toStdString(),
                                      card().listing()->toPlainText().toStdString()};
    for (const auto& box : script->boxes) {
        texts.push_back(box.title.toStdString() + " " + box.text.toStdString());
    }
    for (const std::string& line : app->recent_logs()) {
        texts.push_back(line);
    }
    // Both actions must have failed with a box of their own; otherwise the search would run over
    // fewer messages than intended.
    ASSERT_EQ(script->of_kind("error").size(), 2u);  // the upload's and the download's
    // Set once a text shows the stars where the access token stood. It proves that the drive did
    // repeat the token, so that not finding it means it was hidden.
    bool blanked = false;
    for (const std::string& text : texts) {
        blanked = blanked || text.find("(Bearer ******)") != std::string::npos;
        for (const std::string& secret : secrets) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
        }
    }
    EXPECT_TRUE(blanked) << "the drive repeated no token: the test shows nothing";
}

TEST_F(AppCloud, ProviderChoiceIsStoredAndTheDownloadTakesOnlyAChosenPlainName) {
    FakeAliyunDrive drive;
    // The name itself contains the step out of the folder, so a download that joined it to the
    // save folder unchecked would write one level above.
    put_in_cloud(drive, "../Escape.sav", "outside the save folder");
    open_on(drive);

    // Choosing a drive stores it at once, also when it is the one chosen already.
    for (const char* name : {"夸克网盘", "夸克网盘", "阿里云盘"}) {
        // The signal is sent directly because it stands for a user's choice, which Qt reports even
        // if the entry does not change. Setting the current text from code would not send it.
        card().provider()->textActivated(QString::fromUtf8(name));
        EXPECT_TRUE(logged(std::string("切换网盘: ") + name));
    }
    EXPECT_EQ(stored("cloud_provider"), "aliyun");

    // One row is one attempt to download with an unsuitable line under the cursor, and the box
    // that has to answer it.
    struct Case {
        const char* name;
        // Empty means the listing the drive really gave, used for the row whose name comes from
        // the cloud.
        QString list;
        // The start of the line to select, or empty to put the cursor on the second line.
        QString line;
        const char* kind;  // the box shown
        QString text;
    };
    // The first four rows are stopped with a warning before the drive is asked for a file. The
    // last is not one of the known notices, so its text is taken as a name, the question is
    // answered yes and the drive reports that there is no such file.
    const Case cases[] = {
        {"an empty line", "a  |  b  |  1 KB\n\nc", "", "warning", "请先在列表中点击选择要下载的存档"},
        {"the start text", "请先授权网盘登录后点击刷新", "请先", "warning",
         "请先在列表中点击选择要下载的存档"},
        {"no saves", "云端暂无存档", "云端", "warning", "请先在列表中点击选择要下载的存档"},
        {"a name leading out of the folder", "", "../Escape.sav", "warning",
         "云端文件名不能用作本地文件名: ../Escape.sav"},
        {"a message taken whole as the name", "获取列表失败", "获取", "error", "找不到文件"},
    };
    // Keeps the real listing before the rows overwrite the text, so it can be put back for the row
    // that needs it.
    press(card().refresh_button());
    ASSERT_TRUE(idle());
    const QString listed = card().listing()->toPlainText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card().listing()->setPlainText(c.list.isEmpty() ? listed : c.list);
        if (c.line.isEmpty()) {
            // Blocks are counted from 0, so 1 is the empty line between the two others in the
            // first row.
            QTextCursor cursor(card().listing()->document()->findBlockByNumber(1));
            card().listing()->setTextCursor(cursor);
        } else {
            select_line(c.line);
        }
        script->answers = {true};
        // Boxes of earlier rows stay recorded. The count has to grow, or back() would give the box
        // of the row before.
        const size_t boxes = script->boxes.size();
        press(card().download_button());
        ASSERT_TRUE(idle());
        ASSERT_GT(script->boxes.size(), boxes);
        EXPECT_EQ(script->boxes.back().kind, c.kind);
        EXPECT_EQ(script->boxes.back().text, c.text);
    }
    // The saves folder is dir/saves, so "../Escape.sav" would land in dir itself, where this
    // looks.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("Escape.sav"))));
}

// A drive whose authorisation is finished in the browser with a code (a device-code flow). Neither
// drive of the program works so; the window supports it for any drive that does.
class BrowserCodeDrive final : public BaseProvider {
public:
    // Kept apart from the drive because the actions create and own the drive, while the test needs
    // to steer it and count its polls.
    struct Script {
        std::atomic<int> polls{0};
        int pending_polls = 2;  // answers "pending" this often, then...
        bool refuse = false;    // ...refuses, or grants
    };
    // Keeps a reference to the script, which therefore has to outlive every drive made with it.
    BrowserCodeDrive(Json settings, Script& script) : BaseProvider(std::move(settings)), script_(script) {}
    Json get_auth_url() override {
        // The interval is in seconds and sets the pace of the polls: the tests move their clock by
        // the same 3 seconds for each one.
        return {{"url", "https://login.example/device"}, {"code", "WDJB-MJHT"}, {"interval", 3}};
    }
    Json poll_auth(const std::string&) override {
        // The poll is counted before the comparison: with pending_polls at 2, polls 1 and 2 are
        // pending and the third decides. With 0 the first one decides.
        if (++script_.polls <= script_.pending_polls) {
            return {{"success", false}, {"message", "authorization_pending"}, {"pending", true}};
        }
        if (script_.refuse) {
            return {{"success", false}, {"message", "access_denied"}};
        }
        return {{"success", true},
                {"access_token", "device-access"},
                {"refresh_token", "device-refresh"},
                {"expires_in", 3600},
                {"nickname", "Ada"}};
    }
    Json refresh_token() override { return {}; }
    // A success with no files, so a listing requested after the grant does not add an error to
    // what the test sees.
    Json list_files(const std::string&) override { return {{"success", true}, {"files", Json::array()}}; }
    Json upload_file(const std::string&, const std::string&, const std::string&,
                     const ProgressCallback&) override {
        return {};
    }
    Json download_file(const std::string&, const std::string&, const ProgressCallback&) override {
        return {};
    }
    Json delete_file(const std::string&) override { return {}; }

private:
    Script& script_;
};

// The card and its actions alone, on a settings file of their own and a clock moved by hand.
class CloudDeviceCode : public AppFixture {
protected:
    // The actions are made before the card, which needs their callbacks, and attach() then gives
    // the actions the card to update. No App takes part: the test supplies the queue, the busy
    // state, the dialogs and the clock.
    void SetUp() override {
        AppFixture::SetUp();
        actions = std::make_unique<CloudActions>(CloudActionsContext{
            .config = *config,
            .dialogs = dialogs,
            .busy = busy,
            .queue = queue,
            .clock = manual,
            .window = nullptr,
            .log = [this](const std::string& line) { lines.push_back(line); },
            .save_config = [this] { return config->save(); },
            .make_provider = [this](const Json& settings) -> std::unique_ptr<BaseProvider> {
                // Every drive made shares the one script, so the count of polls goes on even if
                // the actions make a new drive for another attempt.
                return std::make_unique<BrowserCodeDrive>(settings, drive);
            },
            .open_url = [this](const QString& url) { opened.push_back(url); }});
        shown = std::make_unique<CloudCard>(config->snapshot(), busy, actions->card_actions(), nullptr);
        actions->attach(shown.get());
    }
    void TearDown() override {
        // Running work is stopped first, as it uses the actions, the clock and the script. The
        // card goes before the actions whose callbacks it holds, and the base with its settings
        // goes last.
        busy.stop_all();
        shown.reset();
        actions.reset();
        AppFixture::TearDown();
    }
    // Waits in real time, at most three seconds, until the polling work sleeps on the manual
    // clock. Moving the clock before that could pass unnoticed, and the work would then sleep on.
    bool waiting_poll() { return manual.wait_for_sleeper(std::chrono::seconds(3)); }
    // Asks the busy state of this fixture, not that of a window, as the other fixture's helper of
    // this name does.
    bool idle() {
        return wait_until([&] { return !busy.busy("cloud_auth"); });
    }

    // The order of these members matters: busy is built on queue and so follows it, and the
    // actions and the card come last, so they are destroyed before what they refer to.
    UiQueue queue;
    BusyActions busy{queue};
    test::ScriptedDialogs dialogs{script};
    test::ManualClock manual;
    BrowserCodeDrive::Script drive;
    std::vector<std::string> lines;
    std::vector<QString> opened;
    std::unique_ptr<CloudActions> actions;
    std::unique_ptr<CloudCard> shown;
};

TEST_F(CloudDeviceCode, OpensThePageShowsTheCodeAndPollsUntilGranted) {
    shown->authorize_button()->click();
    EXPECT_EQ(opened, std::vector<QString>{"https://login.example/device"});
    ASSERT_EQ(script->of_kind("info").size(), 1u);
    EXPECT_EQ(script->of_kind("info")[0].text,
              "请在浏览器中打开以下链接并完成授权:\n\nhttps://login.example/device\n\n授权码: WDJB-MJHT");
    EXPECT_EQ(shown->authorize_button()->text(), "等待授权...");
    EXPECT_FALSE(shown->authorize_button()->isEnabled());
    // isHidden() asks for the button's own flag, which is meaningful even when the card is not on
    // the screen; isVisible() would be false there in any case.
    EXPECT_FALSE(shown->cancel_button()->isHidden());
    // Three rounds because the script answers pending twice and grants on the third poll. Each
    // round lets one interval of 3 seconds pass without a real wait.
    for (int poll = 1; poll <= 3; ++poll) {
        ASSERT_TRUE(waiting_poll()) << poll;
        manual.advance(std::chrono::seconds(3));
        // The poll has to be counted before the next round begins, so that the next sleep waited
        // for is a new one and not the one just ended.
        ASSERT_TRUE(wait_until([&] { return drive.polls >= poll; }));
    }
    ASSERT_TRUE(idle());
    EXPECT_EQ(config->get("cloud_access_token"), "device-access");
    EXPECT_EQ(config->get("cloud_refresh_token"), "device-refresh");
    // The line above reads the settings in memory; this one loads the file, to show that the grant
    // was saved as well.
    EXPECT_EQ(ConfigManager(settings_path()).get("cloud_access_token"), "device-access");
    EXPECT_EQ(shown->status()->text(), "✅ 已授权 (Ada)");
    EXPECT_EQ(shown->authorize_button()->text(), "授权登录");
    EXPECT_TRUE(shown->cancel_button()->isHidden());
    EXPECT_THAT(lines, Contains("✅ 网盘授权成功"));
}

TEST_F(CloudDeviceCode, ARefusalEndsTheWaitAndCancelEndsItWithoutAPoll) {
    // With no pending answers the first poll already decides, and the script makes it a refusal.
    drive.pending_polls = 0;
    drive.refuse = true;
    shown->authorize_button()->click();
    ASSERT_TRUE(waiting_poll());
    manual.advance(std::chrono::seconds(3));
    ASSERT_TRUE(idle());
    EXPECT_EQ(shown->status()->text(), "access_denied");
    EXPECT_THAT(lines, Contains("❌ 网盘授权失败: access_denied"));

    // Set back after the first half, so that 0 at the end means that the second attempt did not
    // poll at all.
    drive.polls = 0;
    shown->authorize_button()->click();
    ASSERT_TRUE(waiting_poll());
    // Pressed while the work is asleep and without moving the clock: the cancel itself has to wake
    // it, and it must end without one last poll.
    shown->cancel_button()->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(drive.polls, 0);
    EXPECT_THAT(lines, Contains("⏹ 已取消网盘授权"));
    EXPECT_EQ(shown->authorize_button()->text(), "授权登录");
    EXPECT_TRUE(shown->authorize_button()->isEnabled());
    // Neither the refusal nor the cancel may leave a token behind.
    EXPECT_EQ(config->get("cloud_access_token"), "");
}

}  // namespace
}  // namespace orvane
