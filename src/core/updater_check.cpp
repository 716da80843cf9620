// The update service as far as it finds out whether a newer version exists.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <cctype>

#include "core/i18n.h"
#include "core/updater.h"
#include "core/utils.h"
#include "platform/executable_path.h"
#include "platform/safe_file.h"

namespace orvane {
namespace {

// Big enough for any version record or changelog; an endless answer is not one of them.
constexpr size_t LARGEST_DOCUMENT = 8 * 1024 * 1024;

// All trailing slashes go, so "a//" becomes "a" and the join in urls_on never doubles a separator.
std::string trimmed_slashes(std::string base) {
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

// An empty base gives three empty addresses. That is how a mirror that isn't configured is
// expressed, and the code that walks the mirrors skips empty addresses.
ChannelUrls urls_on(const std::string& base, const ChannelPaths& paths) {
    if (base.empty()) {
        return {};
    }
    const std::string root = trimmed_slashes(base);
    // Nothing is put between the two parts, and the root has lost its own slash, so the separator
    // has to come from the channel's path constant.
    return {root + paths.version_path, root + paths.changelog_path, root + paths.package_path};
}

const ChannelPaths& channel_paths(const std::string& key) {
    for (const ChannelPaths& channel : UPDATE_CHANNELS) {
        if (key == channel.key) {
            return channel;
        }
    }
    // The fallback is chosen by position, so reordering UPDATE_CHANNELS would change which channel
    // an unknown key gets.
    return UPDATE_CHANNELS[1];  // anything unknown is the test channel, as the default is
}

// A stored value of another type, such as a number, counts as not set, so callers fall back to
// their default instead of meeting a type exception from get.
std::string setting_text(const ConfigManager& config, const std::string& key) {
    const Json value = config.get(key, "");
    return value.is_string() ? value.get<std::string>() : std::string();
}

// A member that should be a text: numbers are taken as written, anything else is absent.
std::string member_text(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return {};
    }
    if (found->is_string()) {
        return found->get<std::string>();
    }
    if (found->is_number()) {
        return found->dump();
    }
    return {};
}

// Compares what parse_version yields, because as plain text "1.10" would sort before "1.9". The
// comparison is strict: a version is not older than itself, so the installed release is not
// offered again.
bool older(const std::string& a, const std::string& b) {
    return parse_version(a) < parse_version(b);
}

// Searching for "imeout" finds both "Timeout" and "timeout". Any other text, an empty one
// included, is labelled ConnectionError.
std::string error_kind_of(const std::string& transport_error) {
    const bool timeout = transport_error.find("imeout") != std::string::npos ||
                         transport_error.find("timed out") != std::string::npos;
    return timeout ? "Timeout" : "ConnectionError";
}

// A key of the changelog document that names a version: "v..." or digits and dots with a digit.
bool is_version_key(const std::string& key) {
    // One leading "v" is enough, whatever follows it. Without it "1.2.0" passes, "default" fails
    // on its letters and "..." fails for want of a digit.
    if (!key.empty() && key.front() == 'v') {
        return true;
    }
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        // The cast matters because isdigit is undefined for negative values, which plain char can
        // hold for non-ASCII bytes.
        return c == '.' || std::isdigit(static_cast<unsigned char>(c));
    }) && std::any_of(key.begin(), key.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// Lets callers leave any callback unset. What a callback throws passes through to the code that
// called it, so the workers need their own catch blocks.
template <typename Callback, typename... Args>
void call(const Callback& callback, const Args&... args) {
    if (callback) {
        callback(args...);
    }
}

}  // namespace

const std::string& ChannelUrls::get(std::string_view key) const {
    // The function returns a reference, so an unknown key needs a string that outlives the call.
    // Callers treat the empty text as "no such address".
    static const std::string none;
    if (key == "version_url") {
        return version_url;
    }
    if (key == "changelog_url") {
        return changelog_url;
    }
    if (key == "package_url") {
        return package_url;
    }
    return none;
}

std::string built_in_update_base_url() {
    return ORVANE_UPDATE_BASE_URL;
}
std::string built_in_update_fallback_url() {
    return ORVANE_UPDATE_FALLBACK_URL;
}
std::string built_in_update_public_key() {
    return ORVANE_UPDATE_PUBLIC_KEY;
}

// Keeps versions unique: a known version gets the new text but stays at its old position, while a
// new one goes to the end. The order is therefore that of first insertion.
void VersionTexts::set(const std::string& version, std::string text) {
    for (auto& entry : entries_) {
        if (entry.first == version) {
            entry.second = std::move(text);
            return;
        }
    }
    entries_.emplace_back(version, std::move(text));
}

// The match is exact, so "v1.2" does not find "1.2". The pointer leads into entries_ and must not
// be kept across a later set(), which may overwrite that text.
const std::string* VersionTexts::find(std::string_view version) const {
    for (const auto& entry : entries_) {
        if (entry.first == version) {
            return &entry.second;
        }
    }
    return nullptr;
}

// Makes up to retries + 1 attempts, but repeats only while no answer has come at all. An HTTP
// error or a transfer broken off after its head is returned, not thrown, so callers must check
// both transferred() and status. UpdateError means that no attempt was answered.
HttpResponse _http_get(const UpdateGet& get, Clock& clock, const HttpClient::BodySink& sink,
                       const HttpClient::HeadersSeen& headers_seen) {
    HttpRequest request;
    request.url = get.url;
    request.connect_timeout = get.timeout;
    request.stall_timeout = get.timeout;
    request.timeout = get.deadline;
    request.follow_redirects = true;  // mirrors hand files out from elsewhere; nothing secret is sent
    // VPN and proxy tools on users' machines divert or break the update traffic.
    request.bypass_proxy = true;
    request.ca_file = get.ca_file;
    request.cancel = get.stop;
    std::string last_error;
    for (int attempt = 0; attempt <= get.retries; ++attempt) {
        bool answered = false;
        // Records that a response head has arrived. From then on the sink may have received data,
        // and a repeat would hand a sink such as collect, which never clears its buffer, the
        // beginning a second time.
        const auto seen = [&](const HttpResponse& head) {
            answered = true;
            if (headers_seen) {
                headers_seen(head);
            }
        };
        HttpResponse response = HttpClient().perform(request, sink, seen);
        if (response.transferred() || answered || response.status > 0) {
            return response;
        }
        last_error = response.error;
        if (get.stop.stop_requested()) {
            break;
        }
        // The pause grows by 600 ms each time: 1000 ms after the first attempt, 1600 ms after the
        // second. There is none after the last attempt, and a false from sleep_for ends the
        // retries.
        if (attempt < get.retries &&
            !clock.sleep_for(std::chrono::milliseconds(1000 + 600 * attempt), get.stop)) {
            break;
        }
    }
    // Only the last attempt's error survives. A requested stop also ends here, so callers see it
    // as an UpdateError like any failed connection.
    throw UpdateError(error_kind_of(last_error), last_error);
}

// The clock is taken from options_ because the parameter has already been moved from. This relies
// on options_ being declared before clock_ in the class, since members are initialised in order of
// declaration.
Updater::Updater(EventBus& bus, const ConfigManager& config, std::string local_version,
                 UpdaterOptions options)
    : bus_(bus),
      config_(config),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : system_clock()),
      local_version_(std::move(local_version)) {
    if (options_.work_dir.empty()) {
        // Not the working folder: a desktop launcher starts programs in the user's home.
        options_.work_dir = QFileInfo(QString::fromStdString(_program_path())).absolutePath().toStdString();
    }
}

