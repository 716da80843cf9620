#pragma once

#include <string>
#include <vector>

#include "core/providers/base_provider.h"
#include "core/providers/provider_http.h"

namespace orvane {

// Quark drive through the API of its web page. The credential is the cookie of a logged-in
// browser visit; there is no token exchange, so the provider reports the fixed access token
// "cookie_auth" for the window's token checks.
class QuarkProvider : public BaseProvider {
public:
    static constexpr const char* API_BASE = "https://drive-pc.quark.cn/1/clouddrive";
    static constexpr const char* WEB_PAGE = "https://pan.quark.cn";
    static constexpr const char* USER_AGENT =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36";
    static constexpr const char* ROOT = "0";
    static constexpr const char* ACCESS_TOKEN = "cookie_auth";
    static constexpr int PAGE_SIZE = 100;
    static constexpr size_t LIST_LIMIT = 200;     // entries a listing shows
    static constexpr size_t LOOKUP_LIMIT = 5000;  // entries a folder walk or file lookup reads

    explicit QuarkProvider(Json settings, DriveEndpoints endpoints = {});

    Json get_auth_url() override;
    Json poll_auth(const std::string& code = {}) override;
    Json refresh_token() override;
    bool is_authenticated() const override;
    Json list_files(const std::string& remote_dir) override;
    Json upload_file(const std::string& local_path, const std::string& remote_dir,
                     const std::string& remote_name = {}, const ProgressCallback& progress = {}) override;
    Json download_file(const std::string& remote_path, const std::string& local_path,
                       const ProgressCallback& progress = {}) override;
    Json delete_file(const std::string& remote_path) override;
    Json ensure_dir(const std::string& remote_dir) override;
    HeaderList _headers() const override;
    // The cookie with what the drive renewed through Set-Cookie, when it differs from the stored one.
    Json renewed_credentials() const override;
    // A call was answered "log in first": the cookie's log-in has ended.
    bool credentials_refused() const override;

    // A drive time as "YYYY-MM-DD HH:MM" local time: numbers are seconds or, above 10^12,
    // milliseconds since the epoch; texts are cut to 16 characters; empty and 0 give "".
    static std::string _format_time(const Json& value);
    // `cookie` with the values a Set-Cookie header renews merged in.
    static std::string _merged_cookie(const std::string& cookie, const std::string& set_cookie);
    // The id of the file (not a folder) at `remote_path`; empty when there is none. `failure`
    // receives the folder walk's message when the walk failed.
    std::string _resolve_fid(const std::string& remote_path, std::string* failure = nullptr);

private:
    struct Entry {
        std::string fid;
        std::string name;
        bool dir = false;
        long long size = 0;
        Json updated_at{};
    };
    struct Listing {
        bool ok = false;
        bool transferred = false;
        std::string message{};
        std::vector<Entry> entries{};
    };
    enum class Member { valid, rejected, failed };
    struct Upload;

    JsonReply _api(const char* method, const std::string& path, const std::string& query = {},
                   const Json& body = nullptr);
    JsonReply _fetch(HttpRequest request);
    static bool _ok(const JsonReply& reply);
    Listing _list(const std::string& fid, size_t limit);
    Member _check_member(std::string& error);
    std::string _nickname();
    Json _authorised(bool with_nickname);

    Json _send(const Upload& upload, const std::string& local_path, const ProgressCallback& progress);
    Json _put_part(const Upload& upload, long long number, std::string piece, std::string& etag,
                   const std::function<void(long long sent)>& sent);
    Json _merge(const Upload& upload, const std::string& parts_xml);
    std::string _sign(const Upload& upload, const std::string& auth_meta, std::string& problem);

    DriveEndpoints endpoints_;
    std::string _cookie;
    bool _refused = false;
};

}  // namespace orvane
