// The update flow up to a verified package on disk.
#include <QDir>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <optional>

#include "core/archive.h"
#include "core/i18n.h"
#include "core/package_signature.h"
#include "core/updater.h"
#include "core/utils.h"
#include "platform/safe_file.h"
#include "platform/update_tools.h"

namespace orvane {
namespace {

// Size of the blocks in which a package is written; progress is recalculated once per block.
constexpr size_t CHUNK = 8192;
// Bounds the memory used for a signature, which is a short text, should the server send something
// much longer.
constexpr size_t LARGEST_SIGNATURE = 64 * 1024;

template <typename Callback, typename... Args>
void call(const Callback& callback, const Args&... args) {
    if (callback) {
        callback(args...);
    }
}

// Works byte by byte, which suffices for the ASCII suffix it is used for. The unsigned parameter
// keeps tolower defined for bytes above 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The address's path alone: a query ("?token=...") or a fragment says nothing about the file.
std::string path_of(const std::string& url) {
    // Percent escapes are resolved here, so "My%20App.exe" is compared and stored as "My App.exe".
    const QUrl parsed(QString::fromStdString(url));
    if (parsed.isValid()) {
        return parsed.path(QUrl::FullyDecoded).toStdString();
    }
    return url.substr(0, url.find_first_of("?#"));
}

// "Setup.EXE?x=1" counts as an installer, since the query is cut off and case is ignored. Anything
// else is handled as a zip archive.
bool is_installer_address(const std::string& url) {
    return lower(path_of(url)).ends_with(".exe");
}

// The last step of the address's path, as a file name we can safely create: empty when there is
// none or it would name something else than a plain file in the download folder.
std::string published_file_name(const std::string& url) {
    // Both kinds of slash separate, because a backslash left in the name would act as a folder
    // separator on Windows. An address ending in a slash has an empty name.
    const std::string path = path_of(url);
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Refuses the two folder references, control characters and the characters Windows forbids in
    // names. The colon among them also rules out drive prefixes.
    const bool unusable =
        name == "." || name == ".." || std::any_of(name.begin(), name.end(), [](unsigned char c) {
            return c < 0x20 || std::string_view("<>:\"|?*").find(char(c)) != std::string_view::npos;
        });
    return unusable ? std::string() : name;
}

// Published beside the package: its address with ".minisig" after the path, before any query.
std::string signature_address(const std::string& url) {
    // find_first_of returns npos when there is no query, and min turns that into the full length.
    // "p/app.zip?k=1" becomes "p/app.zip.minisig?k=1".
    const size_t query = std::min(url.find_first_of("?#"), url.size());
    return url.substr(0, query) + ".minisig" + url.substr(query);
}

bool older(const std::string& a, const std::string& b) {
    return parse_version(a) < parse_version(b);
}

// _verify_package reads an empty text as "no fault". A new SignatureFault value therefore needs
// its own case with a text here, or it would fall through to the empty return at the end.
std::string signature_fault_text(SignatureFault fault) {
    switch (fault) {
        case SignatureFault::none:
            return {};
        case SignatureFault::no_public_key:
            return _("本程序构建时未内置更新公钥，无法校验更新包");
        case SignatureFault::bad_public_key:
            return _("内置的更新公钥无效");
        case SignatureFault::malformed:
        case SignatureFault::legacy_algorithm:
            return _("签名文件格式无效");
        case SignatureFault::other_key:
            return _("更新包不是用本程序信任的密钥签名的");
        case SignatureFault::file_mismatch:
            return _("更新包与签名不符（文件已被改动）");
        case SignatureFault::comment_mismatch:
            return _("签名的可信注释已被改动");
        case SignatureFault::unreadable_file:
            return _("无法读取下载的更新包");
    }
    return {};
}

// Splits at both kinds of slash and drops empty pieces, so "a//b/" gives "a" and "b". The pieces
// "." and ".." are kept for the caller to judge.
std::vector<std::string> steps_of(std::string_view name) {
    std::vector<std::string> steps;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find_first_of("/\\", start), name.size());
        if (end > start) {
            steps.emplace_back(name.substr(start, end - start));
        }
        start = end + 1;
    }
    return steps;
}

