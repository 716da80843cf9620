// Tokens, cookies and passwords never reach a text that people or other programs read: log lines,
// result messages, the store's failure line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/cloud_service.h"
#include "core/monitor.h"
#include "core/secret_text.h"
#include "support/event_recorder.h"
#include "support/fake_aliyun_drive.h"
#include "support/fake_game_api.h"
#include "support/fake_quark_drive.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::EventRecorder;
using test::TempDir;

// Every text of a run, gathered to be searched for secrets.
struct Texts {
    std::vector<std::string> all;
    void add(const std::string& text) { all.push_back(text); }
    void add_messages(const Json& result) {
        for (const char* key : {"message", "error", "hint"}) {
            if (result.is_object() && result.contains(key) && result[key].is_string()) {
                all.push_back(result[key].get<std::string>());
            }
        }
    }
    void expect_none_of(const std::vector<std::string>& secrets) const {
        ASSERT_FALSE(all.empty());
        for (const std::string& text : all) {
            for (const std::string& secret : secrets) {
                EXPECT_EQ(text.find(secret), std::string::npos) << "\"" << secret << "\" in: " << text;
            }
        }
    }
};

TEST(SecretTexts, NoLogLineResultMessageOrFailureLineCarriesACredential) {
    const std::string api_token = "api-token-4f9c2e";
    const std::string web_password = "731904";
    const std::string refresh_token = "refresh-token-8d1a";
    Texts texts;
    TempDir dir;
    EventBus bus;
    EventRecorder events{bus};

    // A game server that refuses the token and, worst of all, repeats it in its answer.
    {
        ConfigManager config{dir.file("monitor.json")};
        test::FakeGameApi api;
        api.set("QueryServerState",
                {401, R"({"errorCode":"invalid_token","errorMessage":"Bearer )" + api_token + R"("})"});
        config.set("monitored_servers",
                   Json::array(
                       {{{"name", "n"}, {"host", "127.0.0.1"}, {"port", api.port()}, {"token", api_token}}}));
        Monitor monitor{bus, config};
        monitor._pass();
        texts.add(monitor.query_api_function("EnumerateSessions").dump());
        // A changed certificate is reported, with the server's name, not its token.
        api.reply("QueryServerState", {{"serverGameState", Json::object()}});
        monitor._pass();
        TempDir other;
        test::FakeGameApi impostor(test::make_test_certificate(other.path()));
        config.edit([&](Json& data) { data["monitored_servers"][0]["port"] = impostor.port(); });
        monitor._pass();
    }

    // Aliyun Drive with an expired access token and a refresh token that is spent.
    {
        test::FakeAliyunDrive aliyun;
        Json settings = aliyun.settings();
        settings["cloud_refresh_token"] = refresh_token;
        aliyun.expire_access_token();
        const std::string access_token = settings["cloud_access_token"];
        TempDir local;
        local.write("World.sav", "x");
        texts.add_messages(list_saves(settings, aliyun.endpoints()));
        texts.add_messages(upload_save(settings, local.file("World.sav"), {}, {}, aliyun.endpoints()));
        texts.add_messages(
            download_save(settings, "/a/World.sav", local.file("b.sav"), {}, aliyun.endpoints()));
        texts.add_messages(get_cloud_provider(settings, aliyun.endpoints())->refresh_token());
        texts.add_messages(get_cloud_provider(settings, aliyun.endpoints())->poll_auth(refresh_token));
        texts.expect_none_of({access_token, refresh_token, test::FakeAliyunDrive::CLIENT_SECRET});
    }

    // A Quark cookie the drive no longer takes.
    {
        test::FakeQuarkDrive quark;
        Json settings = quark.settings();
        const std::string cookie = settings["quark_cookie"].get<std::string>() + "; extra=cookie-secret-77";
        settings["quark_cookie"] = cookie;
        quark.renew_cookie_on_next_answer();
        texts.add_messages(list_saves(settings, quark.endpoints()));  // renews, then the old one is spent
        texts.add_messages(list_saves(settings, quark.endpoints()));
        texts.add_messages(get_cloud_provider(settings, quark.endpoints())->refresh_token());
        texts.add_messages(get_cloud_provider(settings, quark.endpoints())->poll_auth(cookie));
        texts.expect_none_of({"cookie-secret-77", quark.puus()});
    }

    // The store's failure line, with every secret in memory.
    {
        ConfigManager config{dir.file("no-folder/server_config.json")};
        config.update({{"api_token", api_token},
                       {"web_password", web_password},
                       {"cloud_refresh_token", refresh_token}});
        testing::internal::CaptureStdout();
        EXPECT_FALSE(config.save());
        texts.add(testing::internal::GetCapturedStdout());
        texts.add(config.last_save_error());
    }

    for (const std::string& event : events.events()) {
        texts.add(event);
    }
    texts.expect_none_of({api_token, web_password, refresh_token});
}

// What the window blanks out of a drive's words before showing them.
TEST(SecretTexts, CloudCredentialsAreBlankedWholeAndByCookieValue) {
    const Json settings = {{"cloud_access_token", "access-7f3e"},
                           {"cloud_refresh_token", "b-user=fake-user; __puus=puus-9c1d2e; __kp=kp"},
                           {"quark_cookie", "b-user=fake-user; __puus=puus-9c1d2e; __kp=kp"},
                           {"aliyun_client_secret", "client-secret-1"},
                           {"cloud_remote_dir", "/apps/Orvane/存档备份"}};
    std::vector<std::string> secrets = cloud_secrets(settings);
    add_secret(secrets, "pasted-token-42");
    const std::pair<std::string, std::string> cases[] = {
        {"refused: b-user=fake-user; __puus=puus-9c1d2e; __kp=kp", "refused: ******"},
        {"cookie __puus=puus-9c1d2e is stale", "cookie __puus=****** is stale"},
        {"Bearer access-7f3e; client client-secret-1", "Bearer ******; client ******"},
        {"token pasted-token-42 is expired", "token ****** is expired"},
        // Short values ("kp") and the settings that are no secrets stay.
        {"__kp=kp in /apps/Orvane/存档备份", "__kp=kp in /apps/Orvane/存档备份"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(redacted(text, secrets), shown);
    }
}

}  // namespace
}  // namespace orvane