// The stop request goes out first so that requests and pauses holding a token of stop_ can end
// early. The workers use this object through a captured this, so they must be dealt with before
// its members are destroyed.
Updater::~Updater() {
    stop_.request_stop();
    workers_.stop_all();
}

// Called both on the thread that starts a check and on the workers, so the bus must accept events
// from either.
void Updater::_log(const std::string& message) const {
    bus_.emit(EV::LOG, {{"message", message}});
}

// Going through the table means the result is one of its keys even when the setting is missing or
// misspelt. _verify_package compares this key with the channel named in a signature.
std::string Updater::current_channel_key() const {
    return channel_paths(setting_text(config_, "update_channel")).key;
}

// The settings are read anew on each call, so a changed channel or address applies to the next
// request. Main and fallback address are resolved separately: a user who sets only the fallback
// keeps the main address from the options.
UpdateChannel Updater::get_channel_urls() const {
    const ChannelPaths& paths = channel_paths(current_channel_key());
    std::string base = setting_text(config_, "update_base_url");
    std::string fallback = setting_text(config_, "update_fallback_url");
    if (base.empty()) {
        base = options_.base_url;
    }
    if (fallback.empty()) {
        fallback = options_.fallback_url;
    }
    return {paths.name, urls_on(base, paths), urls_on(fallback, paths)};
}