// Why an archive may not be extracted, or empty: every member must stay inside the extraction
// folder (no absolute names, no "..", no links), and none may take the place of a user's file.
std::string archive_refusal(const std::string& zip_path) {
    // A damaged archive is judged by the members before the damage; its extraction then fails
    // and is reported as such.
    const ArchiveListing listing = list_archive(zip_path);
    std::vector<std::vector<std::string>> names;
    for (const ArchiveMember& member : listing.members) {
        const std::string& name = member.name;
        // Looking at just the first two characters catches "C:x" as well as a full drive path.
        // Names with a leading slash of either kind are absolute too.
        const bool absolute =
            name.starts_with('/') || name.starts_with('\\') ||
            (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])));
        std::vector<std::string> steps = steps_of(name);
        if (absolute || std::find(steps.begin(), steps.end(), "..") != steps.end()) {
            return _("更新包含有指向解压目录之外的路径: {}", name);
        }
        // Refused by kind, because a link can lead out of the folder even when its own name looks
        // harmless.
        if (member.kind == ArchiveMember::Kind::link || member.kind == ArchiveMember::Kind::other) {
            return _("更新包含有链接或特殊文件: {}", name);
        }
        // Makes "./app/x" count as "app/x" when the top names are compared. A member that names
        // only the current folder leaves nothing and is not recorded.
        std::erase(steps, ".");
        if (!steps.empty()) {
            names.push_back(std::move(steps));
        }
    }
    // The same rule as after extraction: one folder alone at the top holds the new version.
    const bool one_top_folder =
        !names.empty() &&
        std::all_of(names.begin(), names.end(),
                    [&](const auto& steps) { return steps.front() == names.front().front(); }) &&
        std::any_of(listing.members.begin(), listing.members.end(), [&](const ArchiveMember& member) {
            const auto steps = steps_of(member.name);
            return steps.size() > 1 || member.kind == ArchiveMember::Kind::folder;
        });
    for (const auto& steps : names) {
        // With a single top folder, its contents are what lands in the program folder, so
        // "app-1.5/data" is judged by "data". Without one, the first step is judged.
        const size_t top = one_top_folder ? 1 : 0;
        if (steps.size() > top && is_user_owned_name(steps[top])) {
            return _("更新包含有属于用户的文件，已拒绝: {}", steps[top]);
        }
    }
    return {};
}

}  // namespace

// The button is disabled before the worker starts, and _update_worker sets it back to normal
// whatever the outcome.
void Updater::start_update(const std::string& version, UpdateCallbacks callbacks) {
    _log(_(">>> 更新至 {}...", version));
    call(callbacks.set_btn_state, std::string("disabled"));
    workers_.spawn([this, version, callbacks = std::move(callbacks)](std::stop_token) {
        _update_worker(version, callbacks);
    });
}

// Stops the server and clears old leftovers before anything is downloaded. An exception from any
// later step is reported through the error callback. Restoring the button has its own try block,
// so a failing error callback cannot prevent it.
void Updater::_update_worker(const std::string& version, const UpdateCallbacks& callbacks) {
    try {
        call(callbacks.stop_server);
        _cleanup_temp();
        const std::vector<std::string> candidates = _package_url_candidates();
        // The first candidate alone decides the kind, and the other addresses are then treated
        // alike. An empty list takes the zip path, where _download_to throws "no mirror" and the
        // user is told that the download failed.
        if (!candidates.empty() && is_installer_address(candidates.front())) {
            _update_from_installer(version, candidates, callbacks);
        } else {
            _update_from_zip(version, candidates, callbacks);
        }
    } catch (const std::exception& error) {
        try {
            call(callbacks.error, std::string(error.what()));
        } catch (const std::exception&) {
        }
    }
    try {
        call(callbacks.set_btn_state, std::string("normal"));
    } catch (const std::exception&) {
    }
}

// Returns a path only for a package that was downloaded and accepted by _verify_package. Failures
// are already reported through the error callback, so callers simply return.
std::optional<std::string> Updater::_download_verified(const std::string& version,
                                                       const std::vector<std::string>& candidates,
                                                       bool is_zip, const UpdateCallbacks& callbacks) {
    call(callbacks.progress_text, _("正在下载更新包..."));
    const std::optional<std::string> package = is_zip ? _download_zip(candidates, callbacks.progress)
                                                      : _download_installer(candidates, callbacks.progress);
    // The user is told only that the download failed; why (a lost connection, a bad signature)
    // is already in the log.
    if (!package || !_verify_package(*package, downloaded_from(), version, is_zip).empty()) {
        call(callbacks.error, std::string("下载失败"));
        return std::nullopt;
    }
    return package;
}

