#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::web {

// What the console reads from the settings file. The window writes that file whenever it saves;
// the console only ever reads it, never through the settings store (whose load may write).
struct ConsoleSettings {
    bool readable = false;  // false: the file could not be read or parsed
    std::string password;   // `web_password`; empty: no login (for this machine only)
    bool upload_enabled = true;
    std::string https_cert;  // `web_https_cert`, `web_https_key`: PEM files; both set: HTTPS
    std::string https_key;
    // Texts that must never reach a page: tokens, cloud credentials, the password.
    std::vector<std::string> secrets;
};

// Reads the file again only when its size or modification time changed, or when `fresh` asks.
class SettingsFile {
public:
    explicit SettingsFile(std::string path) : path_(std::move(path)) {}
    ConsoleSettings read(bool fresh = false);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::mutex mutex_;
    std::filesystem::file_time_type seen_time_{};
    std::uintmax_t seen_size_ = 0;
    bool seen_ = false;
    ConsoleSettings cached_;
};

// `line` with every secret of at least six characters replaced by "******".
std::string redacted(std::string line, const std::vector<std::string>& secrets);

}  // namespace orvane::web
