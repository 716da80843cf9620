// Aliyun Drive provider against the loopback open API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <fstream>
#include <functional>

#include "core/providers/aliyun_provider.h"
#include "support/cloud_test_fixture.h"
#include "support/fake_aliyun_drive.h"
#include "support/small_disk.h"

namespace orvane {
namespace {

using test::content_of_size;
using test::failure;
using test::FakeAliyunDrive;
using test::Progress;
using test::SAVES;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Runs the Aliyun Drive provider against a fake drive on the loopback address and checks both
// sides: the JSON answer the caller gets, and the requests and file tree the fake has recorded.
// The fixture supplies the fake as drive, a temporary folder as local, and provider(), whose
// argument overrides settings. Tokens come first, then the folder walk, listing, transfers and
// deletion, and last the failures. Many tests count calls, because a result can look right
// although a folder was created twice or content was sent needlessly.
constexpr const char* SEARCH = "/adrive/v1.0/openFile/search";
constexpr const char* CREATE = "/adrive/v1.0/openFile/create";
constexpr const char* DRIVE_INFO = "/adrive/v1.0/user/getDriveInfo";

// Joins the shared cloud fixture to this fake and this provider, so the tests below work with
// drive, local, provider() and saves_folder() without any set-up of their own.
class AliyunTest : public test::CloudProviderTest<FakeAliyunDrive, AliyunProvider> {};

TEST_F(AliyunTest, TokenExchangeHandsBackTheRenewedRefreshTokenAndTheDrive) {
    const std::string pasted = drive.issue_refresh_token();
    // The empty drive id makes the provider ask the drive for it, which is the one DRIVE_INFO call
    // counted below.
    const Json settings_of_new_user = {{"aliyun_drive_id", ""}, {"cloud_access_token", ""}};

    // The spaces and the line break imitate a careless paste. The body checked below shows that
    // the bare token was sent.
    const Json result = provider(settings_of_new_user).poll_auth("  " + pasted + "\n");
    ASSERT_EQ(result.value("success", false), true) << result.dump();
    // The renewed token cannot be known beforehand, so the expected value borrows it from the
    // result. The check that it differs from the pasted one follows separately.
    EXPECT_EQ(result, (Json{{"success", true},
                            {"access_token", drive.access_token()},
                            {"refresh_token", result["refresh_token"]},
                            {"expires_in", 5400},
                            {"drive_id", FakeAliyunDrive::DRIVE_ID}}));
    EXPECT_NE(result["refresh_token"], pasted);
    const Json sent = drive.bodies("/oauth/access_token").at(0);
    EXPECT_EQ(sent, (Json{{"client_id", FakeAliyunDrive::CLIENT_ID},
                          {"client_secret", FakeAliyunDrive::CLIENT_SECRET},
                          {"grant_type", "refresh_token"},
                          {"refresh_token", pasted}}));
    EXPECT_EQ(drive.calls(DRIVE_INFO), 1);

    // Refresh tokens work once: only the renewed one renews again, and a stored drive id is kept.
    EXPECT_EQ(provider(settings_of_new_user).poll_auth(pasted), failure("refresh token is expired"));
    // This provider is given the renewed token and no empty drive id, so the id in the fixture's
    // settings is used and the DRIVE_INFO count stays at 1.
    const Json renewed = provider({{"cloud_refresh_token", result["refresh_token"]}}).refresh_token();
    EXPECT_EQ(renewed.value("success", false), true) << renewed.dump();
    EXPECT_EQ(renewed["drive_id"], FakeAliyunDrive::DRIVE_ID);
    EXPECT_EQ(drive.calls(DRIVE_INFO), 1);
}

TEST_F(AliyunTest, TokenAnswerWithoutOptionalMembersKeepsTheSentTokenAndReportsTwoHours) {
    const std::string pasted = drive.issue_refresh_token();
    // With these members missing, the token that was sent is handed back and the lifetime falls
    // back to 7200 seconds, so the caller still has something to store.
    drive.omit_from_token_answer({"refresh_token", "expires_in"});
    const Json result = provider().poll_auth(pasted);
    EXPECT_EQ(result["refresh_token"], pasted);
    EXPECT_EQ(result["expires_in"], 7200);
}

TEST_F(AliyunTest, AuthorisationFailuresReachTheCallerAsMessages) {
    int closed_port = 0;
    {
        // The server lives only inside this block. Once it is destroyed nothing answers on its
        // port, which gives an address where connecting fails.
        test::HttpsTestServer gone;
        closed_port = gone.port();
    }
    struct Case {
        const char* name;
        // Each case gets the fixture and prepares the fake when it runs, not when the table is
        // built. The cases share one fixture and run in order, so what one arranges may still hold
        // for the next.
        std::function<Json(AliyunTest&)> run;
        std::string message;  // the whole message, or its start when it ends in ": "
    };
    const Case cases[] = {
        {"nothing pasted or stored", [](AliyunTest& t) { return t.provider().poll_auth(); },
         "请输入 refresh_token"},
        {"renewal without a stored token", [](AliyunTest& t) { return t.provider().refresh_token(); },
         "无 refresh_token"},
        {"no application credentials",
         [](AliyunTest& t) {
             return t.provider({{"aliyun_client_secret", ""}}).poll_auth(t.drive.issue_refresh_token());
         },
         AliyunProvider::NO_CLIENT},
        {"expired refresh token",
         [](AliyunTest& t) {
             // The token has to be issued before the expiry, since the case needs a token the
             // drive knows but no longer accepts.
             const std::string token = t.drive.issue_refresh_token();
             t.drive.expire_refresh_tokens();
             return t.provider().poll_auth(token);
         },
         "refresh token is expired"},
        {"answer without a token or message",
         [](AliyunTest& t) {
             // A valid JSON answer without a token or a message leaves nothing to quote, so the
             // provider falls back on its own general text.
             t.drive.answer_token_with(200, "{}");
             return t.provider().poll_auth("x");
         },
         "授权失败"},
        {"answer that is not JSON",
         [](AliyunTest& t) {
             t.drive.answer_token_with(502, "<html>Bad Gateway</html>");
             return t.provider().poll_auth("x");
         },
         "请求异常: "},
        {"no connection",
         [closed_port](AliyunTest& t) {
             // Only the API address changes. The settings stay valid, so the failure can come from
             // the connection alone.
             DriveEndpoints nowhere = t.drive.endpoints();
             nowhere.api_base = "https://127.0.0.1:" + std::to_string(closed_port);
             return AliyunProvider(t.drive.settings(), nowhere).poll_auth("x");
         },
         "无法连接阿里云盘"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::expect_failure(c.run(*this), c.message);
    }
    // The three requests are the expired token, the empty answer and the answer that is not JSON.
    // The first three cases stop before sending, and the last one goes to the closed port.
    EXPECT_EQ(drive.bodies("/oauth/access_token").size(),
              3u);  // the failures found before sending sent nothing
}

TEST_F(AliyunTest, AuthorisationPageIsTheWebSiteOrSaysWhatIsMissing) {
    EXPECT_EQ(provider().get_auth_url(),
              (Json{{"url", drive.endpoints().web_base},
                    {"manual", true},
                    {"hint", "登录阿里云盘网页版，在浏览器 F12 控制台获取 refresh_token"}}));
    // Without a client id the answer holds an error member and no address.
    EXPECT_EQ(provider({{"aliyun_client_id", ""}}).get_auth_url(),
              (Json{{"error", AliyunProvider::NO_CLIENT}}));
}

TEST_F(AliyunTest, FolderWalkCreatesThreeMissingLevelsOnceAndListsTheEmptyFolder) {
    EXPECT_EQ(provider().list_files(SAVES), (Json{{"success", true}, {"files", Json::array()}}));
    // The saves path has three levels, and each is searched for and then created. The second walk
    // searches three times again, which makes 6, finds every level and creates nothing. Its
    // trailing slash must not count as a fourth, empty level.
    EXPECT_EQ(drive.calls(SEARCH), 3);
    EXPECT_EQ(drive.calls(CREATE), 3);
    const Json walked = provider().ensure_dir(std::string(SAVES) + "/");
    EXPECT_EQ(walked, (Json{{"success", true}, {"folder_id", saves_folder()}}));
    EXPECT_EQ(drive.calls(SEARCH), 6);
    EXPECT_EQ(drive.calls(CREATE), 3);
    EXPECT_EQ(drive.with_tree([](test::DriveTree& tree) { return tree.folder_count(); }), 3u);
}

TEST_F(AliyunTest, ListingShowsTheHundredNewestFiles) {
    const std::string folder = saves_folder();
    drive.with_tree([&](test::DriveTree& tree) {
        for (int i = 1; i <= 105; ++i) {
            // File number i holds i bytes, so the size in an entry shows that it belongs to the
            // name beside it.
            tree.add(folder, "save-" + std::to_string(i) + ".sav", false, std::string(size_t(i), 'x'));
        }
        return 0;
    });
    const Json result = provider().list_files(SAVES);
    ASSERT_EQ(result.value("success", false), true) << result.dump();
    const Json& files = result["files"];
    ASSERT_EQ(files.size(), 100u);
    EXPECT_EQ(files.front()["name"], "save-105.sav");
    // Of 105 files the newest hundred are numbers 105 down to 6, so the five oldest drop out.
    EXPECT_EQ(files.back()["name"], "save-6.sav");
    // The file added last is the newest, so its id is the one the first listed entry must carry.
    const std::string id =
        drive.with_tree([&](test::DriveTree& tree) { return tree.children(folder).back()->id; });
    // 10:00 plus a minute for each of the three folders and 105 files.
    EXPECT_EQ(files.front(), (Json{{"name", "save-105.sav"},
                                   {"size", 105},
                                   {"time", "2024-05-01 11:48"},
                                   {"path", std::string(SAVES) + "/save-105.sav"},
                                   {"file_id", id}}));
}

TEST_F(AliyunTest, ListingLeavesOutFoldersAndKeepsTheDrivesOrder) {
    const std::string folder = saves_folder();
    // Files and folders are added in turn, so leaving out the folders must not disturb the order
    // of the files around them.
    drive.with_tree([&](test::DriveTree& tree) {
        tree.add(folder, "a.sav", false);
        tree.add(folder, "old", true);
        tree.add(folder, "b.sav", false);
        tree.add(folder, "new", true);
        return 0;
    });
    const Json listed = provider().list_files(SAVES);
    std::vector<std::string> names;
    for (const Json& file : listed["files"]) {
        names.push_back(file["name"]);
    }
    EXPECT_THAT(names, ElementsAre("b.sav", "a.sav"));  // newest first
}

TEST_F(AliyunTest, SaveMakesTheRoundTripWithProgress) {
    const std::string content = content_of_size(300 * 1024);
    local.write("SaveGames/Factory_1.sav", content);
    Progress up;
    // The empty third argument means that the file keeps its local name on the drive, as the
    // listing below confirms.
    const Json uploaded =
        provider().upload_file(local.file("SaveGames/Factory_1.sav"), SAVES, {}, up.callback());
    EXPECT_EQ(uploaded, (Json{{"success", true}}));
    const long long size = static_cast<long long>(content.size());
    up.expect_upload_of(size);
    // The 307200 bytes go up in a single request.
    EXPECT_EQ(drive.content_puts(), 1);

    const Json listed = provider().list_files(SAVES);
    ASSERT_EQ(listed["files"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["files"][0]["name"], "Factory_1.sav");
    EXPECT_EQ(listed["files"][0]["size"], size);

    Progress down;
    const std::string remote = listed["files"][0]["path"];
    // The remote path comes from the listing, so this also shows that listed paths can be passed
    // straight back to download and delete.
    const Json downloaded =
        provider().download_file(remote, local.file("restored/Factory_1.sav"), down.callback());
    EXPECT_EQ(downloaded, (Json{{"success", true}}));
    EXPECT_EQ(local.read("restored/Factory_1.sav"), content);
    ASSERT_FALSE(down.calls.empty());
    // The last report must be the full size, and the loop below checks that the total stays the
    // same from the first report on.
    EXPECT_EQ(down.calls.back(), (std::pair{size, size}));
    for (const auto& [done, total] : down.calls) {
        EXPECT_EQ(total, size);
    }

    EXPECT_EQ(provider().delete_file(remote), (Json{{"success", true}}));
    EXPECT_EQ(provider().list_files(SAVES)["files"], Json::array());
    // Deleting moves the file to the recycle bin. The path then leads nowhere, and a download
    // reports that the file was not found.
    EXPECT_EQ(drive.with_tree([](test::DriveTree& tree) { return tree.recycle_bin().size(); }), 1u);
    EXPECT_EQ(provider().download_file(remote, local.file("again.sav")), failure("找不到文件"));
}

TEST_F(AliyunTest, UploadingATakenNameKeepsBothFiles) {
    local.write("a/World.sav", "first");
    local.write("b/World.sav", "second");
    ASSERT_EQ(provider().upload_file(local.file("a/World.sav"), SAVES)["success"], true);
    ASSERT_EQ(provider().upload_file(local.file("b/World.sav"), SAVES)["success"], true);
    const std::string folder = saves_folder();
    drive.with_tree([&](test::DriveTree& tree) {
        EXPECT_EQ(tree.child(folder, "World.sav", false)->content, "first");
        // The drive gives the second file a numbered name. Both uploads succeed, and the contents
        // show which file was renamed.
        EXPECT_EQ(tree.child(folder, "World(1).sav", false)->content, "second");
        return 0;
    });
}

TEST_F(AliyunTest, RapidUploadSendsNoContentAndNoProgress) {
    local.write("World.sav", "known content");
    // The drive will answer the create call as if it already held the content. The upload then
    // ends there: the file exists under its new name, no bytes are sent and the progress callback
    // is never called.
    drive.answer_rapid_upload_once();
    Progress up;
    EXPECT_EQ(provider().upload_file(local.file("World.sav"), SAVES, "Renamed.sav", up.callback()),
              (Json{{"success", true}}));
    EXPECT_EQ(drive.content_puts(), 0);
    EXPECT_THAT(up.calls, IsEmpty());
    // Creating the missing folders uses the same address, so the file's own request is the last
    // one.
    EXPECT_EQ(drive.bodies(CREATE).back()["name"], "Renamed.sav");
}

TEST_F(AliyunTest, BareFileNameIsLookedUpInTheRoot) {
    drive.with_tree(
        [](test::DriveTree& tree) { return tree.add(tree.root(), "World.sav", false, "at the root").id; });
    // A name without a slash needs no folder walk. The search goes directly to the root, and no
    // folder is created.
    EXPECT_EQ(provider().download_file("World.sav", local.file("World.sav")), (Json{{"success", true}}));
    EXPECT_EQ(local.read("World.sav"), "at the root");
    EXPECT_EQ(drive.calls(CREATE), 0);
    EXPECT_THAT(drive.bodies(SEARCH).back()["query"].get<std::string>(),
                HasSubstr("parent_file_id = 'root'"));
}

TEST_F(AliyunTest, BrokenOrRefusedDownloadKeepsTheOldSave) {
    const std::string folder = saves_folder();
    drive.with_tree([&](test::DriveTree& tree) {
        return tree.add(folder, "World.sav", false, content_of_size(200000)).id;
    });
    for (const auto mode : {FakeAliyunDrive::Download::cut_short, FakeAliyunDrive::Download::refused}) {
        drive.set_download(mode);
        // A new folder for each mode, so a file left over from one failure cannot hide in the
        // check of the next.
        TempDir saves;
        saves.write("World.sav", "the old save");
        const Json result =
            provider().download_file(std::string(SAVES) + "/World.sav", saves.file("World.sav"));
        EXPECT_EQ(result["success"], false);
        EXPECT_THAT(result.value("message", ""), StartsWith("下载异常: "));
        EXPECT_EQ(saves.read("World.sav"), "the old save");
        // The old save is untouched and no partly written file is left beside it.
        EXPECT_THAT(QDir(QString::fromStdString(saves.path())).entryList(QDir::Files),
                    ElementsAre("World.sav"));
    }
}

TEST_F(AliyunTest, ADownloadOntoAFullDiskKeepsTheOldSave) {
    const std::string folder = saves_folder();
    drive.with_tree([&](test::DriveTree& tree) {
        // Small enough to sit in a write buffer until the end, where a failed flush is easily missed.
        return tree.add(folder, "World.sav", false, content_of_size(10000)).id;
    });
    test::SmallDisk disk;
    { std::ofstream(disk.file("World.sav")) << "the old save"; }
    // The old save is written before the space is taken away. The 2000 bytes left cannot hold the
    // 10000 of the download, so writing has to fail at some point, at the latest when the buffer
    // is flushed.
    disk.leave_room(2000);
    const Json result = provider().download_file(std::string(SAVES) + "/World.sav", disk.file("World.sav"));
    EXPECT_EQ(result["success"], false);
    EXPECT_THAT(result.value("message", ""), StartsWith("下载异常: "));
    EXPECT_EQ(TempDir::read_file(disk.file("World.sav")), "the old save");
    // A subset, because the filler may or may not be listed. What matters is that no partial
    // download remains.
    EXPECT_THAT(QDir(QString::fromStdString(disk.path())).entryList(QDir::Files),
                testing::IsSubsetOf({"World.sav", test::SmallDisk::FILLER}));
}

TEST_F(AliyunTest, MissingLocalFileIsNamedAndNothingIsCreated) {
    const std::string missing = local.file("gone.sav");
    EXPECT_EQ(provider().upload_file(missing, SAVES), failure("文件不存在: " + missing));
    // The local file is checked before the folder walk, so a mistyped path leaves no empty folders
    // on the drive.
    EXPECT_EQ(drive.calls(CREATE), 0);
}

TEST_F(AliyunTest, ExpiredAccessTokenFailsEveryFileOperationWithTheDrivesWord) {
    // The file has to exist, otherwise the upload would fail on the local check and never meet the
    // expired token.
    local.write("World.sav", "x");
    drive.expire_access_token();
    AliyunProvider expired = provider();
    for (const Json& result :
         {expired.list_files(SAVES), expired.upload_file(local.file("World.sav"), SAVES),
          expired.download_file("/x/World.sav", local.file("y.sav")), expired.delete_file("/x/World.sav")}) {
        EXPECT_EQ(result["success"], false);
        EXPECT_THAT(result.value("message", ""), HasSubstr("AccessToken is expired")) << result.dump();
    }
}

TEST_F(AliyunTest, RateLimitedCallIsRepeatedAfterTheAnnouncedWait) {
    drive.rate_limit("/adrive/v1.0/openFile/list", 2, 5);
    EXPECT_EQ(provider().list_files(SAVES)["success"], true);
    // Two refused calls and the third that succeeds. The caller sees only the success.
    EXPECT_EQ(drive.calls("/adrive/v1.0/openFile/list"), 3);
}

TEST_F(AliyunTest, FileOperationsNeedTheDriveId) {
    local.write("World.sav", "x");
    AliyunProvider no_drive = provider({{"aliyun_drive_id", ""}});
    for (const Json& result :
         {no_drive.list_files(SAVES), no_drive.upload_file(local.file("World.sav"), SAVES),
          no_drive.download_file("/a/World.sav", local.file("y.sav")),
          no_drive.delete_file("/a/World.sav")}) {
        EXPECT_EQ(result, failure("drive_id 未设置"));
    }
    // The missing id is noticed before anything is sent, so the four operations give the same
    // message and no search reaches the drive.
    EXPECT_EQ(drive.calls(SEARCH), 0);
}

}  // namespace
}  // namespace orvane