void Updater::_update_from_installer(const std::string& version, const std::vector<std::string>& candidates,
                                     const UpdateCallbacks& callbacks) {
    // Checked before the download, so no package is fetched that could not be run here.
    if (!platform::RUNS_WINDOWS_INSTALLERS) {
        // Installers are Windows programs; this system takes its updates as archives only.
        _log(_("此系统只能使用 zip 更新包，不能运行安装程序: {}", candidates.front()));
        return call(callbacks.error, std::string("下载失败"));
    }
    const std::optional<std::string> installer = _download_verified(version, candidates, false, callbacks);
    if (!installer) {
        return;
    }
    // Recorded before the launch, because the installer is about to replace and restart this
    // program. The text is the one stored by the last check.
    save_update_log(version, latest_changelog());
    _log(_("✅ 安装包已就绪，即将静默安装并自动重启，请稍候..."));
    call(callbacks.progress_text, _("下载完成，即将静默安装并自动重启..."));
    // A false from _wait skips the launch; the package then stays unused.
    if (_wait(std::chrono::milliseconds(1500))) {
        _launch_installer(*installer);
    }
}

void Updater::_update_from_zip(const std::string& version, const std::vector<std::string>& candidates,
                               const UpdateCallbacks& callbacks) {
    const std::optional<std::string> zip = _download_verified(version, candidates, true, callbacks);
    if (!zip) {
        return;
    }
    call(callbacks.progress_text, _("正在解压更新包..."));
    const std::optional<std::string> folder = _extract(*zip);
    if (!folder) {
        _cleanup_temp();  // half an extracted version is of no use to anyone
        return call(callbacks.error, std::string("解压失败"));
    }
    save_update_log(version, latest_changelog());
    // A packaged program hands the extracted folder to _restart_app after the wait. Otherwise the
    // new files are applied by _apply_update_in_place without that step.
    if (options_.packaged) {
        _log(_("✅ {} 更新包已就绪，程序即将自动重启完成更新...", version));
        call(callbacks.progress_text, _("更新包已就绪，即将自动重启完成更新..."));
        if (_wait(std::chrono::milliseconds(2000))) {
            _restart_app(*folder);
        }
        return;
    }
    call(callbacks.progress_text, _("正在应用更新..."));
    _apply_update_in_place(*folder, version, callbacks);
}

// The address from the version record comes first, then the main mirror's and the fallback's. If
// the record names the same address as the main mirror, the list has two entries instead of three,
// so a dead address isn't tried twice.
std::vector<std::string> Updater::_package_url_candidates() const {
    std::vector<std::string> candidates;
    const auto add = [&](const std::string& url) {
        if (!url.empty() && std::find(candidates.begin(), candidates.end(), url) == candidates.end()) {
            candidates.push_back(url);
        }
    };
    add(remote_pkg_url());
    for (const ChannelUrls& mirror : get_channel_mirrors()) {
        add(mirror.package_url);
    }
    return candidates;
}

std::string Updater::temp_download_dir() const {
    return QDir(QString::fromStdString(options_.work_dir)).absoluteFilePath(TEMP_DOWNLOAD_DIR).toStdString();
}

std::string Updater::downloaded_from() const {
    const std::lock_guard lock(mutex_);
    return downloaded_from_;
}

// The archive gets a fixed local name, whatever its address calls it.
std::optional<std::string> Updater::_download_zip(const std::vector<std::string>& candidates,
                                                  const std::function<void(int)>& progress) {
    const QString folder = QString::fromStdString(temp_download_dir());
    return _download_into(candidates, QDir(folder).filePath(UPDATE_ZIP_NAME).toStdString(), progress);
}

std::optional<std::string> Updater::_download_installer(const std::vector<std::string>& candidates,
                                                        const std::function<void(int)>& progress) {
    // The name on disk follows the first candidate even when a later mirror delivers the file.
    // _verify_package does not use this name; it compares the signed one with the address that
    // delivered.
    std::string name = candidates.empty() ? std::string() : published_file_name(candidates.front());
    if (name.empty()) {
        name = "Setup.exe";
    }
    const QString folder = QString::fromStdString(temp_download_dir());
    return _download_into(candidates, QDir(folder).filePath(QString::fromStdString(name)).toStdString(),
                          progress);
}

// Turns any failure into a log entry, a cleanup and an empty result, so nothing is thrown to the
// caller. The lock is taken only once the download has finished.
std::optional<std::string> Updater::_download_into(const std::vector<std::string>& candidates,
                                                   const std::string& target,
                                                   const std::function<void(int)>& progress) {
    try {
        if (!QDir().mkpath(QString::fromStdString(temp_download_dir()))) {
            throw UpdateError("OSError", "cannot create " + temp_download_dir());
        }
        std::string won;
        _download_to(candidates, target, progress, &won);
        const std::lock_guard lock(mutex_);
        downloaded_from_ = won;
        return target;
    } catch (const std::exception& error) {
        _log(_("下载失败: {}", error.what()));
        _cleanup_temp();
        return std::nullopt;
    }
}

