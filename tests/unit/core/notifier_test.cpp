// Webhook messages against a receiver on 127.0.0.1; time comes from a manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/notifier.h"
#include "support/event_recorder.h"
#include "support/https_test_server.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Takes the webhooks' posts; answers with `status` (Discord answers 204).
class Receiver {
public:
    Receiver() {
        web_.server().Post(R"(/hook/(\w+))",
                           [this](const httplib::Request& request, httplib::Response& response) {
                               if (hold_) {
                                   ++held_;
                                   web_.linger(std::chrono::seconds(10));
                               }
                               {
                                   std::lock_guard lock(mutex_);
                                   bodies_.emplace_back(request.matches[1], Json::parse(request.body));
                               }
                               response.status = status_;
                           });
        web_.start();
    }
    std::string url(const std::string& name) const { return web_.url("/hook/" + name); }
    std::vector<Json> bodies(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::vector<Json> found;
        for (const auto& [hook, body] : bodies_) {
            if (hook == name) {
                found.push_back(body);
            }
        }
        return found;
    }
    bool wait_for(const std::string& name, size_t count) const {
        return test::wait_until([&] { return bodies(name).size() >= count; }, 10000);
    }
    std::atomic<int> status_{204};
    std::atomic<bool> hold_{false};
    std::atomic<int> held_{0};

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> bodies_;
    // Last, so that it goes first: a handler still at work must not outlive what it writes to.
    test::HttpsTestServer web_{test::HttpsTestServer::Scheme::http};
};

class Notifications : public testing::Test {
protected:
    void SetUp() override { notifier.start(); }
    void TearDown() override { notifier.stop(); }

    Json all_kinds() const {
        Json kinds = Json::array();
        for (const NotificationKind& kind : NOTIFICATION_KINDS) {
            kinds.push_back(kind.key);
        }
        return kinds;
    }
    std::vector<std::string> logs() const {
        std::vector<std::string> lines;
        for (const std::string& event : events.events()) {
            if (event.rfind("log:", 0) == 0) {
                lines.push_back(event.substr(4));
            }
        }
        return lines;
    }

    test::TempDir dir;
    ConfigManager config{dir.file("server_config.json")};
    EventBus bus;
    test::EventRecorder events{bus};
    test::ManualClock clock;
    Notifier notifier{bus, config, clock};
    Receiver receiver;
};

