// Quark drive provider against the loopback web API, object store and content host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <functional>

#include "core/providers/quark_provider.h"
#include "support/cloud_test_fixture.h"
#include "support/fake_quark_drive.h"

namespace orvane {
namespace {

using test::content_of_size;
using test::failure;
using test::FakeQuarkDrive;
using test::Progress;
using test::SAVES;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Runs the Quark provider against a fake drive on the loopback address that records calls, holds a
// file tree and can be told to misbehave. The login is a browser cookie, which the drive may renew
// in any answer, so the first tests follow that cookie from pasting to its use in later calls. The
// others cover time formatting, the folder walk, paged listing, the upload in parts, deletion and
// failures. As the provider's answers alone would not show needless requests, the tests also
// compare call counts and the tree itself.
constexpr const char* MAKE_FOLDER = "/1/clouddrive/file";

// The same shared fixture as for the other drive, here with the Quark fake and provider.
class QuarkTest : public test::CloudProviderTest<FakeQuarkDrive, QuarkProvider> {};

TEST_F(QuarkTest, PastedCookieIsCheckedAndHandedBackWithTheAccountsNickname) {
    const std::string cookie = drive.cookie();
    // There is no separate token: access_token is a fixed word, and the cookie travels as
    // refresh_token so that the caller can store it. The pasted line break is trimmed off.
    EXPECT_EQ(provider({{"quark_cookie", ""}}).poll_auth(cookie + "\n"),
              (Json{{"success", true},
                    {"access_token", "cookie_auth"},
                    {"refresh_token", cookie},
                    {"nickname", FakeQuarkDrive::NICKNAME}}));
    EXPECT_EQ(drive.calls("/1/clouddrive/member"), 1);
    EXPECT_EQ(provider().refresh_token(),
              (Json{{"success", true}, {"access_token", "cookie_auth"}, {"refresh_token", cookie}}));
}

TEST_F(QuarkTest, RenewedCookieIsMergedForTheNextCallsAndHandedBackForStoring) {
    const std::string pasted = drive.cookie();
    drive.renew_cookie_on_next_answer();
    // One provider object serves the whole test. Its settings hold no cookie, so the later calls
    // work only because the object keeps the renewed one.
    QuarkProvider quark = provider({{"quark_cookie", ""}});
    const Json result = quark.poll_auth(pasted);
    ASSERT_EQ(result.value("success", false), true) << result.dump();
    // Makes sure that the drive really changed the value. Without this the comparison below could
    // pass with no renewal at all.
    ASSERT_NE(drive.puus(), "puus-1");
    // Only __puus is replaced. The other pairs keep their values and their places.
    EXPECT_EQ(result["refresh_token"],
              "b-user-id=fake-user; __pus=pus-fixed; __puus=" + drive.puus() + "; __kp=kp-1");
    // The nickname came from a call that only the renewed cookie opens.
    EXPECT_EQ(result["nickname"], FakeQuarkDrive::NICKNAME);
    EXPECT_EQ(quark.list_files(SAVES)["success"], true);

    // A renewal in the middle of an action carries the rest of it.
    drive.renew_cookie_on_next_answer();
    local.write("World.sav", "renewed");
    EXPECT_EQ(quark.upload_file(local.file("World.sav"), SAVES)["success"], true);
}

TEST_F(QuarkTest, CookieFailuresReachTheCallerAsMessages) {
    int closed_port = 0;
    {
        test::HttpsTestServer gone;
        closed_port = gone.port();
    }
    // Builds a provider with valid settings whose API address leads to the port of a server that
    // is gone, so connecting fails.
    const auto nowhere = [closed_port](QuarkTest& t) {
        DriveEndpoints endpoints = t.drive.endpoints();
        endpoints.api_base = "https://127.0.0.1:" + std::to_string(closed_port) + "/1/clouddrive";
        return QuarkProvider(t.drive.settings(), endpoints);
    };
    struct Case {
        const char* name;
        std::function<Json(QuarkTest&)> run;
        std::string message;  // the whole message, or its start when it ends in ": "
    };
    const Case cases[] = {
        {"nothing pasted or stored",
         [](QuarkTest& t) {
             return t.provider({{"quark_cookie", ""}}).poll_auth();
         },
         "请输入 Cookie"},
        {"pasted cookie of an ended log-in",
         [](QuarkTest& t) {
             // None of the later cases needs a live log-in: they have no cookie, end the log-in
             // themselves or never reach the drive.
             t.drive.end_login();
             return t.provider().poll_auth(t.drive.cookie());
         },
         "Cookie 无效或已过期"},
        {"renewal without a stored cookie",
         [](QuarkTest& t) {
             return t.provider({{"quark_cookie", ""}}).refresh_token();
         },
         "Cookie 已丢失，请重新授权"},
        {"renewal of an ended log-in",
         [](QuarkTest& t) {
             t.drive.end_login();
             return t.provider().refresh_token();
         },
         "Cookie 已过期，请重新登录"},
        {"check without a connection", [&](QuarkTest& t) { return nowhere(t).poll_auth("a=b"); },
         "验证失败: "},
        {"renewal without a connection", [&](QuarkTest& t) { return nowhere(t).refresh_token(); },
         "验证 Cookie 失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check without a connection ends in ": ", so only its start is compared and the
        // reason after it may vary. The renewal has a fixed text that must match in full.
        test::expect_failure(c.run(*this), c.message);
    }
}

TEST_F(QuarkTest, MemberAnswerWithCodeZeroCountsAsValid) {
    // A zero code is enough for success, even though the status is zero too and the data holds no
    // nickname.
    drive.answer_member_with(Json{{"status", 0}, {"code", 0}, {"data", Json::object()}});
    EXPECT_EQ(provider().poll_auth(drive.cookie())["success"], true);
}

TEST_F(QuarkTest, AuthorisationPageNamesTheWebPagesHost) {
    // The address is fixed in the provider, so it is available with empty settings, before anybody
    // has logged in.
    EXPECT_EQ(QuarkProvider(Json::object()).get_auth_url(),
              (Json{{"url", "https://pan.quark.cn"},
                    {"manual", true},
                    {"hint", "登录 pan.quark.cn → F12 → Network → 任意请求 → 复制 Cookie 值"}}));
    EXPECT_FALSE(QuarkProvider(Json::object()).is_authenticated());
    EXPECT_TRUE(provider().is_authenticated());
}

TEST(QuarkTimes, MillisecondsAndSecondsGiveTheSameLocalTimeAndTextsAreCut) {
    const long long seconds = 1714557600 + 30 * 60;
    // The expected text is worked out in the time zone of the machine, so the test holds in any
    // zone.
    const std::string local =
        QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd HH:mm").toStdString();
    struct Case {
        Json value;
        std::string shown;
    };
    // The same moment is given as 1714559400000 milliseconds and as 1714559400 seconds, and the
    // provider has to tell them apart by itself. Texts are cut to 16 characters without
    // conversion, which drops the seconds and the Z, and "10:30" is shorter and stays whole. Zero,
    // an empty text and null show nothing.
    for (const Case& c : {Case{seconds * 1000, local}, Case{seconds, local},
                          Case{"2024-05-01T10:30:00.000Z", "2024-05-01T10:30"}, Case{"10:30", "10:30"},
                          Case{0, ""}, Case{"", ""}, Case{nullptr, ""}}) {
        EXPECT_EQ(QuarkProvider::_format_time(c.value), c.shown) << c.value.dump();
    }
}

TEST_F(QuarkTest, FolderWalkCreatesThreeMissingLevelsOnceAndListsTheEmptyFolder) {
    EXPECT_EQ(provider().list_files(SAVES), (Json{{"success", true}, {"files", Json::array()}}));
    EXPECT_EQ(drive.calls(MAKE_FOLDER), 3);
    EXPECT_EQ(provider().ensure_dir(SAVES), (Json{{"success", true}, {"folder_id", saves_folder()}}));
    // The second walk finds the three folders and makes none, so the count does not move.
    EXPECT_EQ(drive.calls(MAKE_FOLDER), 3);
}

TEST_F(QuarkTest, FileNamedLikeAFolderSegmentDoesNotSatisfyTheWalk) {
    // The file takes the name of the first folder in the path. The walk must look at the kind of
    // an entry as well as its name, or it would go on with the id of a file.
    drive.with_tree(
        [](test::DriveTree& tree) { return tree.add(tree.root(), "apps", false, "not a folder").id; });
    const Json walked = provider().ensure_dir("/apps/Orvane");
    EXPECT_EQ(walked, (Json{{"success", true}, {"folder_id", drive.with_tree([](test::DriveTree& tree) {
                                                    return tree.at("apps/Orvane", true)->id;
                                                })}}));
    // Both apps and Orvane are made, although something named apps was already there.
    EXPECT_EQ(drive.calls(MAKE_FOLDER), 2);
}

TEST_F(QuarkTest, ListingReadsEveryPageLeavesOutFoldersAndKeepsTheDrivesOrder) {
    const std::string folder = saves_folder();
    drive.with_tree([&](test::DriveTree& tree) {
        // One folder is the oldest entry and the other the newest, so folders sit at both ends of
        // the listing.
        tree.add(folder, "old folder", true);
        for (int i = 1; i <= 150; ++i) {
            // The characters &, < and > must come through unchanged in names and paths.
            tree.add(folder, "A&B <" + std::to_string(i) + ">.sav", false, std::string(size_t(i), 'q'));
        }
        tree.add(folder, "new folder", true);
        return 0;
    });
    const Json result = provider().list_files(SAVES);
    ASSERT_EQ(result.value("success", false), true) << result.dump();
    const Json& files = result["files"];
    ASSERT_EQ(files.size(), 150u);
    // Takes a copy of the node out of the tree, so the id and the time expected below are the
    // fake's own.
    const test::DriveNode newest = drive.with_tree(
        [&](test::DriveTree& tree) { return *tree.at("apps/Orvane/存档备份/A&B <150>.sav"); });
    EXPECT_EQ(files.front(), (Json{{"name", "A&B <150>.sav"},
                                   {"size", 150},
                                   {"time", QuarkProvider::_format_time(newest.updated_ms)},
                                   {"path", std::string(SAVES) + "/A&B <150>.sav"},
                                   {"fid", newest.id}}));
    EXPECT_EQ(files.back()["name"], "A&B <1>.sav");
}

TEST_F(QuarkTest, SaveMakesTheRoundTripInSignedPartsWithProgress) {
    // Must be set before the upload. 200 KB in parts of 64 KB makes three full parts and one of 8
    // KB, hence the four puts below.
    drive.set_part_size(64 * 1024);
    const std::string content = content_of_size(200 * 1024);
    local.write("SaveGames/Factory_1.sav", content);
    Progress up;
    EXPECT_EQ(provider().upload_file(local.file("SaveGames/Factory_1.sav"), SAVES, {}, up.callback()),
              (Json{{"success", true}}));
    const long long size = static_cast<long long>(content.size());
    up.expect_upload_of(size);
    EXPECT_EQ(drive.store_puts(), 4);
    // Four parts and one merge, each with a signature of its own.
    EXPECT_EQ(drive.calls("/1/clouddrive/file/upload/auth"), 5);  // each part and the merge

    const Json listed = provider().list_files(SAVES);
    ASSERT_EQ(listed["files"].size(), 1u) << listed.dump();
    const std::string remote = listed["files"][0]["path"];
    EXPECT_EQ(remote, std::string(SAVES) + "/Factory_1.sav");

    Progress down;
    EXPECT_EQ(provider().download_file(remote, local.file("restored/Factory_1.sav"), down.callback()),
              (Json{{"success", true}}));
    EXPECT_EQ(local.read("restored/Factory_1.sav"), content);
    ASSERT_FALSE(down.calls.empty());
    EXPECT_EQ(down.calls.back(), (std::pair{size, size}));

    EXPECT_EQ(provider().delete_file(remote), (Json{{"success", true}}));
    EXPECT_EQ(provider().list_files(SAVES)["files"], Json::array());
    EXPECT_EQ(drive.with_tree([](test::DriveTree& tree) { return tree.recycle_bin().size(); }), 1u);
    // The file is gone from the folder, so deleting it again is reported as not found and not as a
    // success.
    EXPECT_EQ(provider().delete_file(remote), failure("找不到文件"));
}

TEST_F(QuarkTest, ContentTheDriveHoldsAlreadyIsNotSentAgain) {
    local.write("World.sav", "the same bytes");
    ASSERT_EQ(provider().upload_file(local.file("World.sav"), SAVES)["success"], true);
    // The first upload did send content, so the second is measured against this count and not
    // against zero.
    const int puts = drive.store_puts();
    Progress up;
    EXPECT_EQ(provider().upload_file(local.file("World.sav"), SAVES, "Copy.sav", up.callback()),
              (Json{{"success", true}}));
    EXPECT_EQ(drive.store_puts(), puts);
    EXPECT_THAT(up.calls, IsEmpty());
    // No bytes were sent, yet a second file with the full content exists under the new name.
    EXPECT_EQ(drive.with_tree(
                  [](test::DriveTree& tree) { return tree.at("apps/Orvane/存档备份/Copy.sav")->content; }),
              "the same bytes");
}

TEST_F(QuarkTest, RefusedPreUploadSendsNoContent) {
    local.write("World.sav", "x");
    drive.refuse_next_pre_upload();
    // The pre-upload comes before the other steps. When it is refused the upload stops, so the
    // hash, signing and content counts stay at zero.
    EXPECT_EQ(provider().upload_file(local.file("World.sav"), SAVES), failure("预上传失败"));
    EXPECT_EQ(drive.store_puts(), 0);
    EXPECT_EQ(drive.calls("/1/clouddrive/file/update/hash"), 0);
    EXPECT_EQ(drive.calls("/1/clouddrive/file/upload/auth"), 0);
}

TEST_F(QuarkTest, BrokenDownloadKeepsTheOldSave) {
    const std::string folder = saves_folder();
    drive.with_tree([&](test::DriveTree& tree) {
        return tree.add(folder, "World.sav", false, content_of_size(200000)).id;
    });
    drive.set_download(FakeQuarkDrive::Download::cut_short);
    // The old save sits in the very place the download is meant to fill, so overwriting it too
    // early would show.
    local.write("saves/World.sav", "the old save");
    const Json result =
        provider().download_file(std::string(SAVES) + "/World.sav", local.file("saves/World.sav"));
    EXPECT_EQ(result["success"], false);
    EXPECT_THAT(result.value("message", ""), StartsWith("下载异常: "));
    EXPECT_EQ(local.read("saves/World.sav"), "the old save");
    // No partial file may stay beside the old save.
    EXPECT_THAT(QDir(QString::fromStdString(local.file("saves"))).entryList(QDir::Files),
                ElementsAre("World.sav"));
}

TEST_F(QuarkTest, MissingLocalFileIsNamedAndNothingIsAsked) {
    const std::string missing = local.file("gone.sav");
    EXPECT_EQ(provider().upload_file(missing, SAVES), failure("文件不存在: " + missing));
    // The local check comes before the first folder listing, so the drive is not asked at all.
    EXPECT_EQ(drive.calls("/1/clouddrive/file/sort"), 0);
}

TEST_F(QuarkTest, EndedLogInFailsEveryFileOperation) {
    // The upload needs a real file to get past its local check and reach the drive.
    local.write("World.sav", "x");
    drive.end_login();
    QuarkProvider ended = provider();
    for (const Json& result :
         {ended.list_files(SAVES), ended.upload_file(local.file("World.sav"), SAVES),
          ended.download_file("/x/World.sav", local.file("y.sav")), ended.delete_file("/x/World.sav")}) {
        // The four operations begin by listing folders, so an ended log-in stops them at that same
        // step with the same message.
        EXPECT_EQ(result, failure("获取文件列表失败"));
    }
}

}  // namespace
}  // namespace orvane