// The order is the order of trying: main address first, fallback second. Either may consist of
// empty addresses.
std::vector<ChannelUrls> Updater::get_channel_mirrors() const {
    const UpdateChannel channel = get_channel_urls();
    return {channel.urls, channel.fallback};
}

// Returns the first mirror answer that parses as JSON. A failed connection, an HTTP error or a
// malformed body moves on to the next mirror, and the last error is thrown once none is left. The
// JSON may be of any type, so callers check is_object() themselves.
Json Updater::_fetch_json_with_fallback(std::string_view key) const {
    std::optional<UpdateError> last;
    // The range-based loop keeps the returned vector alive until it ends, which lets url refer
    // into it.
    for (const ChannelUrls& mirror : get_channel_mirrors()) {
        const std::string& url = mirror.get(key);
        if (url.empty()) {
            continue;
        }
        try {
            std::string body;
            const auto collect = [&](std::string_view chunk) {
                body.append(chunk);
                // False asks the client to break off. The chunk has already been appended, so the
                // body can exceed the limit by at most that one chunk.
                return body.size() <= LARGEST_DOCUMENT;
            };
            const HttpResponse response = _http_get({.url = url,
                                                     .deadline = std::chrono::seconds(30),
                                                     .ca_file = options_.ca_file,
                                                     .stop = stop_.get_token()},
                                                    clock_, collect);
            // _http_get also returns answers whose body broke off, and half a body must not reach
            // the parser.
            if (!response.transferred()) {
                throw UpdateError(error_kind_of(response.error), response.error);
            }
            // An error page is no document, even when it happens to be JSON.
            if (response.status >= 400) {
                throw UpdateError("HTTPError", "HTTP " + std::to_string(response.status));
            }
            // The last argument turns off parse exceptions; a malformed body yields a discarded
            // value, which is tested next.
            Json document = Json::parse(body, nullptr, false);
            if (document.is_discarded()) {
                throw UpdateError("JSONDecodeError", "not a JSON document");
            }
            return document;
        } catch (const UpdateError& error) {
            _log(_("⚠️ 更新入口不可用，尝试备用入口: {} ({})", url, error.kind()));
            last = error;
        }
    }
    if (last) {
        throw *last;
    }
    throw UpdateError("RuntimeError", "no mirror");
}

// The pair has three meanings: {true, version} for a newer release, {false, version} for being up
// to date and {false, nullopt} for a failed check. With 1.4 installed, a record naming "1.5" gives
// {true, "1.5"}. Failures are logged here and not passed on.
std::pair<bool, std::optional<std::string>> Updater::check_remote_version() {
    try {
        const Json record = _fetch_json_with_fallback("version_url");
        if (!record.is_object()) {
            throw UpdateError("TypeError", "the version record is not an object");
        }
        std::string remote = member_text(record, "version");
        if (remote.empty()) {
            // A record without a version still counts as a successful check; "0.0" merely leads to
            // no update being offered.
            remote = "0.0";
        }
        const std::string package_url = member_text(record, "package_url");
        std::string manual = member_text(record, "manual_url");
        // The address for a manual update is the record's own manual_url, else its package_url,
        // else the main mirror's package address.
        if (manual.empty()) {
            manual = !package_url.empty() ? package_url : get_channel_urls().urls.package_url;
        }
        const std::string manual_below = member_text(record, "manual_below");
        // Taken only after the download, so the getters never wait for the network, and the three
        // fields change together. local_version_ is read directly below because its getter takes
        // this same lock.
        const std::lock_guard lock(mutex_);
        remote_pkg_url_ = package_url;
        manual_update_url_ = manual;
        // With manual_below "2.0", an installed 1.9 must be updated by hand, while 2.0 itself may
        // update automatically. A missing bound leaves automatic updates on.
        manual_update_required_ = !manual_below.empty() && older(local_version_, manual_below);
        return {older(local_version_, remote), remote};
    } catch (const UpdateError& error) {
        _log(_("更新检查失败: {} ({})", get_channel_urls().urls.version_url, error.kind()));
    } catch (const std::exception& error) {
        _log(_("更新检查失败: {} ({})", get_channel_urls().urls.version_url, "RuntimeError"));
    }
    return {false, std::nullopt};
}