// What each event of the bus turns into, for a JSON webhook that wants everything and a Discord one
// with the default choice; events that are no news send nothing.
TEST_F(Notifications, EachKindOfEventReachesTheWebhooksThatWantIt) {
    Json every = new_webhook(receiver.url("json"), WEBHOOK_JSON);
    every["events"] = all_kinds();
    config.set("webhooks",
               Json::array({every, new_webhook(receiver.url("discord"), WEBHOOK_DISCORD),
                            Json{{"url", receiver.url("off")}, {"kind", "json"}, {"enabled", false}}}));
    struct Case {
        const char* event;
        Payload payload;
        const char* kind;  // nullptr: no message
        const char* text;
    };
    const Case cases[] = {
        {EV::AUTO_RESTART, {{"reason", std::string("exit")}}, nullptr, ""},
        {EV::AUTO_RESTART, {{"reason", std::string("hang")}}, nullptr, ""},
        {EV::CRASH_LOOP, {{"paused", false}}, nullptr, ""},
        {EV::BACKUP_DONE, {{"ok", true}, {"message", std::string("备份完成")}}, nullptr, ""},
        {EV::AUTO_RESTART,
         {{"reason", std::string("crash")}},
         "crash_restart",
         "⚠️ 服务器异常退出，已自动重启"},
        {EV::CRASH_LOOP, {{"paused", true}}, "crash_loop", "⛔ 服务器 10 分钟内 3 次意外结束，疑似崩溃循环"},
        {EV::HANG_RESTART, {{"minutes", 5}}, "hang_restart", "⚠️ 服务器已 5 分钟无应答"},
        {EV::REMOTE_BACKUP_DONE,
         {{"location", std::string("sftp://me@nas/b")}, {"ok", false}, {"message", std::string("refused")}},
         "backup_failed",
         "❌ 上传到 sftp://me@nas/b 失败: refused"},
        {EV::SCHEDULE_START, {}, "schedule_start", "⏰ 已按计划启动服务器"},
        {EV::SCHEDULE_STOP, {}, "schedule_stop", "⏰ 已按计划关闭服务器"},
        {EV::UPDATE_AVAILABLE, {{"version", std::string("v2.4.0")}}, "update_available", "v2.4.0"},
        {EV::SERVER_UPDATE_AVAILABLE,
         {{"installed", std::string("15684116")},
          {"newest", std::string("15851372")},
          {"branch", std::string("public")}},
         "server_update",
         "🆕 服务器有更新：已安装 build 15684116，最新 build 15851372（public）"},
        {EV::PLAYER_JOIN,
         {{"count", 1}, {"name", std::string("@everyone Ann")}},
         "player_join",
         "👤 玩家 @everyone Ann 加入，当前在线: 1"},
        {EV::PLAYER_LEAVE, {{"count", 0}, {"name", std::string("Ann")}}, "player_leave", "👋 玩家 Ann 离开"},
    };
    size_t expected_json = 0;
    size_t expected_discord = 0;
    for (const Case& c : cases) {
        bus.emit(c.event, c.payload);
        if (c.kind == nullptr) {
            continue;
        }
        ++expected_json;
        ASSERT_TRUE(receiver.wait_for("json", expected_json)) << c.event;
        const Json body = receiver.bodies("json").back();
        EXPECT_EQ(body["event"], c.kind);
        EXPECT_THAT(body["text"].get<std::string>(), HasSubstr(c.text));
        EXPECT_EQ(body["count"], 1);
        EXPECT_EQ(body["source"], "Orvane");
        if (std::string(c.kind).rfind("player_", 0) != 0) {
            ++expected_discord;
            ASSERT_TRUE(receiver.wait_for("discord", expected_discord)) << c.event;
            const Json discord = receiver.bodies("discord").back();
            EXPECT_THAT(discord["content"].get<std::string>(), HasSubstr(c.text));
            EXPECT_EQ(discord["username"], "Orvane");
        }
    }
    // Players are off by default, and a name cannot ping a Discord channel.
    EXPECT_EQ(receiver.bodies("discord").size(), expected_discord);
    EXPECT_EQ(receiver.bodies("json").back()["event"], "player_leave");
    EXPECT_EQ(new_webhook("x", "discord")["events"], default_webhook_events());
    EXPECT_EQ(webhook_body(new_webhook("x", WEBHOOK_DISCORD), {"player_join", "@everyone", 1, {}}, "m"),
              R"({"username":"Orvane","content":"**m** · @everyone","allowed_mentions":{"parse":[]}})");
    EXPECT_TRUE(receiver.bodies("off").empty());
    // A second check finding the same version is no news.
    bus.emit(EV::UPDATE_AVAILABLE, {{"version", std::string("v2.4.0")}});
    clock.advance(std::chrono::minutes(2));
    bus.emit(EV::SCHEDULE_STOP);
    ASSERT_TRUE(receiver.wait_for("json", expected_json + 1));
    EXPECT_EQ(receiver.bodies("json").back()["event"], "schedule_stop");
    // How an automatic server update ended, in the service's words.
    const std::string failed = "❌ 服务器更新失败（退出码: 8）：已重新启动旧版本 build 15684116";
    bus.emit(EV::SERVER_UPDATED, {{"ok", false}, {"message", failed}});
    ASSERT_TRUE(receiver.wait_for("json", expected_json + 2));
    EXPECT_EQ(receiver.bodies("json").back()["event"], "server_update");
    EXPECT_EQ(receiver.bodies("json").back()["text"], failed);
}

