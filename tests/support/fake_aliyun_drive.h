#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fake_drive_server.h"

// Needs PkgConfig::HTTPLIB, OpenSSL and Qt6::Core, fake_aliyun_drive.cpp and fake_aliyun_transfer.cpp.
namespace orvane::test {

// The Aliyun Drive open API on 127.0.0.1, over an in-memory drive. It checks what the real
// service checks (the application's credentials, single-use refresh tokens, the access token,
// the user agent, the members of each call, the signed part upload that must carry no
// Content-Type) and answers in the real service's shapes. Protocol faults it meets are answered
// as the service would and also kept in faults(), so a failing test says what was wrong.
class FakeAliyunDrive : public FakeDriveServer {
public:
    static constexpr const char* CLIENT_ID = "orvane-test-app";
    static constexpr const char* CLIENT_SECRET = "orvane-test-secret";
    static constexpr const char* DRIVE_ID = "drive-9";
    static constexpr const char* NICKNAME = "Pioneer";

    enum class Download { whole, cut_short, refused };

    FakeAliyunDrive();
    ~FakeAliyunDrive();

    DriveEndpoints endpoints() const;
    // Settings of a user authorised on this drive: tokens, drive id and application.
    Json settings() const;

    // A refresh token the token endpoint accepts once.
    std::string issue_refresh_token();
    std::string access_token() const;

    // ---- knobs ----
    void expire_access_token();
    void expire_refresh_tokens();
    // The next token answer lacks these members.
    void omit_from_token_answer(std::vector<std::string> members);
    // The next token call gets this raw answer.
    void answer_token_with(int status, std::string body);
    // The next `times` calls of `path` get 429 with x-retry-after.
    void rate_limit(const std::string& path, int times, int wait_ms);
    // The next file create finds the content in the drive already.
    void answer_rapid_upload_once();
    void set_download(Download mode);
    // From now on content moves halfway and then holds, as a line that went silent: a download
    // sends half the file, an upload's part is taken in but never answered. Held transfers end when
    // the client goes away or the drive stops.
    void stall_transfers();
    // Refusals repeat the credential they refused, as careless services do.
    void echo_credentials_in_errors();

    // ---- what it saw (and calls(), faults(), bodies()) ----
    int content_puts() const;
    // Transfers that reached the point where stall_transfers() holds them.
    int stalled() const { return stalled_; }

private:
    struct Pending {
        std::string file_id;
        std::string parent;
        std::string name;
        long long size = 0;
        std::map<int, std::string> parts;
        int part_count = 1;
    };

    void route();
    // Common checks of an API call; false when it was answered with an error already.
    bool admit(const Request& req, Response& res, Json& body, bool needs_token);
    void fault(Response& res, int status, const std::string& code, const std::string& message);
    Json item(const DriveNode& node) const;

    void on_token(const Request& req, Response& res);
    void on_drive_info(const Request& req, Response& res);
    void on_search(const Request& req, Response& res);
    void on_create(const Request& req, Response& res);
    void on_part(const Request& req, Response& res);
    void on_complete(const Request& req, Response& res);
    void on_list(const Request& req, Response& res);
    void on_download_url(const Request& req, Response& res);
    void on_content(const Request& req, Response& res);
    void on_trash(const Request& req, Response& res);

    HttpsTestServer web_;
    std::set<std::string> refresh_tokens_;
    std::string access_token_ = "access-0";
    int issued_ = 0;
    std::vector<std::string> omitted_;
    int forced_status_ = 0;
    std::string forced_body_;
    std::map<std::string, std::pair<int, int>> rate_limits_;
    bool rapid_once_ = false;
    Download download_ = Download::whole;
    std::map<std::string, Pending> pending_;  // by upload id
    int content_puts_ = 0;
    std::atomic<bool> stalling_{false};  // read outside the lock, where transfers are held
    std::atomic<int> stalled_{0};
    bool echo_ = false;
};

}  // namespace orvane::test