// Always yields a text that can be displayed: the entry for exactly this version, else "default",
// else a fixed message. Failure to fetch has a different message from a document without a fitting
// entry.
std::string Updater::fetch_changelog(const std::string& version) const {
    try {
        const Json document = _fetch_json_with_fallback("changelog_url");
        if (!document.is_object()) {
            return "无法获取更新日志";
        }
        // c_str() gives both list elements the type const char*, which the initializer list needs;
        // version outlives the loop, so the pointer stays valid.
        for (const char* key : {version.c_str(), "default"}) {
            const auto found = document.find(key);
            if (found != document.end() && found->is_string()) {
                return found->get<std::string>();
            }
        }
        return "暂无更新日志";
    } catch (const std::exception&) {
        return "无法获取更新日志";
    }
}

// Entries such as "default" are filtered out. An empty result can mean a failed download as well
// as a document without version keys.
VersionTexts Updater::fetch_all_changelogs() const {
    VersionTexts all;
    try {
        const Json document = _fetch_json_with_fallback("changelog_url");
        if (!document.is_object()) {
            return {};
        }
        for (const auto& [key, value] : document.items()) {
            if (is_version_key(key) && value.is_string()) {
                all.set(key, value.get<std::string>());
            }
        }
    } catch (const std::exception&) {
        return {};
    }
    return all;
}

std::string Updater::history_file() const {
    return QDir(QString::fromStdString(options_.work_dir)).absoluteFilePath(LOCAL_HISTORY_FILE).toStdString();
}

// Reads back what save_update_log writes: a header with version and time, then the text up to the
// next header. If reading or decoding fails, the whole history is empty rather than partly filled.
VersionTexts Updater::load_local_update_history() const {
    QFile file(QString::fromStdString(history_file()));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString content = decoder.decode(file.readAll());
    // readAll has no error result of its own, so the file's state is asked afterwards.
    if (decoder.hasError() || file.error() != QFileDevice::NoError) {
        return {};
    }
    // The version may carry a suffix: "=== v1.5 beta @ ... ===" captures "v1.5 beta". The part
    // after "@" must not contain an equals sign. Any change here has to match the record built in
    // save_update_log.
    static const QRegularExpression header(QStringLiteral(R"(=== (v?[\d.]+[^@]*) @ [^=]+===)"));
    struct Cut {
        QString version;
        qsizetype text_start;
        qsizetype header_start;
    };
    std::vector<Cut> cuts;
    for (auto it = header.globalMatch(content); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        cuts.push_back({match.captured(1), match.capturedEnd(0), match.capturedStart(0)});
    }
    VersionTexts history;
    for (size_t i = 0; i < cuts.size(); ++i) {
        // A text ends where the next header begins. With headers at 0 to 30 and 80 to 110, the
        // first text is 30 to 80 and the second runs from 110 to the end of the file.
        const qsizetype end = i + 1 < cuts.size() ? cuts[i + 1].header_start : content.size();
        const QString version = cuts[i].version.trimmed();
        const QString text = content.mid(cuts[i].text_start, end - cuts[i].text_start).trimmed();
        // Headers without text are dropped. If a version occurs twice, the later record's text
        // wins, because set() overwrites.
        if (!version.isEmpty() && !text.isEmpty()) {
            history.set(version.toStdString(), text.toStdString());
        }
    }
    return history;
}

// Reads the old file, appends one record and writes everything back. An existing file that cannot
// be opened ends the attempt, since writing on would replace the older records with the new one
// alone. Failures are only logged, so the update itself continues.
void Updater::save_update_log(const std::string& version, const std::string& changelog) const {
    const QString path = QString::fromStdString(history_file());
    QByteArray content;
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly)) {
            _log(_("保存更新日志失败：{}", existing.errorString().toStdString()));
            return;
        }
        content = existing.readAll();
        // Closed before the new file is renamed over it, because Windows can refuse to replace a
        // file that is open.
        existing.close();
    }
    const std::string record = "=== " + version + " @ " +
                               clock_.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() +
                               " ===\n" + changelog + "\n\n";
    content.append(record.data(), qsizetype(record.size()));
    // Written whole and renamed into place, so neither an interrupted write nor a full disk ever
    // loses older records.
    const std::string failure = platform::write_file_atomically(
        history_file(), std::string_view(content.constData(), size_t(content.size())));
    if (!failure.empty()) {
        _log(_("保存更新日志失败：{}", failure));
    }
}