// One message per kind a minute; what came meanwhile is counted into the next one, which goes when
// the minute is over even if nothing else happens.
TEST_F(Notifications, AtMostOneMessagePerKindAMinute) {
    config.set("webhooks", Json::array({new_webhook(receiver.url("json"), WEBHOOK_JSON)}));
    bus.emit(EV::AUTO_RESTART, {{"reason", std::string("crash")}});
    ASSERT_TRUE(receiver.wait_for("json", 1));
    bus.emit(EV::AUTO_RESTART, {{"reason", std::string("crash")}});
    bus.emit(EV::HANG_RESTART, {{"minutes", 7}});  // another kind goes at once
    ASSERT_TRUE(receiver.wait_for("json", 2));
    EXPECT_EQ(receiver.bodies("json")[1]["event"], "hang_restart");
    bus.emit(EV::AUTO_RESTART, {{"reason", std::string("crash")}});
    ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(60)));  // both held, the worker waits
    EXPECT_EQ(receiver.bodies("json").size(), 2u);

    clock.advance(std::chrono::seconds(60));
    ASSERT_TRUE(receiver.wait_for("json", 3));
    const Json counted = receiver.bodies("json")[2];
    EXPECT_EQ(counted["event"], "crash_restart");
    EXPECT_EQ(counted["count"], 2);
    EXPECT_THAT(webhook_body(new_webhook("x", WEBHOOK_DISCORD), {"crash_restart", "⚠️ x", 2, {}}, "m"),
                HasSubstr("（自上一条通知以来共 2 次）"));

    // The flushed message opened a new minute: an event in it is held, then counted alone.
    bus.emit(EV::AUTO_RESTART, {{"reason", std::string("crash")}});
    ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::seconds(60)));
    clock.advance(std::chrono::seconds(61));
    ASSERT_TRUE(receiver.wait_for("json", 4));
    EXPECT_EQ(receiver.bodies("json")[3]["count"], 1);
}

// A receiver that is down is said once; when it answers again, that is said too. Meanwhile the
// bus never waits for it.
TEST_F(Notifications, AFailingReceiverIsLoggedOnceAndNeverHoldsTheBus) {
    Json nowhere = new_webhook("http://127.0.0.1:9/hook", WEBHOOK_JSON);  // the discard port: nobody listens
    config.set("webhooks", Json::array({nowhere, new_webhook(receiver.url("json"), WEBHOOK_JSON)}));
    receiver.status_ = 503;
    bus.emit(EV::SCHEDULE_START);
    bus.emit(EV::SCHEDULE_STOP);
    bus.emit(EV::AUTO_RESTART, {{"reason", std::string("crash")}});
    ASSERT_TRUE(receiver.wait_for("json", 3));
    ASSERT_TRUE(test::wait_until([&] { return logs().size() >= 2; }, 5000));
    EXPECT_THAT(logs(),
                ElementsAre(HasSubstr("⚠️ 通知发送失败（127.0.0.1）: "),
                            "⚠️ 通知发送失败（127.0.0.1）: HTTP 503；恢复之前不再提示"));
    for (const std::string& line : logs()) {
        EXPECT_THAT(line, testing::Not(HasSubstr("/hook")));  // the address's secret part stays out
    }

    receiver.status_ = 204;
    bus.emit(EV::CRASH_LOOP, {{"paused", true}});
    ASSERT_TRUE(receiver.wait_for("json", 4));
    ASSERT_TRUE(test::wait_until([&] { return logs().size() >= 3; }, 5000));
    EXPECT_EQ(logs().back(), "✅ 通知已恢复（127.0.0.1）");

    // A receiver that holds on to a message: the events that follow are handed over all the same,
    // while it still holds it.
    receiver.hold_ = true;
    bus.emit(EV::HANG_RESTART, {{"minutes", 1}});
    ASSERT_TRUE(test::wait_until([&] { return receiver.held_ > 0; }, 10000));
    for (const char* event : {EV::SCHEDULE_START, EV::SCHEDULE_STOP, EV::UPDATE_AVAILABLE}) {
        bus.emit(event, {{"version", std::string("v9")}});
    }
    EXPECT_EQ(receiver.bodies("json").size(), 4u);  // the held one has not come back yet
}

}  // namespace
}  // namespace orvane
