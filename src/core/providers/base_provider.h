#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "config/config_manager.h"

namespace orvane {

// (bytes done, total bytes). Errors it raises are ignored.
using ProgressCallback = std::function<void(long long done, long long total)>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Settings key: when the stored access token runs out, in seconds since the epoch (absent or 0:
// unknown). The caller stores it after an authorisation that told `expires_in`; a provider that
// renews the token hands the new time back with the renewed credentials.
inline constexpr const char* TOKEN_EXPIRES_AT = "cloud_token_expires_at";

// Where a provider finds its drive. Empty members keep the provider's own addresses; tests point
// them at loopback doubles and trust those through `ca_file`.
struct DriveEndpoints {
    std::string api_base{};  // the file API
    std::string web_base{};  // the drive's web site (log-in page, Referer, account pages)
    std::string ca_file{};   // trust exactly this PEM file instead of the system store
};

// One cloud drive's authorisation and file calls. Every operation returns a result record (a JSON
// object of fixed keys: `success` and on failure `message`, plus the operation's own) and never
// throws. Providers read the settings mapping they were given and never write settings: the
// caller stores what an authorisation returns, and what renewed_credentials() reports.
class BaseProvider {
public:
    static constexpr std::chrono::seconds TIMEOUT{15};
    // For moving file content: the longest a transfer may go without receiving or sending a byte.
    static constexpr std::chrono::seconds TRANSFER_TIMEOUT{120};

    explicit BaseProvider(Json settings);
    virtual ~BaseProvider();
    BaseProvider(const BaseProvider&) = delete;
    BaseProvider& operator=(const BaseProvider&) = delete;

    // {url, code, interval?} | {url, manual: true, hint} | {error}
    virtual Json get_auth_url() = 0;
    // `code`: the pasted credential; empty when polling a device-code flow.
    virtual Json poll_auth(const std::string& code = {}) = 0;
    virtual Json refresh_token() = 0;
    virtual bool is_authenticated() const;
    // {success, files: [{name, size, time, path, <drive id of the file>}]}
    virtual Json list_files(const std::string& remote_dir) = 0;
    // An empty `remote_name` keeps the local file's name.
    virtual Json upload_file(const std::string& local_path, const std::string& remote_dir,
                             const std::string& remote_name = {}, const ProgressCallback& progress = {}) = 0;
    virtual Json download_file(const std::string& remote_path, const std::string& local_path,
                               const ProgressCallback& progress = {}) = 0;
    virtual Json delete_file(const std::string& remote_path) = 0;
    // {success, folder_id}; this default knows no folders.
    virtual Json ensure_dir(const std::string& remote_dir);
    virtual HeaderList _headers() const;
    // Credentials the drive renewed while this provider worked (settings keys and their new
    // values), for the caller to store: the old ones may no longer work. Empty when none were.
    virtual Json renewed_credentials() const;
    // Whether the drive refused the stored credentials (and no renewal could mend it) during this
    // provider's calls: the user has to authorise again.
    virtual bool credentials_refused() const;

    // Transfers, waits and retries end soon after a stop is requested on this token, failing the
    // operation they belong to. Set before the call.
    void set_stop_token(std::stop_token stop) { stop_ = std::move(stop); }
    const std::stop_token& stop_token() const { return stop_; }
    // Waits, unless a stop is requested first; false then.
    bool pause(std::chrono::milliseconds duration) const;

    // A text setting; empty when missing or not a text.
    std::string setting(const char* key) const;

    Json config;

private:
    std::stop_token stop_;
};

// Result records.
Json succeeded();
Json failed(const std::string& message);

// Calls `progress` when given, swallowing whatever it throws.
void report_progress(const ProgressCallback& progress, long long done, long long total);

}  // namespace orvane
