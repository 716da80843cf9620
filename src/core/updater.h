#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_manager.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/update_scripts.h"
#include "core/worker_threads.h"
#include "net/http_client.h"

namespace orvane {

// The three addresses of one mirror of a channel.
struct ChannelUrls {
    std::string version_url{};
    std::string changelog_url{};
    std::string package_url{};

    // `key` is "version_url", "changelog_url" or "package_url"; anything else is empty.
    const std::string& get(std::string_view key) const;
};

// One channel: its catalogue name, its addresses on the primary base address and on the fallback.
struct UpdateChannel {
    std::string name{};
    ChannelUrls urls{};
    ChannelUrls fallback{};
};

// The paths of a channel below either base address.
struct ChannelPaths {
    const char* key{};
    const char* name{};
    const char* version_path{};
    const char* changelog_path{};
    const char* package_path{};
};
inline constexpr std::array<ChannelPaths, 2> UPDATE_CHANNELS = {{
    {"stable", "稳定版", "/version.json", "/changelog.json", "/Orvane.zip"},
    {"test", "测试版", "/test/version.json", "/test/changelog.json", "/test/Orvane.zip"},
}};

inline constexpr const char* TEMP_DOWNLOAD_DIR = "update_temp";
inline constexpr const char* UPDATE_ZIP_NAME = "update_package.zip";
inline constexpr const char* LOCAL_HISTORY_FILE = "update_history.txt";

// The addresses and key this build was made with (CMake cache variables ORVANE_UPDATE_*).
std::string built_in_update_base_url();
std::string built_in_update_fallback_url();
std::string built_in_update_public_key();

// Files in the program folder that belong to the user or to a running update, never to a package:
// a package that carries one of them at its top is refused, so neither the copy in place nor the
// restart script can overwrite them.
bool is_user_owned_name(std::string_view top_level_name);

// Version text to changelog text, in the order first seen; setting a known version replaces its
// text in place.
class VersionTexts {
public:
    void set(const std::string& version, std::string text);
    const std::string* find(std::string_view version) const;
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    bool operator==(const VersionTexts&) const = default;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// A failed step of an update, with the name of its kind for the log ("ConnectionError", ...).
class UpdateError : public std::runtime_error {
public:
    UpdateError(std::string kind, const std::string& message)
        : std::runtime_error(message), kind_(std::move(kind)) {}
    const std::string& kind() const { return kind_; }

private:
    std::string kind_;
};

// One GET of the update traffic.
struct UpdateGet {
    std::string url{};
    std::chrono::seconds timeout{15};  // for connecting, and for each silence while reading
    // The whole attempt, for documents, so that a server trickling bytes cannot hold the check
    // forever; zero for packages, whose size makes any bound on the whole wrong.
    std::chrono::seconds deadline{0};
    int retries = 3;
    std::string ca_file{};  // empty: the system's trusted certificates
    std::stop_token stop{};
};

// GET with retries: each attempt a fresh transfer that ignores every proxy. An attempt that gets any
// answer ends it, whatever the status; one that fails waits 1.0 + 0.6 × n s (through `clock`) before
// the next. Throws UpdateError with the last transport error when every attempt failed. With a
// sink the body is streamed to it; a transfer that fails after the answer began is returned with
// its error set, not tried again.
HttpResponse _http_get(const UpdateGet& get, Clock& clock, const HttpClient::BodySink& sink = {},
                       const HttpClient::HeadersSeen& headers_seen = {});

// Callbacks of a check; each optional. Called from the check worker (the first two from the caller).
struct CheckCallbacks {
    std::function<void(const std::string& state)> set_btn_state{};  // "disabled" or "normal"
    std::function<void(bool has_update, const std::optional<std::string>& remote)> on_result{};
    std::function<void(const std::string& text)> set_remote_label{};
    std::function<void(const std::string& version, const std::string& address)> show_manual_dialog{};
    std::function<void(const std::string& version)> show_update_dialog{};
    std::function<void(const std::string& version)> show_update_dialog_latest{};
    std::function<void(const std::string& message)> warn{};  // a catalogue key
};

// Callbacks of an update; each optional, all called from the update worker.
struct UpdateCallbacks {
    std::function<void(const std::string& state)> set_btn_state{};
    std::function<void()> stop_server{};
    std::function<void(int percent)> progress{};
    std::function<void(const std::string& text)> progress_text{};  // already looked up
    std::function<void(const std::string& message)> error{};  // "下载失败", "解压失败" or a raw text
    std::function<void(const std::string& version, int copied, int skipped)> in_place_done{};
};

// A program started apart from this one, so that it outlives it.
struct DetachedCommand {
    std::string program{};
    std::vector<std::string> args{};
    std::string working_dir{};
};
// Starts it in a session of its own with no console window; false when it could not be started.
bool start_detached(const DetachedCommand& command, std::string& error);

struct UpdaterOptions {
    Clock* clock = nullptr;  // null: the system clock
    // Where "update_temp" and "update_history.txt" live (the data directory); empty: the
    // executable's folder.
    std::string work_dir{};
    // The running executable; empty: this process's own.
    std::string program_path{};
    // Packaged build: zip updates are applied by the restart script after the program ends.
    // Development run: they are copied in place into `in_place_root` and the program runs on.
    bool packaged = true;
    std::string in_place_root{};  // empty: the executable's folder
    // Used when the settings leave `update_base_url` / `update_fallback_url` empty.
    std::string base_url = built_in_update_base_url();
    std::string fallback_url = built_in_update_fallback_url();
    // minisign public key (its base64 line, or the whole .pub file); empty refuses every package.
    std::string public_key = built_in_update_public_key();
    std::string ca_file{};  // for HTTPS update servers; empty: the system's trusted certificates
    RestartPauses restart_pauses{};
    // How scripts and installers are started, and how the process ends; empty: for real.
    std::function<bool(const DetachedCommand& command, std::string& error)> start_detached{};
    std::function<void(int exit_code)> end_process{};
};

// The self-update service: finds out whether a newer version exists on the update server, fetches
// changelogs, keeps the update history, and downloads, verifies and brings a new version into place.
// Reports through the bus ("log") and the callbacks it is given; never throws to its caller.
class Updater {
public:
    Updater(EventBus& bus, const ConfigManager& config, std::string local_version,
            UpdaterOptions options = {});
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    void _log(const std::string& message) const;

