/*
 * Decides which webhook settings entries want an event, and posts the message to one of them. An
 * entry is user-editable JSON, so its members are read with a fallback for a missing value.
 * post_webhook checks the address, has webhook_body build the text for the entry's kind, sends it
 * in one blocking request and turns the outcome into a flag and a reason. It doesn't ask
 * webhook_wants itself: that choice is the caller's.
 */
#include "core/webhook.h"

#include <QSysInfo>
#include <QUrl>
#include <algorithm>

#include "core/i18n.h"
#include "net/http_client.h"

namespace orvane {
namespace {

// Discord refuses longer contents.
constexpr size_t DISCORD_CONTENT_LIMIT = 2000;

// A non-object, a missing key and a value of another type all give "": value() would throw on a
// non-object, get() on a number.
std::string text_member(const Json& object, const char* key) {
    const Json value = object.is_object() ? object.value(key, Json("")) : Json("");
    return value.is_string() ? value.get<std::string>() : std::string();
}

// At most `limit` bytes, cut between UTF-8 characters.
std::string cut_utf8(const std::string& text, size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    // text[end] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so it moves back: with limit 2000 and a three-byte character at
    // 1999 to 2001, end becomes 1999.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

}  // namespace

Json default_webhook_events() {
    Json events = Json::array();
    for (const NotificationKind& kind : NOTIFICATION_KINDS) {
        if (kind.on_by_default) {
            events.push_back(kind.key);
        }
    }
    return events;
}

Json new_webhook(const std::string& url, const std::string& kind) {
    return Json{{"url", url}, {"kind", kind}, {"enabled", true}, {"events", default_webhook_events()}};
}

bool webhook_event_chosen(const Json& webhook, const std::string& event_kind) {
    // An entry without `events` falls back to the defaults, while an empty list chooses nothing.
    // Anything but an array also counts as nothing chosen.
    const Json events = webhook.is_object() ? webhook.value("events", default_webhook_events()) : Json();
    return events.is_array() && std::find(events.begin(), events.end(), Json(event_kind)) != events.end();
}

bool webhook_wants(const Json& webhook, const std::string& event_kind) {
    // A missing `enabled` means on. This comes before the "test" case, so a switched-off entry
    // gets no test message either.
    if (!webhook.is_object() || !is_truthy(webhook.value("enabled", Json(true)))) {
        return false;
    }
    return event_kind == "test" || webhook_event_chosen(webhook, event_kind);
}

std::string webhook_host(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString host = parsed.host();
    return host.isEmpty() ? std::string("?") : host.toStdString();
}

std::string webhook_address_problem(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // Plain http passes too. post_webhook relies on the empty result for a usable address.
    if (url.empty() || !parsed.isValid() || parsed.host().isEmpty() ||
        (scheme != "https" && scheme != "http")) {
        return _("请填写以 https:// 开头的 Webhook 地址，例如 https://discord.com/api/webhooks/…");
    }
    return {};
}

std::string webhook_body(const Json& webhook, const WebhookMessage& message, const std::string& machine) {
    std::string text = message.text;
    // Only the Discord text carries the count in words; the JSON body below sends message.text
    // unchanged, with `count` as its own member.
    if (message.count > 1) {
        text += _("（自上一条通知以来共 {} 次）", message.count);
    }
    if (text_member(webhook, "kind") == WEBHOOK_DISCORD) {
        // No mention in a message ever pings anyone: player names and error texts are not ours.
        return Json{{"username", "Orvane"},
                    {"content", cut_utf8("**" + machine + "** · " + text, DISCORD_CONTENT_LIMIT)},
                    {"allowed_mentions", Json{{"parse", Json::array()}}}}
            .dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    // Every kind other than Discord's ends up here, a missing one included. The `replace` handler
    // substitutes invalid UTF-8, where dump() would otherwise throw.
    return Json{{"source", "Orvane"},          {"machine", machine},
                {"event", message.event_kind}, {"text", message.text},
                {"count", message.count},      {"time", message.time.toString(Qt::ISODate).toStdString()}}
        .dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::pair<bool, std::string> post_webhook(const Json& webhook, const WebhookMessage& message,
                                          std::stop_token stop) {
    const std::string url = text_member(webhook, "url");
    if (!webhook_address_problem(url).empty()) {
        return {false, _("Webhook 地址无效")};
    }
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = webhook_body(webhook, message, QSysInfo::machineHostName().toStdString());
    request.connect_timeout = std::chrono::seconds(5);
    request.timeout = std::chrono::seconds(15);
    request.max_body_bytes = 64 * 1024;
    request.cancel = std::move(stop);
    const HttpResponse response = HttpClient().perform(request);
    // Once a status has arrived, it decides, even if the transfer broke off later: a 200 whose
    // body exceeds the 64 KiB limit still counts as delivered.
    if (!response.transferred() && response.status == 0) {
        return {false, response.error};
    }
    if (response.status < 200 || response.status >= 300) {
        return {false, "HTTP " + std::to_string(response.status)};
    }
    return {true, {}};
}

}  // namespace orvane
