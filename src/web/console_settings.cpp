/*
 * Turns the settings file's JSON into a ConsoleSettings and masks secrets in text lines.
 * SettingsFile::read returns a copy of its cached result while the file's time and size match the
 * last good parse; otherwise it loads the text and hands it to parse. That step also gathers the
 * secrets that callers can pass to redacted. The mutex is held for the whole read, so concurrent
 * callers wait for one load.
 */
#include "web/console_settings.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "config/config_manager.h"
#include "core/file_tree.h"

namespace orvane::web {
namespace {

// The minimum also keeps out empty values, which redacted would find again at every position
// without end.
constexpr size_t kShortestSecret = 6;
constexpr std::uintmax_t kLargestFile = 16 * 1024 * 1024;

std::string text_of(const Json& settings, const char* key) {
    const auto found = settings.find(key);
    if (found == settings.end()) {
        return {};
    }
    if (found->is_string()) {
        return found->get<std::string>();
    }
    // A password typed into the file by hand as a number still is that password.
    return found->is_number_integer() ? std::to_string(found->get<long long>()) : std::string();
}

void add_secret(std::vector<std::string>& secrets, std::string value) {
    if (value.size() >= kShortestSecret) {
        secrets.push_back(std::move(value));
    }
}

ConsoleSettings parse(const std::string& text) {
    ConsoleSettings read;
    // With exceptions off, malformed text gives a discarded value; it fails is_object() just as a
    // top-level array does, so both end as not readable.
    const Json settings = Json::parse(text, nullptr, false);
    if (!settings.is_object()) {
        return read;
    }
    read.readable = true;
    read.password = text_of(settings, "web_password");
    read.upload_enabled = is_truthy(settings.value("blueprint_upload_enabled", Json(true)));
    read.https_cert = text_of(settings, "web_https_cert");
    read.https_key = text_of(settings, "web_https_key");
    for (const char* key : {"web_password", "api_token", "cloud_access_token", "cloud_refresh_token",
                            "quark_cookie", "aliyun_client_secret"}) {
        add_secret(read.secrets, text_of(settings, key));
    }
    const Json servers = settings.value("monitored_servers", Json::array());
    if (servers.is_array()) {
        for (const Json& server : servers) {
            if (server.is_object()) {
                add_secret(read.secrets, text_of(server, "token"));
            }
        }
    }
    return read;
}

}  // namespace

ConsoleSettings SettingsFile::read(bool fresh) {
    const std::lock_guard lock(mutex_);
    const std::filesystem::path file = fs_path(path_);
    std::error_code error;
    // Time and size are taken before the content: a write in between leaves the older stamp, so
    // the next call sees a difference and loads again.
    const auto time = std::filesystem::last_write_time(file, error);
    const std::uintmax_t size = error ? 0 : std::filesystem::file_size(file, error);
    if (error || size > kLargestFile) {
        seen_ = false;
        return ConsoleSettings{};
    }
    if (!fresh && seen_ && time == seen_time_ && size == seen_size_) {
        return cached_;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that fails to open leaves an empty text, which parse rejects; bad() covers an error
    // in mid-read.
    cached_ = in.bad() ? ConsoleSettings{} : parse(text);
    // An unreadable result is never served from the cache, so the next call tries the file again
    // even if its stamp is unchanged.
    seen_ = cached_.readable;
    seen_time_ = time;
    seen_size_ = size;
    return cached_;
}

std::string redacted(std::string line, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        for (size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at)) {
            line.replace(at, secret.size(), "******");
            // Continues behind the six asterisks, so the mask itself is not searched.
            at += 6;
        }
    }
    return line;
}

}  // namespace orvane::web