    UpdateChannel get_channel_urls() const;
    std::vector<ChannelUrls> get_channel_mirrors() const;
    std::string current_channel_key() const;
    Json _fetch_json_with_fallback(std::string_view key) const;

    std::pair<bool, std::optional<std::string>> check_remote_version();
    std::string fetch_changelog(const std::string& version) const;
    VersionTexts fetch_all_changelogs() const;
    VersionTexts load_local_update_history() const;
    void save_update_log(const std::string& version, const std::string& changelog) const;
    void run_check(bool silent, CheckCallbacks callbacks);

    void start_update(const std::string& version, UpdateCallbacks callbacks);
    std::vector<std::string> _package_url_candidates() const;
    // The path of the downloaded file, or none after a failure (logged, download folder removed).
    std::optional<std::string> _download_zip(const std::vector<std::string>& candidates,
                                             const std::function<void(int)>& progress = {});
    std::optional<std::string> _download_installer(const std::vector<std::string>& candidates,
                                                   const std::function<void(int)>& progress = {});
    // The target path; throws the last error. `won` receives the address that delivered it.
    std::string _download_to(const std::vector<std::string>& candidates, const std::string& target,
                             const std::function<void(int)>& progress, std::string* won = nullptr);
    void _download_single(const std::string& url, const std::string& target,
                          const std::function<void(int)>& progress);
    // Empty when the package may be used; otherwise why not (looked up, for the log).
    std::string _verify_package(const std::string& path, const std::string& url, const std::string& version,
                                bool is_zip);
    std::optional<std::string> _extract(const std::string& zip_path);
    void _apply_update_in_place(const std::string& folder, const std::string& version,
                                const UpdateCallbacks& callbacks);
    // Writes and starts the restart script, then ends the process. Throws when it cannot.
    void _restart_app(const std::optional<std::string>& source_folder = std::nullopt);
    void _launch_installer(const std::string& installer_path);
    void _cleanup_temp() const;

    // What the last checks found; read by the window after the callbacks that announce it.
    std::string local_version() const;
    void set_local_version(const std::string& version);
    std::string latest_changelog() const;
    VersionTexts all_remote_changelogs() const;
    VersionTexts local_update_history() const;
    std::string remote_pkg_url() const;
    std::string manual_update_url() const;
    bool manual_update_required() const;

    std::string temp_download_dir() const;  // absolute
    std::string history_file() const;       // absolute

private:
    void _check_worker(bool silent, const CheckCallbacks& callbacks);
    void _update_worker(const std::string& version, const UpdateCallbacks& callbacks);
    void _update_from_installer(const std::string& version, const std::vector<std::string>& candidates,
                                const UpdateCallbacks& callbacks);
    void _update_from_zip(const std::string& version, const std::vector<std::string>& candidates,
                          const UpdateCallbacks& callbacks);
    // Downloads the package and checks its signature; none after telling `callbacks.error`.
    std::optional<std::string> _download_verified(const std::string& version,
                                                  const std::vector<std::string>& candidates, bool is_zip,
                                                  const UpdateCallbacks& callbacks);
    std::optional<std::string> _download_into(const std::vector<std::string>& candidates,
                                              const std::string& target,
                                              const std::function<void(int)>& progress);
    std::string downloaded_from() const;
    std::string _fetch_signature(const std::string& url) const;
    bool _wait(std::chrono::milliseconds duration) const;
    bool _start_detached(const DetachedCommand& command, std::string& error) const;
    void _start_windows_script(const std::string& script, const std::string& launcher,
                               const std::string& exe_dir) const;
    void _end_process(int code) const;
    std::string _program_path() const;

    EventBus& bus_;
    const ConfigManager& config_;
    UpdaterOptions options_;
    Clock& clock_;

    mutable std::mutex mutex_;  // guards the fields below, written by workers and read by the window
    std::string local_version_;
    std::string latest_changelog_;
    VersionTexts all_remote_changelogs_;
    VersionTexts local_update_history_;
    std::string remote_pkg_url_;
    std::string manual_update_url_;
    bool manual_update_required_ = false;
    std::string downloaded_from_;  // the address the last package came from

    std::stop_source stop_;  // ends waits and transfers when the updater goes away
    WorkerThreads workers_;  // last: joined before the fields above go away
};

}  // namespace orvane
