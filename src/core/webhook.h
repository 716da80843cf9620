#pragma once

#include <QDateTime>
#include <stop_token>
#include <string>
#include <utility>

#include "config/config_manager.h"

namespace orvane {

// What a webhook can be told of, in the order the card lists them; the last two are off unless
// asked for (a busy server would post all day).
struct NotificationKind {
    const char* key;
    const char* label;  // catalogue text
    bool on_by_default;
};
inline constexpr NotificationKind NOTIFICATION_KINDS[] = {
    {"crash_restart", "崩溃并自动重启", true}, {"crash_loop", "崩溃循环（已暂停自动重启）", true},
    {"hang_restart", "卡死后重启", true},      {"backup_failed", "备份失败", true},
    {"schedule_start", "按计划启动", true},    {"schedule_stop", "按计划关闭", true},
    {"update_available", "有新版本", true},    {"server_update", "服务器更新", true},
    {"player_join", "玩家加入", false},        {"player_leave", "玩家离开", false},
};

// The kinds of webhook: Discord's own format, or a plain JSON object for anything else.
inline constexpr const char* WEBHOOK_DISCORD = "discord";
inline constexpr const char* WEBHOOK_JSON = "json";

// One entry of the `webhooks` setting: `url`, `kind`, `enabled` and `events` (the keys above).
// A new one wants the kinds that are on by default.
Json new_webhook(const std::string& url, const std::string& kind);
Json default_webhook_events();
// Whether the entry lists the kind (switched on or not).
bool webhook_event_chosen(const Json& webhook, const std::string& event_kind);
// Whether a message of the kind goes to it: switched on and chosen ("test" goes to every one).
bool webhook_wants(const Json& webhook, const std::string& event_kind);
// The address's host ("discord.com"), which is all the log and the card show: the rest of a
// webhook address is its secret.
std::string webhook_host(const std::string& url);
// What is wrong with an address typed for a webhook (translated); empty when it will do.
std::string webhook_address_problem(const std::string& url);

struct WebhookMessage {
    std::string event_kind;  // a key of NOTIFICATION_KINDS, or "test"
    std::string text;        // translated
    int count = 1;           // events of the kind this message stands for (held back ones too)
    QDateTime time;
};

// The body the webhook's kind takes.
std::string webhook_body(const Json& webhook, const WebhookMessage& message, const std::string& machine);

// Posts one message; (true, "") or (false, why: the server's status or the transfer's words).
std::pair<bool, std::string> post_webhook(const Json& webhook, const WebhookMessage& message,
                                          std::stop_token stop = {});

}  // namespace orvane
