// Quark drive: the web page's API, the cookie and authorisation.
#include "core/providers/quark_provider.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <regex>

namespace orvane {
namespace {

// The cookie the drive renews while a log-in lives.
constexpr const char* RENEWED_COOKIES[] = {"__puus"};
// The drive's answer to a cookie whose log-in has ended ("require login [guest]").
constexpr long long NOT_LOGGED_IN = 31001;

}  // namespace

// The base class must take the settings first, since setting() reads them from config. From here
// on _cookie is the working cookie, which answers may renew, while config keeps the stored one for
// comparison.
QuarkProvider::QuarkProvider(Json settings, DriveEndpoints endpoints)
    : BaseProvider(std::move(settings)),
      endpoints_(with_default_bases(std::move(endpoints), API_BASE, WEB_PAGE)) {
    _cookie = header_value(setting("quark_cookie"));
}

// The working cookie goes first because it may be newer than the setting. The setting is read
// afresh only while no working cookie is held.
HeaderList QuarkProvider::_headers() const {
    return {{"User-Agent", USER_AGENT},
            {"Referer", endpoints_.web_base + "/"},
            {"Accept", "application/json, text/plain, */*"},
            {"Cookie", _cookie.empty() ? header_value(setting("quark_cookie")) : _cookie}};
}

Json QuarkProvider::renewed_credentials() const {
    const std::string stored = header_value(setting("quark_cookie"));
    // Compared with the stored text after the same tidying, so a stray line break in the setting
    // does not pass for a renewal. With nothing stored there is nothing to replace: a first
    // authorisation returns its cookie in its own result.
    if (stored.empty() || _cookie.empty() || _cookie == stored) {
        return Json::object();
    }
    // The cookie is kept as the refresh token too, as an authorisation stores it.
    return Json{{"quark_cookie", _cookie}, {"cloud_refresh_token", _cookie}};
}

bool QuarkProvider::credentials_refused() const {
    return _refused;
}

bool QuarkProvider::is_authenticated() const {
    // Only tells that a cookie is present; whether the drive still accepts it shows in
    // credentials_refused() after a call.
    return !_cookie.empty() || !setting("quark_cookie").empty();
}

// The query is appended as it is, so callers must encode its values first. A null body sends
// neither content nor a Content-Type.
JsonReply QuarkProvider::_api(const char* method, const std::string& path, const std::string& query,
                              const Json& body) {
    std::string url = endpoints_.api_base + path + "?pr=ucpro&fr=pc";
    if (!query.empty()) {
        url += "&" + query;
    }
    HttpRequest request = api_request(method, url, endpoints_, stop_token());
    request.headers = _headers();
    if (!body.is_null()) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body.dump();
    }
    return _fetch(std::move(request));
}

// API calls and the account page both pass through here, so refusals and renewed cookies are noted
// in one place. File downloads do not. A refusal sticks: a later good answer does not clear it.
JsonReply QuarkProvider::_fetch(HttpRequest request) {
    JsonReply reply = call_json(request);
    if (reply.response.status == 401 || integer_of(reply.body, "code", 0) == NOT_LOGGED_IN) {
        _refused = true;
    }
    if (const auto found = reply.response.headers.find("set-cookie"); found != reply.response.headers.end()) {
        _cookie = _merged_cookie(_cookie, found->second);
    }
    return reply;
}

// The drive reports failures inside the answer, so HTTP success alone is not enough. A missing
// `code` reads as 0 and passes, but a missing `status` fails.
bool QuarkProvider::_ok(const JsonReply& reply) {
    return reply.transferred() && integer_of(reply.body, "status", 0) == 200 &&
           integer_of(reply.body, "code", 0) == 0;
}

// Changes only the cookies in RENEWED_COOKIES and keeps the others in their order: "a=1;
// __puus=old; b=2" with "__puus=new; Path=/" gives "a=1; __puus=new; b=2". A cookie not yet held
// is added at the end.
std::string QuarkProvider::_merged_cookie(const std::string& cookie, const std::string& set_cookie) {
    std::string merged = cookie;
    for (const char* name : RENEWED_COOKIES) {
        // Several Set-Cookie headers arrive joined by commas; a cookie starts the header or follows one.
        const std::regex renewed(std::string(R"((?:^|,)\s*)") + name + R"(=([^;,\s]+))");
        std::string value;
        for (auto it = std::sregex_iterator(set_cookie.begin(), set_cookie.end(), renewed);
             it != std::sregex_iterator(); ++it) {
            value = (*it)[1].str();  // the last one wins, as in a browser
        }
        // The pattern needs at least one character of value, so an answer that blanks the cookie
        // leaves the held one unchanged.
        if (value.empty()) {
            continue;
        }
        std::string rebuilt;
        bool replaced = false;
        size_t start = 0;
        // A start equal to the size is still a valid, empty piece, as with an empty cookie. The
        // last piece moves start beyond the size, which ends the loop.
        while (start <= merged.size()) {
            size_t end = merged.find(';', start);
            if (end == std::string::npos) {
                end = merged.size();
            }
            std::string pair = trimmed(std::string_view(merged).substr(start, end - start));
            // The "=" belongs to the comparison, so a longer name that merely begins the same is
            // left alone.
            if (pair.rfind(std::string(name) + "=", 0) == 0) {
                pair = std::string(name) + "=" + value;
                replaced = true;
            }
            if (!pair.empty()) {
                rebuilt += rebuilt.empty() ? pair : "; " + pair;
            }
            start = end + 1;
        }
        if (!replaced) {
            rebuilt += (rebuilt.empty() ? "" : "; ") + std::string(name) + "=" + value;
        }
        merged = rebuilt;
    }
    return merged;
}

