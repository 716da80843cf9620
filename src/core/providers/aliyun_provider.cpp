// Aliyun Drive: authorisation and the open API's calls.
#include "core/providers/aliyun_provider.h"

#include <QDateTime>
#include <algorithm>

namespace orvane {
namespace {

// The open API answers 429 with the wait in milliseconds; a few short waits ride out a burst.
constexpr int RATE_LIMIT_RETRIES = 3;
// Caps each wait the server asks for, so the three retries of one send pause for at most 15
// seconds in total.
constexpr long long LONGEST_RATE_LIMIT_WAIT_MS = 5000;

// A missing or unreadable header means one second. "250" gives 250, "60000" is cut to 5000, "-5"
// becomes 0, and "abc" makes `stoll` throw, which gives 1000.
long long retry_after_ms(const HttpResponse& response) {
    const auto found = response.headers.find("x-retry-after");
    if (found == response.headers.end()) {
        return 1000;
    }
    try {
        return std::clamp(std::stoll(found->second), 0LL, LONGEST_RATE_LIMIT_WAIT_MS);
    } catch (const std::exception&) {
        return 1000;
    }
}

}  // namespace

AliyunProvider::AliyunProvider(Json settings, DriveEndpoints endpoints)
    : BaseProvider(std::move(settings)),
      endpoints_(with_default_bases(std::move(endpoints), API_BASE, WEB_SITE)) {
    // Read once, here: a drive id found later by `_exchange` goes into its result, not into this
    // member.
    _drive_id = setting("aliyun_drive_id");
}

// Only calls made with the stored token, or the one it replaced, can lead to a renewal.
// `_exchange` passes no token and `_get_drive_id` one not yet stored, so the requests of a renewal
// go straight to `send` and do not start another. The test for an empty token matters because
// `_expired_access_token` starts out empty and would match it.
JsonReply AliyunProvider::_post(const std::string& path, const Json& body, const std::string& access_token) {
    // A caller that read the token before a renewal still means the current one.
    const bool with_stored_token = !access_token.empty() && (access_token == setting("cloud_access_token") ||
                                                             access_token == _expired_access_token);
    const auto send = [&](const std::string& token) {
        HttpRequest request = api_request("POST", endpoints_.api_base + path, endpoints_, stop_token());
        request.headers = {{"Content-Type", "application/json"}, {"User-Agent", USER_AGENT}};
        if (!token.empty()) {
            request.headers.emplace_back("Authorization", "Bearer " + header_value(token));
        }
        request.body = body.dump();
        JsonReply reply = call_json(request);
        // At most four sends in all. When the retries are used up or `pause` returns false, the
        // 429 reply itself goes back to the caller.
        for (int retry = 0; retry < RATE_LIMIT_RETRIES && reply.response.status == 429; ++retry) {
            if (!pause(std::chrono::milliseconds(retry_after_ms(reply.response)))) {
                break;
            }
            reply = call_json(request);
        }
        return reply;
    };
    if (!with_stored_token) {
        return send(access_token);
    }
    // Renewed ahead of time when the token is known to run out; a renewal that fails leaves the
    // stored token to try, which may still work for these last minutes.
    if (_access_runs_out()) {
        _renew_access();
    }
    // Reads the setting again instead of using the argument, which may be the token from before a
    // renewal.
    JsonReply reply = send(setting("cloud_access_token"));
    if (_access_refused(reply)) {
        if (_renew_access()) {
            reply = send(setting("cloud_access_token"));
        }
        // Judged on the last reply, so a refusal cured by the renewal does not count. Once set,
        // the flag stays set for the life of the provider.
        _refused = _refused || _access_refused(reply);
    }
    return reply;
}

bool AliyunProvider::_access_refused(const JsonReply& reply) {
    // A 401 with another code is left to the caller, as it does not say that a new token would
    // help.
    const std::string code = text_of(reply.body, "code");
    return reply.response.status == 401 && (code == "AccessTokenExpired" || code == "AccessTokenInvalid");
}

bool AliyunProvider::_access_runs_out() const {
    // An expiry of 0 means unknown, and nothing is renewed ahead of time. With an expiry at second
    // 10000, this turns true from second 9700 on.
    const long long expires_at = integer_of(config, TOKEN_EXPIRES_AT, 0);
    return expires_at > 0 && QDateTime::currentSecsSinceEpoch() + RENEW_AHEAD_SECONDS >= expires_at;
}

bool AliyunProvider::_renew_access() {
    // The access token lives two hours; the stored refresh token gets a new one without the user.
    // Once per provider: a refresh token is single-use, and a second failure would say no more.
    if (_renewal_tried || trimmed(setting("cloud_refresh_token")).empty()) {
        return false;
    }
    // Set before the exchange, so a failed attempt counts as the one try too.
    _renewal_tried = true;
    const Json renewed = _exchange(trimmed(setting("cloud_refresh_token")));
    if (!flag_of(renewed, "success")) {
        return false;
    }
    // Must be saved before the loop overwrites it: callers such as `ensure_dir` still hold this
    // token, and `_post` knows it by this copy.
    _expired_access_token = setting("cloud_access_token");
    // `config` serves the later calls of this provider, while `_renewed` gathers the same values
    // for the caller to collect.
    for (const auto& [key, member] : {std::pair{"cloud_access_token", "access_token"},
                                      std::pair{"cloud_refresh_token", "refresh_token"}}) {
        config[key] = renewed[member];
        _renewed[key] = renewed[member];
    }
    const long long expires_at =
        QDateTime::currentSecsSinceEpoch() + integer_of(renewed, "expires_in", DEFAULT_EXPIRES_IN);
    config[TOKEN_EXPIRES_AT] = expires_at;
    _renewed[TOKEN_EXPIRES_AT] = expires_at;
    return true;
}

bool AliyunProvider::credentials_refused() const {
    return _refused;
}

// An empty object until a renewal has succeeded. The caller has to store what it gets, because the
// refresh token in its settings was used up by the renewal.
Json AliyunProvider::renewed_credentials() const {
    return _renewed;
}

Json AliyunProvider::get_auth_url() {
    if (setting("aliyun_client_id").empty() || setting("aliyun_client_secret").empty()) {
        return Json{{"error", NO_CLIENT}};
    }
    return Json{{"url", endpoints_.web_base},
                {"manual", true},
                {"hint", "登录阿里云盘网页版，在浏览器 F12 控制台获取 refresh_token"}};
}

// A token typed in goes before the stored one. The new tokens are only returned; `config` keeps
// the old ones.
Json AliyunProvider::poll_auth(const std::string& code) {
    std::string token = trimmed(code);
    if (token.empty()) {
        token = trimmed(setting("cloud_refresh_token"));
    }
    if (token.empty()) {
        return failed("请输入 refresh_token");
    }
    return _exchange(token);
}

Json AliyunProvider::refresh_token() {
    const std::string token = trimmed(setting("cloud_refresh_token"));
    if (token.empty()) {
        // With nothing to renew from, only a new authorisation helps, so this counts as refused
        // credentials.
        _refused = true;
        return failed("无 refresh_token");
    }
    Json result = _exchange(token);
    // Only a refusal of the token itself counts; a failed connection leaves the credentials as
    // they were.
    _refused = _refused || _last_exchange_refused;
    return result;
}

Json AliyunProvider::_exchange(const std::string& refresh_token) {
    const std::string client_id = trimmed(setting("aliyun_client_id"));
    const std::string client_secret = trimmed(setting("aliyun_client_secret"));
    if (client_id.empty() || client_secret.empty()) {
        return failed(NO_CLIENT);
    }
    const JsonReply reply = _post("/oauth/access_token",
                                  Json{{"client_id", client_id},
                                       {"client_secret", client_secret},
                                       {"grant_type", "refresh_token"},
                                       {"refresh_token", refresh_token}},
                                  {});
    // Cleared before the returns below, so a network failure does not inherit the refusal of an
    // earlier exchange.
    _last_exchange_refused = false;
    if (reply.response.connect_failed) {
        return failed("无法连接阿里云盘");
    }
    if (!reply.transferred() || !reply.is_object()) {
        return failed("请求异常: " + reply.problem());
    }
    const std::string access_token = text_of(reply.body, "access_token");
    // The missing token marks the failure, whatever the status. Only the two codes below blame the
    // refresh token; other failures, such as a wrong client secret, do not.
    if (access_token.empty()) {
        const std::string code = text_of(reply.body, "code");
        _last_exchange_refused = code == "RefreshTokenExpired" || code == "RefreshTokenInvalid";
        const std::string message = text_of(reply.body, "message");
        return failed(message.empty() ? "授权失败" : message);
    }
    // Each refresh token works once: the one in this answer is the only one left.
    const std::string renewed = text_of(reply.body, "refresh_token");
    // Asked for only when the settings name no drive. A failed lookup leaves it empty, but the
    // exchange still succeeds, since losing the new single-use refresh token would be worse.
    const std::string drive_id = _drive_id.empty() ? _get_drive_id(access_token) : _drive_id;
    return Json{{"success", true},
                {"access_token", access_token},
                {"refresh_token", renewed.empty() ? refresh_token : renewed},
                {"expires_in", integer_of(reply.body, "expires_in", DEFAULT_EXPIRES_IN)},
                {"drive_id", drive_id}};
}

// The token comes as an argument because `_exchange` calls this before the new one is in `config`.
std::string AliyunProvider::_get_drive_id(const std::string& access_token) {
    const JsonReply reply = _post("/adrive/v1.0/user/getDriveInfo", Json::object(), access_token);
    if (!reply.transferred() || reply.response.status != 200) {
        return {};
    }
    return text_of(reply.body, "default_drive_id");
}

}  // namespace orvane
