#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "support/fake_drive_server.h"
#include "support/temp_dir.h"

// Needs PkgConfig::HTTPLIB, OpenSSL and Qt6::Core, fake_quark_drive.cpp and fake_quark_upload.cpp.
namespace orvane::test {

// Quark drive's web API, account page, object store and content host on loopback, over an
// in-memory drive. The object store answers at "<bucket>.localhost", as the real one answers at a
// bucket's own host name. It checks what the real services check: the query of every call, the
// cookie, browser agent and Referer, the members of each call, the drive's signature on every
// store request, the parts' ETags and the merge's Content-MD5, and the content hashes; it
// answers in the real shapes (HTML-escaped names, millisecond times, paged listings) and can
// renew the `__puus` cookie through Set-Cookie, after which the old one no longer works.
// Protocol faults are answered as the services would and kept in faults().
class FakeQuarkDrive : public FakeDriveServer {
public:
    static constexpr const char* BUCKET = "ul-zb";
    static constexpr const char* NICKNAME = "拓荒者";
    enum class Download { whole, cut_short };

    FakeQuarkDrive();
    ~FakeQuarkDrive();

    DriveEndpoints endpoints() const;
    // The browser cookie of the current log-in.
    std::string cookie() const;
    std::string puus() const;
    Json settings() const;

    // ---- knobs ----
    // The next answer carries a new `__puus`; the old one is refused from then on.
    void renew_cookie_on_next_answer();
    void end_login();  // every cookie is refused
    void set_part_size(long long bytes);
    void refuse_next_pre_upload();
    void answer_member_with(Json answer);
    void set_download(Download mode);
    // From now on content moves halfway and then holds, as a line that went silent: a download
    // sends half the file, a part put into the store is taken in but never answered. Held
    // transfers end when the client goes away or the drive stops.
    void stall_transfers();

    // ---- what it saw (and calls(), faults(), bodies()) ----
    int store_puts() const;
    // Transfers that reached the point where stall_transfers() holds them.
    int stalled() const { return stalled_; }
    std::vector<std::string> cookies_seen(const std::string& path) const;

private:
    struct Task {
        std::string task_id{};
        std::string parent{};
        std::string name{};
        long long size = 0;
        std::string md5{};
        std::string sha1{};
        std::string auth_info{};
        std::map<int, std::pair<std::string, std::string>> parts{};  // number -> (content, ETag)
        std::string content{};
        bool merged = false;
    };

    void route();
    bool cookie_valid(const Request& req) const;
    // Common checks of an API call; false when it was answered already.
    bool admit(const Request& req, Response& res, Json& body, bool has_body);
    void answer(Response& res, Json data, Json metadata = Json::object());
    void refuse(Response& res, int status, long long code, const std::string& message);
    void protocol_fault(Response& res, const std::string& what);
    // The object store answers its errors in XML.
    static void xml_error(Response& res, int status, const std::string& code);
    bool store_signature_valid(const Request& req, const std::string& resource) const;

    void on_member(const Request& req, Response& res);
    void on_account(const Request& req, Response& res);
    void on_sort(const Request& req, Response& res);
    void on_make_folder(const Request& req, Response& res);
    void on_pre(const Request& req, Response& res);
    void on_hash(const Request& req, Response& res);
    void on_auth(const Request& req, Response& res);
    void on_store_put(const Request& req, Response& res);
    void on_store_merge(const Request& req, Response& res);
    void on_finish(const Request& req, Response& res);
    void on_download(const Request& req, Response& res);
    void on_content(const Request& req, Response& res);
    void on_delete(const Request& req, Response& res);
    void on_task(const Request& req, Response& res);

    HttpsTestServer web_;
    std::string puus_ = "puus-1";
    int renewals_ = 1;
    bool renew_next_ = false;
    bool logged_in_ = true;
    long long part_size_ = 4LL * 1024 * 1024;
    bool refuse_pre_ = false;
    Json member_answer_{};
    Download download_ = Download::whole;
    std::map<std::string, Task> tasks_;
    std::map<std::string, std::string> delete_tasks_;  // task id -> fid
    std::map<std::string, std::vector<std::string>> cookies_;
    int store_puts_ = 0;
    std::atomic<bool> stalling_{false};  // read outside the lock, where transfers are held
    std::atomic<int> stalled_{0};
};

}  // namespace orvane::test