Json QuarkProvider::get_auth_url() {
    // Taken from the endpoint in use, so the hint names the same site as the url.
    const std::string host = QUrl(QString::fromStdString(endpoints_.web_base)).host().toStdString();
    return Json{{"url", endpoints_.web_base},
                {"manual", true},
                {"hint", "登录 " + host + " → F12 → Network → 任意请求 → 复制 Cookie 值"}};
}

// Keeps "could not ask" apart from "was refused": only a JSON object can lead to `rejected` and
// mark the credentials as refused, while `failed` fills `error` and says nothing about the cookie.
QuarkProvider::Member QuarkProvider::_check_member(std::string& error) {
    const JsonReply reply = _api("GET", "/member", "fetch_subscribe=false&_ch=home&fetch_identity=false");
    if (!reply.transferred() || !reply.is_object()) {
        error = reply.problem();
        return Member::failed;
    }
    // Either sign is enough. Unlike in _ok(), a missing `code` does not count as 0 here, because
    // member() then gives null.
    const bool valid = integer_of(reply.body, "status", 0) == 200 || reply.member("code") == Json(0);
    _refused = _refused || !valid;
    return valid ? Member::valid : Member::rejected;
}

std::string QuarkProvider::_nickname() {
    // The member answer names no one; the account page of the web site does.
    HttpRequest request =
        api_request("GET", endpoints_.web_base + "/account/info?fr=pc&platform=pc", endpoints_, stop_token());
    request.headers = _headers();
    const JsonReply reply = _fetch(std::move(request));
    // Any failure gives an empty name, and the authorisation still succeeds.
    return text_of(reply.member("data"), "nickname");
}

Json QuarkProvider::_authorised(bool with_nickname) {
    // The access token is a constant; the cookie is what requests are sent with, and it is handed
    // back as the refresh token.
    Json result{{"success", true}, {"access_token", ACCESS_TOKEN}};
    const std::string nickname = with_nickname ? _nickname() : std::string();
    // After the account call, so that a cookie it renewed is the one handed back for storing.
    result["refresh_token"] = _cookie;
    if (with_nickname) {
        result["nickname"] = nickname;
    }
    return result;
}

Json QuarkProvider::poll_auth(const std::string& code) {
    std::string cookie = header_value(code);
    // Without pasted text the cookie already held is checked again.
    if (cookie.empty()) {
        cookie = _cookie;
    }
    if (cookie.empty()) {
        return failed("请输入 Cookie");
    }
    // Must be set before _check_member(), whose request sends _cookie.
    _cookie = cookie;
    std::string error;
    switch (_check_member(error)) {
        case Member::valid:
            return _authorised(true);
        case Member::rejected:
            return failed("Cookie 无效或已过期");
        case Member::failed:
            break;
    }
    return failed("验证失败: " + error);
}

// There is no separate renewal call: the stored cookie is put back to work and checked, and a
// cookie renewed by that answer is returned. The nickname is not asked for, which saves a request.
Json QuarkProvider::refresh_token() {
    const std::string cookie = header_value(setting("quark_cookie"));
    if (cookie.empty()) {
        _refused = true;
        return failed("Cookie 已丢失，请重新授权");
    }
    _cookie = cookie;
    std::string error;
    switch (_check_member(error)) {
        case Member::valid:
            return _authorised(false);
        case Member::rejected:
            return failed("Cookie 已过期，请重新登录");
        case Member::failed:
            break;
    }
    return failed("验证 Cookie 失败");
}

std::string QuarkProvider::_format_time(const Json& value) {
    if (value.is_number()) {
        const double number = value.get<double>();
        if (number > 0) {
            // Numbers above 1e12 are taken as milliseconds, smaller ones as seconds: 1700000000 is
            // multiplied by 1000, 1700000000000 is used as it is, and both give the same minute in
            // local time.
            const qint64 ms = number > 1e12 ? qint64(number) : qint64(number * 1000);
            return QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy-MM-dd HH:mm").toStdString();
        }
        if (number == 0) {
            return {};
        }
    }
    if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) {
        return {};
    }
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    // Sixteen characters is the length of "yyyy-MM-dd HH:mm", so text in that form loses its
    // seconds. Negative numbers and other kinds of JSON are written out and cut the same way.
    return QString::fromStdString(text).left(16).toStdString();
}

}  // namespace orvane
