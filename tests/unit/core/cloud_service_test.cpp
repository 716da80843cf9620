// The registry and the cloud service that routes save operations to the chosen drive.
#include "core/cloud_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <functional>
#include <thread>

#include "core/providers/aliyun_provider.h"
#include "core/providers/quark_provider.h"
#include "core/providers/registry.h"
#include "support/cloud_test_fixture.h"
#include "support/fake_aliyun_drive.h"
#include "support/fake_quark_drive.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace orvane {
namespace {

using test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The entries are compared as an ordered list, so adding, removing or moving a drive in PROVIDERS
// fails here. After that each key must build its own class, and a key outside the table must give
// a null pointer instead of falling back to a default drive.
TEST(CloudRegistry, ListsTheDrivesInMenuOrderAndBuildsOnlyThose) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const ProviderEntry& entry : PROVIDERS) {
        entries.emplace_back(entry.key, entry.name);
    }
    EXPECT_THAT(entries, ElementsAre(std::pair{"aliyun", "阿里云盘"}, std::pair{"quark", "夸克网盘"}));
    // dynamic_cast on a null pointer gives null, so one check covers both a provider that was not
    // built and one of the wrong class. The temporary owner lives until the end of the statement,
    // long enough for the cast.
    EXPECT_NE(dynamic_cast<AliyunProvider*>(get_provider("aliyun", Json::object()).get()), nullptr);
    EXPECT_NE(dynamic_cast<QuarkProvider*>(get_provider("quark", Json::object()).get()), nullptr);
    EXPECT_EQ(get_provider("baidu", Json::object()), nullptr);
    // Without a choice the service uses Aliyun Drive.
    EXPECT_NE(dynamic_cast<AliyunProvider*>(get_cloud_provider(Json::object()).get()), nullptr);
}

// A key that is not in the registry gives a null provider, and the four operations must turn that
// into the same failure object. Comparing whole objects also proves that no extra key, such as a
// file list, slips in.
TEST(CloudService, UnregisteredDriveFailsEveryOperation) {
    const Json settings = {{"cloud_provider", "dropbox"}};
    const Json unknown = {{"success", false}, {"message", "未知的网盘提供者"}};
    EXPECT_EQ(get_cloud_provider(settings), nullptr);
    EXPECT_EQ(list_saves(settings), unknown);
    EXPECT_EQ(upload_save(settings, "/tmp/World.sav"), unknown);
    EXPECT_EQ(download_save(settings, "/x/World.sav", "/tmp/World.sav"), unknown);
    EXPECT_EQ(delete_save(settings, "/x/World.sav"), unknown);
}

TEST(CloudService, ContractDefaultsReadTheStoredAccessToken) {
    // The overrides only make the class concrete and return null Json. What is under test is what
    // BaseProvider itself supplies: is_authenticated, _headers and ensure_dir.
    struct Plain : BaseProvider {
        using BaseProvider::BaseProvider;
        Json get_auth_url() override { return {}; }
        Json poll_auth(const std::string&) override { return {}; }
        Json refresh_token() override { return {}; }
        Json list_files(const std::string&) override { return {}; }
        Json upload_file(const std::string&, const std::string&, const std::string&,
                         const ProgressCallback&) override {
            return {};
        }
        Json download_file(const std::string&, const std::string&, const ProgressCallback&) override {
            return {};
        }
        Json delete_file(const std::string&) override { return {}; }
    };
    EXPECT_FALSE(Plain(Json::object()).is_authenticated());
    // Without a token the Authorization header is still present but empty, not "Bearer " with
    // nothing behind it.
    EXPECT_THAT(Plain(Json::object())._headers(), ElementsAre(std::pair{"Authorization", ""}));
    const Plain signed_in(Json{{"cloud_access_token", "t0k"}});
    EXPECT_TRUE(signed_in.is_authenticated());
    EXPECT_THAT(signed_in._headers(), ElementsAre(std::pair{"Authorization", "Bearer t0k"}));
    // A provider that does not override ensure_dir reports success for a folder, so callers can
    // ask for one without knowing whether the drive needs it.
    EXPECT_EQ(Plain(Json::object()).ensure_dir("/a"), (Json{{"success", true}}));
}

