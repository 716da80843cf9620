// The registry and the cloud service that routes save operations to the chosen drive.
#include "core/cloud_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/providers/aliyun_provider.h"
#include "core/providers/quark_provider.h"
#include "core/providers/registry.h"
#include "support/fake_aliyun_drive.h"
#include "support/fake_quark_drive.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(CloudRegistry, ListsTheDrivesInMenuOrderAndBuildsOnlyThose) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const ProviderEntry& entry : PROVIDERS) {
        entries.emplace_back(entry.key, entry.name);
    }
    EXPECT_THAT(entries, ElementsAre(std::pair{"aliyun", "阿里云盘"}, std::pair{"quark", "夸克网盘"}));
    EXPECT_NE(dynamic_cast<AliyunProvider*>(get_provider("aliyun", Json::object()).get()), nullptr);
    EXPECT_NE(dynamic_cast<QuarkProvider*>(get_provider("quark", Json::object()).get()), nullptr);
    EXPECT_EQ(get_provider("baidu", Json::object()), nullptr);
    // Without a choice the service uses Aliyun Drive.
    EXPECT_NE(dynamic_cast<AliyunProvider*>(get_cloud_provider(Json::object()).get()), nullptr);
}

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
    EXPECT_THAT(Plain(Json::object())._headers(), ElementsAre(std::pair{"Authorization", ""}));
    const Plain signed_in(Json{{"cloud_access_token", "t0k"}});
    EXPECT_TRUE(signed_in.is_authenticated());
    EXPECT_THAT(signed_in._headers(), ElementsAre(std::pair{"Authorization", "Bearer t0k"}));
    EXPECT_EQ(Plain(Json::object()).ensure_dir("/a"), (Json{{"success", true}}));
}

// Upload without a remote name, list, download and delete through the service, in the default
// folder of the settings that lack one.
template <typename Drive>
void round_trip_through_the_service(Drive& drive) {
    TempDir local;
    local.write("SaveGames/Factory_7.sav", "seven");
    Json settings = drive.settings();
    ASSERT_FALSE(settings.contains("cloud_remote_dir"));
    const DriveEndpoints endpoints = drive.endpoints();
    std::vector<long long> done;
    const auto progress = [&](long long bytes, long long) { done.push_back(bytes); };

    EXPECT_EQ(
        upload_save(settings, local.file("SaveGames/Factory_7.sav"), {}, progress, endpoints)["success"],
        true);
    EXPECT_THAT(done, ElementsAre(5));
    EXPECT_EQ(drive.with_tree([](test::DriveTree& tree) {
        const test::DriveNode* stored = tree.at("apps/Orvane/存档备份/Factory_7.sav");
        return stored == nullptr ? std::string("missing") : stored->content;
    }),
              "seven");

    const Json listed = list_saves(settings, endpoints);
    ASSERT_EQ(listed.value("files", Json::array()).size(), 1u) << listed.dump();
    const std::string remote = listed["files"][0]["path"];
    EXPECT_EQ(remote, "/apps/Orvane/存档备份/Factory_7.sav");

    EXPECT_EQ(download_save(settings, remote, local.file("restored/Factory_7.sav"), {}, endpoints)["success"],
              true);
    EXPECT_EQ(local.read("restored/Factory_7.sav"), "seven");
    EXPECT_EQ(delete_save(settings, remote, endpoints), (Json{{"success", true}}));
    EXPECT_EQ(list_saves(settings, endpoints)["files"], Json::array());
    EXPECT_THAT(drive.faults(), IsEmpty());
}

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
        EXPECT_FALSE(list_saves(settings, quark.endpoints()).contains(RENEWED_CREDENTIALS));
        quark.renew_cookie_on_next_answer();
        const Json listed = list_saves(settings, quark.endpoints());
        ASSERT_EQ(listed.value("success", false), true) << listed.dump();
        ASSERT_TRUE(listed.contains(RENEWED_CREDENTIALS)) << listed.dump();
        const Json renewed = listed[RENEWED_CREDENTIALS];
        EXPECT_EQ(renewed, (Json{{"quark_cookie", quark.cookie()}, {"cloud_refresh_token", quark.cookie()}}));
        EXPECT_EQ(list_saves(settings, quark.endpoints())["success"], false);  // the old cookie is spent
        settings.update(renewed);
        const Json again = list_saves(settings, quark.endpoints());
        EXPECT_EQ(again["success"], true);
        EXPECT_FALSE(again.contains(RENEWED_CREDENTIALS));
    }
    {
        SCOPED_TRACE("aliyun");
        test::FakeAliyunDrive aliyun;
        Json settings = aliyun.settings();
        settings["cloud_refresh_token"] = aliyun.issue_refresh_token();
        const std::string spent = settings["cloud_refresh_token"];
        aliyun.expire_access_token();  // it lives two hours
        TempDir local;
        const Json missing = download_save(settings, "/apps/Orvane/存档备份/none.sav", local.file("x.sav"),
                                           {}, aliyun.endpoints());
        EXPECT_EQ(missing,
                  (Json{{"success", false},
                        {"message", "找不到文件"},
                        {RENEWED_CREDENTIALS,
                         {{"cloud_access_token", aliyun.access_token()},
                          {"cloud_refresh_token", missing[RENEWED_CREDENTIALS]["cloud_refresh_token"]}}}}));
        EXPECT_NE(missing[RENEWED_CREDENTIALS]["cloud_refresh_token"], spent);
        settings.update(missing[RENEWED_CREDENTIALS]);
        const Json listed = list_saves(settings, aliyun.endpoints());
        EXPECT_EQ(listed["success"], true) << listed.dump();
        EXPECT_FALSE(listed.contains(RENEWED_CREDENTIALS));
        EXPECT_THAT(aliyun.faults(), IsEmpty());
    }
}

}  // namespace
}  // namespace orvane