// Tries the addresses in order, all with the same target. Each UpdateError, a disk error included,
// moves on to the next address; other exceptions end the loop at once. The winning address is
// written to won only on success.
std::string Updater::_download_to(const std::vector<std::string>& candidates, const std::string& target,
                                  const std::function<void(int)>& progress, std::string* won) {
    std::optional<UpdateError> last;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) {
            _log(_("⚠️ 更新入口不可用，尝试备用入口: {}", candidates[i]));
        }
        try {
            _download_single(candidates[i], target, progress);
            if (won != nullptr) {
                *won = candidates[i];
            }
            return target;
        } catch (const UpdateError& error) {
            last = error;
        }
    }
    if (last) {
        throw *last;
    }
    throw UpdateError("RuntimeError", "no mirror");
}

// The data passes through three steps: on_head prepares the writer, on_body gathers the pieces
// into blocks, and write_chunk counts and stores them. The target appears only with the commit at
// the end, after status, file and transfer have been checked, so a broken download never looks
// like a complete one.
void Updater::_download_single(const std::string& url, const std::string& target,
                               const std::function<void(int)>& progress) {
    // Written beside the target and renamed into place only when all of it is on the disk.
    std::optional<platform::AtomicFileWriter> file;
    int status = 0;
    long long total = 0;
    long long written = 0;
    // Empty until the first report, so that 0 percent also counts as a change and is shown.
    std::optional<int> reported;
    std::string pending;
    std::string file_error;

    const auto write_chunk = [&](std::string_view chunk) {
        if (chunk.empty()) {
            return true;
        }
        // A total of 0 means the length is unknown, which switches off both this check and the
        // progress. With 100 bytes announced and 90 written, a chunk of 20 is refused before it
        // reaches the disk.
        if (total > 0 && written + static_cast<long long>(chunk.size()) > total) {
            file_error = "more than the announced " + std::to_string(total) + " bytes";
            return false;
        }
        if (!file->write(chunk)) {
            file_error = file->error();
            return false;
        }
        written += static_cast<long long>(chunk.size());
        if (total > 0) {
            // Multiplying before dividing keeps the fraction: 8192 of 30000 bytes is 27 percent.
            // Rounding down means 100 appears only when everything is written.
            const int percent = int(written * 100 / total);
            // Many blocks share one percentage, and only a change is passed on, which spares the
            // window needless calls.
            if (percent != reported) {
                reported = percent;
                try {
                    call(progress, percent);
                } catch (...) {
                    // The progress display is the window's business; a failing one stops nothing.
                }
                // Tens that are jumped over are not logged: a file of 30000 bytes goes 27, 54, 81,
                // 100 and logs only the last.
                if (percent % 10 == 0) {
                    _log(_("更新包: {:.0f}%", percent));
                }
            }
        }
        return true;
    };
    // Every attempt starts the file afresh.
    const auto on_head = [&](const HttpResponse& head) {
        status = head.status;
        // A negative length is turned into 0, the value for "unknown".
        total = std::max(head.content_length, 0LL);
        written = 0;
        reported.reset();
        pending.clear();
        file.emplace(target);
        // For an error answer the file isn't even opened. A failure to open is only noted, because
        // this callback cannot stop the transfer; on_body does so at the first data.
        if (status < 400 && !file->open()) {
            file_error = file->error();
        }
    };
    const auto on_body = [&](std::string_view data) {
        if (status >= 400 || !file_error.empty()) {
            return false;  // an error page is not the package
        }
        // Network pieces come in any size. If 5000 bytes are waiting and 12000 arrive, two blocks
        // of 8192 are written and 616 bytes wait for the next call.
        pending.append(data);
        size_t offset = 0;
        for (; pending.size() - offset >= CHUNK; offset += CHUNK) {
            if (!write_chunk(std::string_view(pending).substr(offset, CHUNK))) {
                return false;
            }
        }
        // The written part is removed once after the loop, so the remainder is moved only one time
        // per call.
        pending.erase(0, offset);
        return true;
    };
    // No overall deadline is passed, unlike for the JSON documents and the signature. The 30
    // seconds limit connecting and stalling, not the length of the download as such.
    const HttpResponse response = _http_get({.url = url,
                                             .timeout = std::chrono::seconds(30),
                                             .retries = 1,
                                             .ca_file = options_.ca_file,
                                             .stop = stop_.get_token()},
                                            clock_, on_body, on_head);
    // The order of these three checks keeps the real cause. When on_body refuses data, the
    // transfer also counts as broken, so testing transferred() first would report an error page or
    // a full disk as a lost connection.
    if (status >= 400 || response.status >= 400) {
        throw UpdateError("HTTPError", "HTTP " + std::to_string(std::max(status, response.status)));
    }
    if (!file_error.empty()) {
        throw UpdateError("OSError", file_error);
    }
    if (!response.transferred()) {
        throw UpdateError(response.error.find("imeout") != std::string::npos ? "Timeout" : "ConnectionError",
                          response.error);
    }
    if (!file) {
        file.emplace(target);  // an empty body is still a file
    }
    // Writes the last piece, which is shorter than a block; an empty one passes at once. If
    // file_error is still empty after a failure, the commit failed and the writer holds the
    // reason.
    if (!write_chunk(pending) || !file->commit()) {
        throw UpdateError("OSError", file_error.empty() ? file->error() : file_error);
    }
}