// The button is disabled on the caller's thread before the worker exists, so the worker's later
// "normal" cannot be overtaken. The remaining callbacks run on the worker thread and must cope
// with that.
void Updater::run_check(bool silent, CheckCallbacks callbacks) {
    call(callbacks.set_btn_state, std::string("disabled"));
    if (!silent) {
        call(callbacks.set_remote_label, _("检查中..."));
    }
    _log(_("检查管理器更新（{}通道）...", _(get_channel_urls().name)));
    // The thread's own stop token is ignored; the requests made by the worker listen to stop_
    // instead.
    workers_.spawn([this, silent, callbacks = std::move(callbacks)](std::stop_token) {
        _check_worker(silent, callbacks);
    });
}

void Updater::_check_worker(bool silent, const CheckCallbacks& callbacks) {
    try {
        const auto [has_update, remote] = check_remote_version();
        if (has_update && remote) {
            bus_.emit(EV::UPDATE_AVAILABLE, {{"version", *remote}});
        }
        // The result and the button come before the changelog downloads, so the button is usable
        // again while the texts are still loading.
        call(callbacks.on_result, has_update, remote);
        call(callbacks.set_btn_state, std::string("normal"));
        const std::string name = _(get_channel_urls().name);
        if (has_update) {
            // A manual update ends here without fetching any changelog; the stored texts stay
            // those of an earlier check.
            if (manual_update_required()) {
                call(callbacks.show_manual_dialog, *remote, manual_update_url());
                return;
            }
            std::string changelog = fetch_changelog(*remote);
            VersionTexts all = fetch_all_changelogs();
            VersionTexts history = load_local_update_history();
            {
                // The texts were fetched without the lock and are only moved in under it. The lock
                // is released before the dialog callback, which can therefore call the getters and
                // finds the new texts.
                const std::lock_guard lock(mutex_);
                latest_changelog_ = std::move(changelog);
                all_remote_changelogs_ = std::move(all);
                local_update_history_ = std::move(history);
            }
            if (!silent) {
                call(callbacks.set_remote_label, _("最新({}): {}", name, *remote));
            }
            call(callbacks.show_update_dialog, *remote);
        } else if (remote) {
            // A silent check that finds nothing new stops here and saves the changelog download.
            if (silent) {
                return;
            }
            VersionTexts all = fetch_all_changelogs();
            VersionTexts history = load_local_update_history();
            {
                const std::lock_guard lock(mutex_);
                all_remote_changelogs_ = std::move(all);
                local_update_history_ = std::move(history);
            }
            call(callbacks.set_remote_label, _("最新({}): {}", name, *remote));
            call(callbacks.show_update_dialog_latest, *remote);
        } else {
            call(callbacks.set_remote_label, _("检查失败"));
            if (!silent) {
                call(callbacks.warn, std::string("无法连接到更新服务器，请检查网络连接"));
            }
        }
    } catch (const std::exception&) {
        // Brings the button back after an unexpected exception. If a later callback threw,
        // on_result has already run and is now called a second time, with false and no version.
        try {
            call(callbacks.on_result, false, std::optional<std::string>());
            call(callbacks.set_btn_state, std::string("normal"));
            if (!silent) {
                call(callbacks.set_remote_label, _("检查失败"));
            }
        } catch (const std::exception&) {
            // A callback that fails even now has nothing left to tell.
        }
    }
}

// This getter and those below return copies made under the lock; a reference would still be in use
// after the lock is gone, while a worker may change the text.
std::string Updater::local_version() const {
    const std::lock_guard lock(mutex_);
    return local_version_;
}
// The new value counts from the next comparison on, both in check_remote_version and in the signed
// version check of _verify_package.
void Updater::set_local_version(const std::string& version) {
    const std::lock_guard lock(mutex_);
    local_version_ = version;
}
std::string Updater::latest_changelog() const {
    const std::lock_guard lock(mutex_);
    return latest_changelog_;
}
VersionTexts Updater::all_remote_changelogs() const {
    const std::lock_guard lock(mutex_);
    return all_remote_changelogs_;
}
VersionTexts Updater::local_update_history() const {
    const std::lock_guard lock(mutex_);
    return local_update_history_;
}
std::string Updater::remote_pkg_url() const {
    const std::lock_guard lock(mutex_);
    return remote_pkg_url_;
}
// Written in one step with manual_update_required_, but two getter calls are two separate locks,
// so another check may finish between them.
std::string Updater::manual_update_url() const {
    const std::lock_guard lock(mutex_);
    return manual_update_url_;
}
bool Updater::manual_update_required() const {
    const std::lock_guard lock(mutex_);
    return manual_update_required_;
}

}  // namespace orvane