// Upload without a remote name, list, download and delete through the service, in the default
// folder of the settings that lack one.
template <typename Drive>
void round_trip_through_the_service(Drive& drive) {
    // Drive can be any fake that offers settings, endpoints, with_tree and faults. The steps build
    // on each other: the upload creates the file, the listing supplies its remote path, and
    // download and delete use that path.
    TempDir local;
    local.write("SaveGames/Factory_7.sav", "seven");
    Json settings = drive.settings();
    // The default folder is only exercised while the settings name none, so the test stops here if
    // the fake ever starts to supply one.
    ASSERT_FALSE(settings.contains("cloud_remote_dir"));
    const DriveEndpoints endpoints = drive.endpoints();
    std::vector<long long> done;
    const auto progress = [&](long long bytes, long long) { done.push_back(bytes); };

    // The empty third argument is the remote name. The stored name must then be the last part of
    // the local path: SaveGames/Factory_7.sav becomes Factory_7.sav in the default folder.
    EXPECT_EQ(
        upload_save(settings, local.file("SaveGames/Factory_7.sav"), {}, progress, endpoints)["success"],
        true);
    ASSERT_FALSE(done.empty());
    // The last progress report must equal the file size, and "seven" is 5 bytes. Earlier reports
    // are left open because their number depends on how the transfer is cut up.
    EXPECT_EQ(done.back(), 5);
    // The content is copied into a string inside the callback, so no node pointer is used outside
    // with_tree. A file that was not stored reads as "missing" and gives a clear mismatch instead
    // of a null dereference.
    EXPECT_EQ(drive.with_tree([](test::DriveTree& tree) {
        const test::DriveNode* stored = tree.at("apps/Orvane/存档备份/Factory_7.sav");
        return stored == nullptr ? std::string("missing") : stored->content;
    }),
              "seven");

    const Json listed = list_saves(settings, endpoints);
    ASSERT_EQ(listed.value("files", Json::array()).size(), 1u) << listed.dump();
    // The path goes on unchanged to download and delete, which proves that what the listing
    // returns is accepted by the other operations. It starts with a slash, while the keys of the
    // fake's tree do not.
    const std::string remote = listed["files"][0]["path"];
    EXPECT_EQ(remote, "/apps/Orvane/存档备份/Factory_7.sav");

    // The test makes no "restored" folder itself, so the download has to cope with a target folder
    // that may not be there yet.
    EXPECT_EQ(download_save(settings, remote, local.file("restored/Factory_7.sav"), {}, endpoints)["success"],
              true);
    EXPECT_EQ(local.read("restored/Factory_7.sav"), "seven");
    EXPECT_EQ(delete_save(settings, remote, endpoints), (Json{{"success", true}}));
    // An emptied folder must list as an empty array, not as null or a missing key.
    EXPECT_EQ(list_saves(settings, endpoints)["files"], Json::array());
    EXPECT_THAT(drive.faults(), IsEmpty());
}

// Both drives run the same template, so SCOPED_TRACE is what tells in a failure message which of
// them broke. Each fake lives in its own block and is gone before the next one starts.
TEST(CloudService, RoutesEachSaveOperationToTheChosenDrive) {
    {
        SCOPED_TRACE("aliyun");
        test::FakeAliyunDrive aliyun;
        round_trip_through_the_service(aliyun);
    }
    {
        SCOPED_TRACE("quark");
        test::FakeQuarkDrive quark;
        round_trip_through_the_service(quark);
    }
}