// Asks only the one address given and tries no other mirror. Each failure is thrown, and
// _verify_package turns it into a refusal.
std::string Updater::_fetch_signature(const std::string& url) const {
    std::string body;
    const auto collect = [&](std::string_view chunk) {
        body.append(chunk);
        return body.size() <= LARGEST_SIGNATURE;
    };
    const HttpResponse response = _http_get({.url = signature_address(url),
                                             .timeout = std::chrono::seconds(30),
                                             .deadline = std::chrono::seconds(60),
                                             .retries = 1,
                                             .ca_file = options_.ca_file,
                                             .stop = stop_.get_token()},
                                            clock_, collect);
    if (!response.transferred()) {
        throw UpdateError("ConnectionError", response.error);
    }
    if (response.status >= 400) {
        throw UpdateError("HTTPError", "HTTP " + std::to_string(response.status));
    }
    return body;
}

// Returns the reason for refusing the package, empty when it is accepted. Each stage runs only
// while there is no refusal: fetching the signature, checking it, comparing its signed fields, and
// looking into the archive. After a refusal _cleanup_temp is called, so the path must not be used
// any more.
std::string Updater::_verify_package(const std::string& path, const std::string& url,
                                     const std::string& version, bool is_zip) {
    std::string refusal;
    std::string signature;
    // Without a public key every package is refused, and the signature isn't even requested.
    if (options_.public_key.empty()) {
        refusal = signature_fault_text(SignatureFault::no_public_key);
    } else {
        try {
            signature = _fetch_signature(url);
        } catch (const std::exception& error) {
            refusal = _("无法获取更新包的签名: {}", error.what());
        }
    }
    if (refusal.empty()) {
        const SignatureCheck check = verify_minisign_file(options_.public_key, path, signature);
        refusal = signature_fault_text(check.fault);
        // The trusted comment is read only once the check has passed, because nothing but the
        // signature vouches for its text.
        if (check.ok()) {
            // The signature is genuine; now it must be this release, not an older one replayed.
            const auto fields = trusted_comment_fields(check.trusted_comment);
            // A missing field reads as empty, so absent and empty are refused alike for file and
            // version. The channel is optional: a signature that names none is accepted on every
            // channel.
            const auto field = [&](const char* name) {
                const auto found = fields.find(name);
                return found == fields.end() ? std::string() : found->second;
            };
            // Must equal the offered version and be newer than the installed one. With 1.4
            // installed and 1.5 offered, a package signed as 1.4 fails the first test; if 1.4
            // itself were offered, it would fail the second.
            const std::string signed_version = field("version");
            if (field("file").empty()) {
                // Without it any signed package of ours could stand in for this one.
                refusal = _("签名没有注明它所属的文件");
            } else if (field("file") != published_file_name(url)) {
                // The signed name is compared with the last step of the delivering address,
                // without its query. An address that has no usable name can never match and is
                // refused here too.
                refusal = _("签名所属的文件不是此更新包: {}", field("file"));
            } else if (signed_version.empty() || parse_version(signed_version) != parse_version(version)) {
                refusal = _("签名的版本 {} 与提供的版本 {} 不符", signed_version, version);
            } else if (!older(local_version(), signed_version)) {
                refusal = _("签名的版本 {} 不比当前版本 {} 新", signed_version, local_version());
            } else if (fields.contains("channel") && field("channel") != current_channel_key()) {
                refusal = _("签名的更新通道 {} 与当前通道不符", field("channel"));
            }
        }
    }
    // The members are listed only after the signature has been accepted, so the archive reader
    // isn't given data from an unknown source. Installers skip this stage.
    if (refusal.empty() && is_zip) {
        refusal = archive_refusal(path);
    }
    if (!refusal.empty()) {
        _log(_("更新包校验失败: {}", refusal));
        _cleanup_temp();
    }
    return refusal;
}

}  // namespace orvane
