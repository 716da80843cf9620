#pragma once

#include <string>

#include "core/providers/base_provider.h"
#include "core/providers/provider_http.h"

namespace orvane {

// Aliyun Drive through its open platform's file API. The user pastes a refresh token; the
// provider trades it, with the application's client id and secret from the settings, for an
// access token and the drive id.
class AliyunProvider : public BaseProvider {
public:
    static constexpr const char* API_BASE = "https://openapi.alipan.com";
    static constexpr const char* WEB_SITE = "https://www.alipan.com";
    static constexpr const char* USER_AGENT = "Orvane";  // the open API refuses calls without one
    static constexpr int DEFAULT_EXPIRES_IN = 7200;
    // A token that runs out within this many seconds is renewed before the next call.
    static constexpr int RENEW_AHEAD_SECONDS = 300;
    static constexpr const char* NO_CLIENT =
        "请先在设置文件中填写阿里云盘开放平台应用的 aliyun_client_id 和 aliyun_client_secret";

    explicit AliyunProvider(Json settings, DriveEndpoints endpoints = {});

    Json get_auth_url() override;
    Json poll_auth(const std::string& code = {}) override;
    Json refresh_token() override;
    Json list_files(const std::string& remote_dir) override;
    Json upload_file(const std::string& local_path, const std::string& remote_dir,
                     const std::string& remote_name = {}, const ProgressCallback& progress = {}) override;
    Json download_file(const std::string& remote_path, const std::string& local_path,
                       const ProgressCallback& progress = {}) override;
    Json delete_file(const std::string& remote_path) override;
    Json ensure_dir(const std::string& remote_dir) override;
    // The access token, the single-use refresh token and the new TOKEN_EXPIRES_AT of a renewal
    // made during a file operation.
    Json renewed_credentials() const override;
    bool credentials_refused() const override;

    // The default drive of the account; empty on any failure.
    std::string _get_drive_id(const std::string& access_token);
    // The id of the file (not a folder) at `remote_path`; empty when there is none. `failure`
    // receives the folder walk's message when the walk failed.
    std::string _resolve_file_id(const std::string& remote_path, std::string* failure = nullptr);

private:
    // POST of a JSON body to the open API, waiting out the drive's rate limit a few times.
    JsonReply _post(const std::string& path, const Json& body, const std::string& access_token);
    Json _exchange(const std::string& refresh_token);
    // Trades the stored refresh token for new ones, at most once per provider; true when the new
    // access token is in `config`.
    bool _renew_access();
    // The answer says the access token ran out or is not taken.
    static bool _access_refused(const JsonReply& reply);
    // The stored TOKEN_EXPIRES_AT is near or past.
    bool _access_runs_out() const;
    // The search condition text for one folder's children of that name.
    static std::string _children_named(const std::string& parent_id, const std::string& name,
                                       const char* type);

    DriveEndpoints endpoints_;
    std::string _drive_id;
    bool _renewal_tried = false;
    bool _refused = false;
    bool _last_exchange_refused = false;  // the token answer refused the refresh token
    std::string _expired_access_token;    // replaced by a renewal; callers may still hold it
    Json _renewed = Json::object();
};

}  // namespace orvane