// A drive that renews the credentials during a file operation: the service hands the new ones
// back, also with a failure, and only they work from then on.
TEST(CloudService, CredentialsRenewedDuringAnOperationAreHandedBackForStoring) {
    {
        SCOPED_TRACE("quark");
        test::FakeQuarkDrive quark;
        Json settings = quark.settings();
        // Baseline: as long as nothing was renewed, the key is absent, so a caller can take its
        // mere presence as the sign to store something.
        EXPECT_FALSE(list_saves(settings, quark.endpoints()).contains(RENEWED_CREDENTIALS));
        quark.renew_cookie_on_next_answer();
        const Json listed = list_saves(settings, quark.endpoints());
        ASSERT_EQ(listed.value("success", false), true) << listed.dump();
        ASSERT_TRUE(listed.contains(RENEWED_CREDENTIALS)) << listed.dump();
        const Json renewed = listed[RENEWED_CREDENTIALS];
        // The new cookie is returned under both keys. Storing only one would leave the old cookie
        // behind in the settings.
        EXPECT_EQ(renewed, (Json{{"quark_cookie", quark.cookie()}, {"cloud_refresh_token", quark.cookie()}}));
        EXPECT_EQ(list_saves(settings, quark.endpoints())["success"], false);  // the old cookie is spent
        // update overwrites just the returned keys and keeps the rest of the settings, which is
        // how a caller is meant to store the renewal.
        settings.update(renewed);
        const Json again = list_saves(settings, quark.endpoints());
        EXPECT_EQ(again["success"], true);
        EXPECT_FALSE(again.contains(RENEWED_CREDENTIALS));
    }
    {
        SCOPED_TRACE("aliyun");
        test::FakeAliyunDrive aliyun;
        Json settings = aliyun.settings();
        // With a valid refresh token and an expired access token the drive first refuses, then the
        // renewal succeeds, and only then does the download fail because the file does not exist.
        // The failure must still carry the new credentials, as the old refresh token is used up.
        settings["cloud_refresh_token"] = aliyun.issue_refresh_token();
        const std::string spent = settings["cloud_refresh_token"];
        aliyun.expire_access_token();  // it lives two hours
        TempDir local;
        const Json missing = download_save(settings, "/apps/Orvane/存档备份/none.sav", local.file("x.sav"),
                                           {}, aliyun.endpoints());
        const long long now = QDateTime::currentSecsSinceEpoch();
        const Json expires_at = missing[RENEWED_CREDENTIALS].value(TOKEN_EXPIRES_AT, Json());
        // The refresh token and the expiry time are copied from the result itself, so this
        // comparison pins the set of keys, the message and the access token. The two copied values
        // get their own checks below.
        EXPECT_EQ(missing,
                  (Json{{"success", false},
                        {"message", "找不到文件"},
                        {RENEWED_CREDENTIALS,
                         {{"cloud_access_token", aliyun.access_token()},
                          {"cloud_refresh_token", missing[RENEWED_CREDENTIALS]["cloud_refresh_token"]},
                          {TOKEN_EXPIRES_AT, expires_at}}}}));
        // When the new token runs out, by the drive's expires_in, for renewing it ahead of time.
        ASSERT_TRUE(expires_at.is_number_integer());
        // The stored value is a point in time in seconds, here 5400 after the renewal. The
        // tolerance of 60 covers the time between the renewal and reading the clock; a bare
        // duration or a value in milliseconds would fall far outside it.
        EXPECT_NEAR(double(expires_at.get<long long>()), double(now + 5400), 60);
        EXPECT_NE(missing[RENEWED_CREDENTIALS]["cloud_refresh_token"], spent);
        settings.update(missing[RENEWED_CREDENTIALS]);
        const Json listed = list_saves(settings, aliyun.endpoints());
        EXPECT_EQ(listed["success"], true) << listed.dump();
        EXPECT_FALSE(listed.contains(RENEWED_CREDENTIALS));
        EXPECT_THAT(aliyun.faults(), IsEmpty());
    }
}

// Quitting, or the cancel button, must not wait for a transfer that has gone silent: the
// operation ends at once as a failure, and a download leaves the save that was there.
template <typename Drive>
void stop_ends_a_silent_transfer_at_once(Drive& drive) {
    TempDir local;
    const std::string content = test::content_of_size(256 * 1024);
    local.write("up/World.sav", content);
    local.write("up/Other.sav", test::content_of_size(300 * 1024));  // unknown to the drive: it is sent
    local.write("saves/World.sav", "the old save");
    const Json settings = drive.settings();
    const DriveEndpoints endpoints = drive.endpoints();
    // This upload has to come before stall_transfers, because the download case needs a finished
    // file on the drive.
    ASSERT_EQ(upload_save(settings, local.file("up/World.sav"), {}, {}, endpoints)["success"], true);
    drive.stall_transfers();

    struct Case {
        const char* name;
        // Each case takes the stop token as an argument, so the loop below can give every run a
        // fresh stop_source; one that was already stopped could not be used again.
        std::function<Json(std::stop_token)> run;
    };
    const Case cases[] = {
        {"download",
         [&](std::stop_token stop) {
             return download_save(settings, std::string(test::SAVES) + "/World.sav",
                                  local.file("saves/World.sav"), {}, endpoints, stop);
         }},
        {"upload",
         [&](std::stop_token stop) {
             return upload_save(settings, local.file("up/Other.sav"), {}, {}, endpoints, stop);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is compared with its value before the case, since it carries over from one
        // case to the next. Waiting for a fixed number would let the upload pass on the stall of
        // the download.
        const int stalled = drive.stalled();
        std::stop_source stop;
        // result and stop are declared before the worker so that they outlive the thread that uses
        // them. result is read only after join, which makes it visible here without a lock.
        Json result;
        std::jthread worker([&] { result = c.run(stop.get_token()); });
        // The stop must hit a transfer that is already silent. Asked for earlier, it could end the
        // operation before any data moved, and the test would prove nothing.
        ASSERT_TRUE(test::wait_until([&] { return drive.stalled() > stalled; }, 5000));
        const auto asked = std::chrono::steady_clock::now();
        stop.request_stop();
        worker.join();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
        // The default is true, so a result without a success key fails the check as well.
        EXPECT_EQ(result.value("success", true), false) << result.dump();
        // A cancelled transfer says nothing about the credentials, so it must not lead to a
        // request for a new authorisation.
        EXPECT_FALSE(result.contains(CREDENTIALS_REFUSED));
    }
    EXPECT_EQ(local.read("saves/World.sav"), "the old save");
    EXPECT_EQ(QDir(QString::fromStdString(local.file("saves"))).entryList(QDir::Files),
              QStringList{"World.sav"});  // nothing half-written left beside it
    EXPECT_THAT(drive.faults(), IsEmpty());
}

TEST(CloudService, StopEndsASilentTransferAtOnceAndKeepsTheOldSave) {
    {
        SCOPED_TRACE("aliyun");
        test::FakeAliyunDrive aliyun;
        stop_ends_a_silent_transfer_at_once(aliyun);
    }
    {
        SCOPED_TRACE("quark");
        test::FakeQuarkDrive quark;
        stop_ends_a_silent_transfer_at_once(quark);
    }
}

TEST(CloudService, AccessTokenThatRunsOutSoonIsRenewedBeforeTheCall) {
    test::FakeAliyunDrive aliyun;
    Json settings = aliyun.settings();
    settings["cloud_refresh_token"] = aliyun.issue_refresh_token();
    const std::string still_valid = aliyun.access_token();
    // The token still works but has only 60 seconds left. The drive would accept it, so a renewal
    // can only come from the stored time and not from a refusal.
    settings[TOKEN_EXPIRES_AT] = QDateTime::currentSecsSinceEpoch() + 60;

    const Json listed = list_saves(settings, aliyun.endpoints());
    ASSERT_EQ(listed.value("success", false), true) << listed.dump();
    EXPECT_EQ(aliyun.calls("/oauth/access_token"), 1);
    EXPECT_NE(aliyun.access_token(), still_valid);
    EXPECT_EQ(listed[RENEWED_CREDENTIALS]["cloud_access_token"], aliyun.access_token());

    // A time far off sends no renewal; no time known waits for the drive to refuse the token.
    settings.update(listed[RENEWED_CREDENTIALS]);
    EXPECT_FALSE(list_saves(settings, aliyun.endpoints()).contains(RENEWED_CREDENTIALS));
    settings.erase(TOKEN_EXPIRES_AT);
    EXPECT_FALSE(list_saves(settings, aliyun.endpoints()).contains(RENEWED_CREDENTIALS));
    // Still the one call from the first listing, so neither of the two later ones renewed
    // anything.
    EXPECT_EQ(aliyun.calls("/oauth/access_token"), 1);
    EXPECT_THAT(aliyun.faults(), IsEmpty());
}

// Only a drive that refuses the credentials, past any renewal, asks for a new authorisation; a
// drive that cannot be reached does not.
TEST(CloudService, RefusedCredentialsAreToldApartFromOtherFailures) {
    // The server is destroyed at the end of the block and its port number is kept. Connections to
    // that port then find no listener, which stands for a drive that cannot be reached.
    int closed_port = 0;
    {
        test::HttpsTestServer gone;
        closed_port = gone.port();
    }
    // The fakes are shared by the cases, which run in the order of the table and leave their
    // changes behind, for example an expired access token. Keep that in mind when adding or moving
    // a case.
    test::FakeAliyunDrive aliyun;
    test::FakeQuarkDrive quark;
    struct Case {
        const char* name;
        std::function<Json()> run;
        bool refused;
    };
    const Case cases[] = {
        {"aliyun: expired access, no refresh token",
         [&] {
             aliyun.expire_access_token();
             return list_saves(aliyun.settings(), aliyun.endpoints());
         },
         true},
        {"aliyun: expired access, spent refresh token",
         [&] {
             aliyun.expire_access_token();
             Json settings = aliyun.settings();
             settings["cloud_refresh_token"] = "refresh-spent";
             return list_saves(settings, aliyun.endpoints());
         },
         true},
        {"aliyun: drive unreachable",
         [&] {
             DriveEndpoints nowhere = aliyun.endpoints();
             nowhere.api_base = "https://127.0.0.1:" + std::to_string(closed_port);
             return list_saves(aliyun.settings(), nowhere);
         },
         false},
        {"aliyun: file missing",
         [&] {
             Json settings = aliyun.settings();
             // With a working refresh token an access token that expired in an earlier case can be
             // renewed, so the missing file is the only reason left for the failure.
             settings["cloud_refresh_token"] = aliyun.issue_refresh_token();
             TempDir local;
             return download_save(settings, "/none/x.sav", local.file("x.sav"), {}, aliyun.endpoints());
         },
         false},
        {"quark: log-in ended",
         [&] {
             // The settings are taken before the log-in ends, so they hold a cookie that was good
             // until then.
             const Json settings = quark.settings();
             quark.end_login();
             return list_saves(settings, quark.endpoints());
         },
         true},
        {"quark: drive unreachable",
         [&] {
             DriveEndpoints nowhere = quark.endpoints();
             nowhere.api_base = "https://127.0.0.1:" + std::to_string(closed_port) + "/1/clouddrive";
             return list_saves(quark.settings(), nowhere);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json result = c.run();
        EXPECT_EQ(result.value("success", true), false) << result.dump();
        // The default is false, so an absent flag and an explicit false count the same.
        EXPECT_EQ(result.value(CREDENTIALS_REFUSED, false), c.refused) << result.dump();
    }
}

}  // namespace
}  // namespace orvane
