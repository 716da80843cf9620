/*
 * Drives the cloud card: authorising a drive, listing its saves, uploading the newest local save
 * and downloading a selected one. An action takes a settings snapshot on the window thread and
 * passes its work to _run, which puts it on a BusyActions worker; the closure the work returns
 * then runs on the window thread and updates settings, card and log. Everything the card displays
 * is also kept in shown_, so a card can be replaced at any moment. working_ admits one action at a
 * time. Transfers and the authorisation poll have their own stop source, tied to the worker's
 * token, so that cancel() and a closing window both end them.
 */
#include "ui/cloud_actions.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <algorithm>
#include <atomic>

#include "core/clock.h"
#include "core/cloud_service.h"
#include "core/providers/registry.h"
#include "core/secret_text.h"
#include "ui/dialogs/dialogs.h"
#include "ui/qt_text.h"
#include "ui/ui_queue.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// One cloud action at a time: every one of them holds every button of the card.
const std::vector<std::string> CLOUD_KEYS = {"cloud_auth", "cloud_upload", "cloud_download", "cloud_refresh"};
// cloud_download_save refuses a selected line that equals the translation of this text, so the
// placeholder is not taken for a file name.
constexpr const char* START_TEXT = "请先授权网盘登录后点击刷新";
constexpr const char* CREDENTIALS_EXPIRED = "❌ 网盘授权已失效，请重新点击「授权登录」";
constexpr int DEFAULT_POLL_SECONDS = 5;

// A non-object, a missing key and a value that is not a string all read as empty, so callers need
// to test for empty only.
std::string text_of(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only a JSON true counts: a missing key, the number 1 or the string "true" gives false.
bool flag_of(const Json& object, const char* key) {
    return object.is_object() && object.value(key, Json(false)) == Json(true);
}

// Fractions are cut off, so 5.9 gives 5. A number sent as a string gives the fallback.
long long integer_of(const Json& object, const char* key, long long fallback) {
    if (!object.is_object()) {
        return fallback;
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return fallback;
    }
    return found->is_number_float() ? static_cast<long long>(found->get<double>()) : found->get<long long>();
}

std::string remote_dir_of(const Json& settings) {
    const std::string dir = text_of(settings, "cloud_remote_dir");
    return dir.empty() ? DEFAULT_CLOUD_REMOTE_DIR : dir;
}

// A name that lands in the save folder itself: the drive's names are outside input.
bool plain_file_name(const QString& name) {
    // With separators and the two dot names refused, joining the name to the save folder cannot
    // lead out of it: "../a.sav" fails on its slash. Control characters are refused as well.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\') &&
           std::none_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20; });
}

}  // namespace

CloudActions::CloudActions(CloudActionsContext context) : c_(std::move(context)) {}

CloudActions::~CloudActions() = default;

// The callbacks capture this object, so the card must not fire them after it is destroyed.
CloudCardActions CloudActions::card_actions() {
    return {.choose_provider = [this](const QString& name) { on_cloud_provider_change(name); },
            .authorize = [this] { cloud_auth(); },
            .upload = [this] { cloud_upload_save(); },
            .download = [this] { cloud_download_save(); },
            .refresh = [this] { cloud_list_saves(); },
            .cancel = [this] { cancel(); }};
}

// Replays shown_ into a new card. With null the actions go on without a card, and the _show
// methods keep recording for the next one.
void CloudActions::attach(CloudCard* card) {
    card_ = card;
    if (!card) {
        return;
    }
    card->show_status(shown_.status, shown_.tone);
    if (shown_.listing) {
        card->show_listing(*shown_.listing);
    }
    // The waiting display and the percentage exclude each other; a percentage of -1 is what the
    // actions set when they end.
    if (shown_.waiting) {
        card->show_waiting(shown_.progress_text);
    } else {
        card->show_progress(shown_.percent, shown_.progress_text);
    }
    for (const auto& [key, text] : shown_.working) {
        card->show_working(key, text);
    }
    // The provider box is not bound to a BusyActions key, so its state is kept in step here, in
    // _run and in _action_ended.
    card->provider()->setEnabled(!working_);
}

// ---- showing ----

void CloudActions::_show_status(const QString& text, CloudCard::Tone tone) {
    shown_.status = text;
    shown_.tone = tone;
    if (card_) {
        card_->show_status(text, tone);
    }
}

void CloudActions::_show_listing(const QString& text) {
    shown_.listing = text;
    if (card_) {
        card_->show_listing(text);
    }
}

void CloudActions::_show_progress(int percent, const QString& text) {
    shown_.percent = percent;
    // Without this, attach() would go on choosing the waiting display although a percentage has
    // replaced it.
    shown_.waiting = false;
    shown_.progress_text = text;
    if (card_) {
        card_->show_progress(percent, text);
    }
}

void CloudActions::_show_working(const std::string& key, const QString& text) {
    // An empty text means the action has ended; the entry is removed so that attach() does not
    // replay it.
    if (text.isEmpty()) {
        shown_.working.erase(key);
    } else {
        shown_.working[key] = text;
    }
    if (card_) {
        card_->show_working(key, text);
    }
}

std::string CloudActions::_shown(const std::string& message, const Json& used) const {
    // The message is translated as it was received and blanked last, so the redaction sees the
    // text that will be displayed.
    return _blanked(_(message), used);
}

std::string CloudActions::_blanked(const std::string& text, const Json& used) const {
    // The credentials the call was made with may be spent and replaced by now: both count.
    std::vector<std::string> secrets = cloud_secrets(used);
    for (const std::string& secret : cloud_secrets(c_.config.snapshot())) {
        add_secret(secrets, secret);
    }
    // A pasted credential is not in the settings until it has been accepted, so cloud_secrets
    // cannot find it there.
    if (!pasted_.empty()) {
        add_secret(secrets, pasted_);
    }
    return redacted(text, secrets);
}

// ---- running ----

std::unique_ptr<BaseProvider> CloudActions::_make_provider(const Json& settings) const {
    return c_.make_provider ? c_.make_provider(settings) : get_cloud_provider(settings, c_.endpoints);
}

// Runs `work` on a worker and the closure it returns on the window thread. False, with nothing
// started, while another action is running or when BusyActions refuses.
bool CloudActions::_run(std::function<Then(std::stop_token)> work) {
    if (working_) {
        return false;
    }
    const bool started = c_.busy.run(
        CLOUD_KEYS, [this, work = std::move(work)](std::stop_token stop) -> std::function<void()> {
            Then then;
            try {
                then = work(std::move(stop));
            } catch (const std::exception& error) {
                // Copied out, because the exception object is gone by the time the closure runs on
                // the window thread.
                const std::string what = error.what();
                then = [this, what] { c_.log(_("❌ 网盘操作异常: {}", _blanked(what, Json::object()))); };
            }
            return [this, then = std::move(then)] {
                // Cleared before the closure runs, so the closure may start the next action:
                // _on_cloud_upload_done lists the saves again this way. BusyActions has released
                // the keys by then too.
                _action_ended();
                if (then) {
                    then();
                }
            };
        });
    // Setting the flag after the start is early enough: the hand-back is queued for the window
    // thread, which is still busy here, so _action_ended comes later.
    if (started) {
        working_ = true;
        if (card_) {
            card_->provider()->setEnabled(false);
        }
    }
    return started;
}

void CloudActions::_action_ended() {
    working_ = false;
    if (card_) {
        card_->provider()->setEnabled(true);
    }
}

void CloudActions::cancel() {
    // This only asks. The work notices the stop itself and reports back through its usual closure,
    // which resets the source. Listings and the check of a pasted credential have no source here,
    // so a cancel does not reach them.
    for (const auto& stop : {_cloud_auth_poll_stop, transfer_stop_}) {
        if (stop) {
            stop->request_stop();
        }
    }
}

// Pairs with _end_transfer, which the done handler calls, or the caller itself when the worker
// does not start.
std::shared_ptr<std::stop_source> CloudActions::_begin_transfer(const std::string& key,
                                                                const QString& working) {
    _show_working(key, working);
    _show_progress(0, QString());
    // A new source for each transfer, since a stop request cannot be taken back. The worker shares
    // ownership, so the source outlives the reset in _end_transfer.
    transfer_stop_ = std::make_shared<std::stop_source>();
    return transfer_stop_;
}

void CloudActions::_end_transfer(const std::string& key) {
    _show_working(key, QString());
    _show_progress(-1, QString());
    transfer_stop_.reset();
}

// The returned callback runs on the worker thread, so it touches the card only by posting to the
// window thread.
ProgressCallback CloudActions::_progress_reporter() {
    // Workers report every chunk; the card hears of each new percent only.
    auto last = std::make_shared<std::atomic<int>>(-1);
    UiQueue::Poster post = c_.queue.poster();
    return [this, last, post](long long done, long long total) {
        // Without a known total there is no percentage, and the division below would be by zero.
        if (total <= 0) {
            return;
        }
        // 5 MB of 20 MB gives 25. The clamp holds the result at 100 when more arrives than was
        // announced.
        const int percent = static_cast<int>(std::clamp(done * 100 / total, 0LL, 100LL));
        // exchange returns the previous percentage, so a second chunk still at 25 stops here. The
        // start value of -1 lets the first 0 through.
        if (last->exchange(percent) == percent) {
            return;
        }
        const QString text = size_text(done) + " / " + size_text(total);
        post([this, percent, text] {
            if (transfer_stop_) {  // not after the transfer has ended
                _show_progress(percent, text);
            }
        });
    };
}

// Done handlers call this before they look at success or cancellation, because a call that failed
// may still have renewed the credentials on its way.
void CloudActions::_store_renewed(const Json& result) {
    const Json renewed = result.is_object() ? result.value(RENEWED_CREDENTIALS, Json()) : Json();
    if (!renewed.is_object() || renewed.empty()) {
        return;
    }
    // The old ones may be spent already: these are the only ones that work.
    c_.config.update(renewed);
    c_.save_config();
}

// Only an explicit refusal changes the status; after other failures the card goes on showing the
// authorisation it had.
void CloudActions::_note_refusal(const Json& result) {
    if (flag_of(result, CREDENTIALS_REFUSED)) {
        _show_status(_q(CREDENTIALS_EXPIRED), CloudCard::Tone::failure);
        c_.log(_(CREDENTIALS_EXPIRED));
    }
}

// ---- choosing and authorising ----

void CloudActions::on_cloud_provider_change(const QString& shown_name) {
    // The box hands over the translated name, so the translated entries are compared and the
    // untranslated key is stored. A name that matches none changes nothing.
    for (const ProviderEntry& entry : PROVIDERS) {
        if (_q(entry.name) == shown_name) {
            c_.config.set("cloud_provider", entry.key);
            c_.save_config();
            c_.log(_("切换网盘: {}", shown_name.toStdString()));
            return;
        }
    }
}

std::optional<QString> CloudActions::_show_input_dialog(const QString& title, const QString& message) {
    // The credential is a secret: it is not shown while typed or pasted.
    return c_.dialogs.ask_text(c_.window, title, message, true);
}

// Two ways to authorise: a "manual" page asks the user to paste a credential, which is checked
// with a single poll_auth(code); otherwise a browser page is opened and a worker polls until the
// drive gives a final answer.
void CloudActions::cloud_auth() {
    if (working_) {
        return;
    }
    const Json settings = c_.config.snapshot();
    // Travels with the action to _on_cloud_auth_done, which stores an extra setting for one drive
    // and must know which drive was asked.
    const std::string key = text_of(settings, "cloud_provider").empty() ? DEFAULT_CLOUD_PROVIDER
                                                                        : text_of(settings, "cloud_provider");
    // Shared, because the work is held in a std::function, which needs copyable captures. The
    // object that made the page is also the one polled.
    std::shared_ptr<BaseProvider> provider = _make_provider(settings);
    if (!provider) {
        c_.dialogs.error(c_.window, _q("错误"), _q(UNKNOWN_PROVIDER));
        return;
    }
    const Json page = provider->get_auth_url();
    if (page.is_object() && page.contains("error")) {
        c_.dialogs.error(c_.window, _q("授权失败"), qs(_shown(text_of(page, "error"), settings)));
        return;
    }
    const std::string url = text_of(page, "url");
    if (flag_of(page, "manual")) {
        const QString prompt = qs(text_of(page, "hint")) + "\n\n" + qs(url) + "\n\n" + _q("请输入授权凭证:");
        const std::optional<QString> entered = _show_input_dialog(_q("授权登录"), prompt);
        // A cancelled dialog and blank input both end as an empty code, and the action stops with
        // nothing changed.
        const std::string code = entered ? entered->trimmed().toStdString() : std::string();
        if (code.empty()) {
            return;
        }
        // Set before the check starts, so that an error text repeating the code is blanked;
        // _on_cloud_auth_done clears it.
        pasted_ = code;
        _show_working("cloud_auth", _q("验证中..."));
        _run([this, provider, code, key](std::stop_token stop) -> Then {
            provider->set_stop_token(stop);
            const Json result = provider->poll_auth(code);
            return [this, result, key] { _on_cloud_auth_done(result, key); };
        });
        return;
    }
    if (c_.open_url) {
        c_.open_url(qs(url));
    } else {
        kit::open_url(qs(url));
    }
    _show_working("cloud_auth", _q("等待授权..."));
    const long long interval = integer_of(page, "interval", DEFAULT_POLL_SECONDS);
    // An interval of zero or less would poll without a pause, so it becomes 5 seconds; a page that
    // asks for 3 gets 3.
    _start_cloud_auth_poll(provider, interval > 0 ? static_cast<int>(interval) : DEFAULT_POLL_SECONDS, key);
    QString text = _q("请在浏览器中打开以下链接并完成授权:\n\n{}", url);
    if (const std::string code = text_of(page, "code"); !code.empty()) {
        text += "\n\n" + _q("授权码: {}", code);
    }
    // The poll is already running at this point, so the wait does not depend on the box being
    // closed.
    c_.dialogs.info(c_.window, _q("授权登录"), text);
}

void CloudActions::_start_cloud_auth_poll(std::shared_ptr<BaseProvider> provider, int interval,
                                          const std::string& key) {
    // The worker's own token stops only with the workers, so cancel() needs a separate source.
    auto stop = std::make_shared<std::stop_source>();
    Clock& clock = c_.clock;
    const bool started = _run([this, provider, interval, key, stop, &clock](std::stop_token quit) -> Then {
        // Forwards the worker's stop to that source, at once if the stop has already been
        // requested. The sleep and the provider then have a single token to watch.
        const std::stop_callback on_quit(quit, [stop] { stop->request_stop(); });
        provider->set_stop_token(stop->get_token());
        // No limit on the polls: the wait ends when the user completes it, refuses it or cancels.
        while (clock.sleep_for(std::chrono::seconds(interval), stop->get_token())) {
            const Json result = provider->poll_auth();
            // A stop that arrives during the request wins over the answer, even a successful one,
            // so a cancelled authorisation stores nothing.
            if (stop->stop_requested()) {
                break;
            }
            if (flag_of(result, "success")) {
                return [this, result, key] { _on_cloud_auth_done(result, key); };
            }
            // Neither success nor pending is a final refusal. The key is left empty because it is
            // read only on success.
            if (!flag_of(result, "pending")) {
                return [this, result] { _on_cloud_auth_done(result, {}); };
            }
        }
        return [this] { _on_cloud_auth_cancelled(); };
    });
    // The source and the waiting display are published only for a poll that runs; its closing
    // handler takes both away again.
    if (started) {
        _cloud_auth_poll_stop = stop;
        shown_.waiting = true;
        shown_.progress_text = _q("等待授权...");
        if (card_) {
            card_->show_waiting(shown_.progress_text);
        }
    }
}

// The settings are not touched, so earlier credentials stay in use.
void CloudActions::_on_cloud_auth_cancelled() {
    _show_working("cloud_auth", QString());
    _cloud_auth_poll_stop.reset();
    _show_progress(-1, QString());
    c_.log(_("⏹ 已取消网盘授权"));
}

void CloudActions::_on_cloud_auth_done(const Json& result, const std::string& key) {
    _show_working("cloud_auth", QString());
    // Only the polled way has a source and a waiting display to clear; a pasted credential showed
    // no progress.
    if (_cloud_auth_poll_stop) {
        _cloud_auth_poll_stop->request_stop();
        _cloud_auth_poll_stop.reset();
        _show_progress(-1, QString());
    }
    if (flag_of(result, "success")) {
        Json stored = {{"cloud_access_token", text_of(result, "access_token")},
                       {"cloud_refresh_token", text_of(result, "refresh_token")}};
        // Written only when the drive sent one, so an id stored earlier is not overwritten with an
        // empty text.
        if (const std::string drive = text_of(result, "drive_id"); !drive.empty()) {
            stored["aliyun_drive_id"] = drive;
        }
        if (key == "quark" && !text_of(result, "refresh_token").empty()) {
            stored["quark_cookie"] = text_of(result, "refresh_token");
        }
        // Known ahead, the token's end lets the drive renew it before it is refused.
        const long long expires_in = integer_of(result, "expires_in", 0);
        // Stored as an absolute time: 7200 seconds received at 1000000 gives 1007200. Without a
        // lifetime 0 is stored, which also replaces the end of the previous token.
        stored[TOKEN_EXPIRES_AT] = expires_in > 0 ? c_.clock.now().toSecsSinceEpoch() + expires_in : 0;
        c_.config.update(stored);
        c_.save_config();
        pasted_.clear();
        QString status = _q("✅ 已授权");
        if (const std::string nickname = text_of(result, "nickname"); !nickname.empty()) {
            status += " (" + qs(_blanked(nickname, Json::object())) + ")";
        }
        _show_status(status, CloudCard::Tone::success);
        c_.log(_("✅ 网盘授权成功"));
        _update_cloud_buttons();
        return;
    }
    const std::string message =
        _shown(text_of(result, "message").empty() ? std::string("授权失败") : text_of(result, "message"),
               Json::object());
    // Cleared only now, because building the message above needed the pasted code in order to
    // blank it.
    pasted_.clear();
    _show_status(qs(message), CloudCard::Tone::failure);
    c_.log(_("❌ 网盘授权失败: {}", message));
}

// These three need a token; "cloud_auth" is left out because authorising must be possible without
// one. BusyActions keeps the buttons disabled while an action runs, whatever is set here.
void CloudActions::_update_cloud_buttons() {
    const bool authorised = !text_of(c_.config.snapshot(), "cloud_access_token").empty();
    for (const char* key : {"cloud_upload", "cloud_download", "cloud_refresh"}) {
        c_.busy.set_enabled(key, authorised);
    }
}

// Uses a listing as the test of the stored credentials, so a success fills the list as well.
// Without credentials nothing is started, and no outcome opens a box.
void CloudActions::check_stored_credentials() {
    const Json settings = c_.config.snapshot();
    const std::unique_ptr<BaseProvider> provider = _make_provider(settings);
    if (!provider || !provider->is_authenticated()) {
        return;
    }
    const DriveEndpoints endpoints = c_.endpoints;
    _run([this, settings, endpoints](std::stop_token stop) -> Then {
        const Json result = list_saves(settings, endpoints, stop);
        return [this, result, settings] { _on_credentials_checked(result, settings); };
    });
}

void CloudActions::_on_credentials_checked(const Json& result, const Json& used) {
    _store_renewed(result);
    // Three outcomes: accepted, refused by the drive, or undecided. Only a refusal tells the user
    // to authorise again.
    if (flag_of(result, "success")) {
        _show_status(_q("✅ 已授权"), CloudCard::Tone::success);
        _show_listing(qs(_blanked(listing_text(result).toStdString(), used)));
    } else if (flag_of(result, CREDENTIALS_REFUSED)) {
        _note_refusal(result);
    } else {
        // Offline, say: the credentials may well be good, so nothing asks for a new authorisation.
        const std::string message = _shown(text_of(result, "message"), used);
        _show_status(_q("⚠️ 未能验证网盘授权: {}", message), CloudCard::Tone::neutral);
        c_.log(_("⚠️ 未能验证网盘授权: {}", message));
    }
}

// ---- listing ----

void CloudActions::cloud_list_saves() {
    // The call works on this snapshot, and the handler gets the same one, so that the credentials
    // the call used can be blanked from its texts.
    const Json settings = c_.config.snapshot();
    if (text_of(settings, "cloud_access_token").empty()) {
        return;
    }
    const DriveEndpoints endpoints = c_.endpoints;
    _run([this, settings, endpoints](std::stop_token stop) -> Then {
        const Json result = list_saves(settings, endpoints, stop);
        return [this, result, settings] { _on_cloud_list_done(result, settings); };
    });
}

void CloudActions::_on_cloud_list_done(const Json& result, const Json& used) {
    _store_renewed(result);
    // On failure listing_text returns the error message, so this replaces the old list then too.
    _show_listing(qs(_blanked(listing_text(result).toStdString(), used)));
    _note_refusal(result);
}

// Below 1 MB the size is in whole KB, above it in MB with one decimal: 2048 gives "2 KB" and
// 5767168 gives "5.5 MB".
QString CloudActions::size_text(long long bytes) {
    constexpr long long MB = 1024 * 1024;
    if (bytes < MB) {
        return QString::number(double(bytes) / 1024, 'f', 0) + " KB";
    }
    return QString::number(double(bytes) / MB, 'f', 1) + " MB";
}

QString CloudActions::listing_text(const Json& result) {
    if (!flag_of(result, "success")) {
        const std::string message = text_of(result, "message");
        return _q(message.empty() ? std::string("获取失败") : message);
    }
    const Json files = result.value("files", Json::array());
    if (!files.is_array() || files.empty()) {
        return _q("云端暂无存档");
    }
    // One line per file, such as "a.sav  |  ?  |  0 KB" when time and size are missing.
    // cloud_download_save takes the name back from the text before the first bar, so the name must
    // stay first.
    QString text;
    for (const Json& file : files) {
        const std::string name = text_of(file, "name");
        const std::string time = text_of(file, "time");
        text += qs(name.empty() ? "?" : name) + "  |  " + qs(time.empty() ? "?" : time) + "  |  " +
                size_text(integer_of(file, "size", 0)) + "\n";
    }
    return text;
}

// ---- uploading ----

std::pair<std::string, std::string> CloudActions::_find_latest_save(const std::string& folder) {
    // File name and path of the newest .sav file at any depth; both stay empty when there is none,
    // which the caller tests.
    std::pair<std::string, std::string> newest;
    QDateTime newest_time;
    // Unreadable folders are skipped by the walk; the best file found elsewhere still counts.
    QDirIterator walk(qs(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo info = walk.fileInfo();
        if (!info.fileName().endsWith(".sav", Qt::CaseInsensitive)) {
            continue;
        }
        const QDateTime changed = info.lastModified();
        if (newest.second.empty() || changed > newest_time) {  // on equal times the first found stays
            newest = {info.fileName().toStdString(), info.filePath().toStdString()};
            newest_time = changed;
        }
    }
    return newest;
}

void CloudActions::cloud_upload_save() {
    if (working_) {
        return;
    }
    const Json settings = c_.config.snapshot();
    const std::string folder = text_of(settings, "save_game_path");
    if (folder.empty() || !QFileInfo(qs(folder)).isDir()) {
        c_.dialogs.warning(c_.window, _q("提示"), _q("存档目录不存在，请先配置"));
        return;
    }
    const auto [name, path] = _find_latest_save(folder);
    if (path.empty()) {
        c_.dialogs.warning(c_.window, _q("提示"), _q("未找到存档文件"));
        return;
    }
    if (!c_.dialogs.ask_yes_no(c_.window, _q("确认上传"), _q("将上传最新存档: {}\n确定继续吗？", name))) {
        return;
    }
    // Comes before _run because the work captures this source and the reporter posts only while
    // transfer_stop_ is set.
    const std::shared_ptr<std::stop_source> stop = _begin_transfer("cloud_upload", _q("上传中..."));
    const ProgressCallback progress = _progress_reporter();
    const DriveEndpoints endpoints = c_.endpoints;
    const bool started = _run([this, settings, path = path, name = name, stop, progress,
                               endpoints](std::stop_token quit) -> Then {
        const std::stop_callback on_quit(quit, [stop] { stop->request_stop(); });
        // The cloud copy bears the local name.
        const Json result = upload_save(settings, path, name, progress, endpoints, stop->get_token());
        // A stop that came too late to prevent the upload counts as success, not as cancelled.
        const bool cancelled = stop->stop_requested() && !flag_of(result, "success");
        return [this, result, settings, cancelled] { _on_cloud_upload_done(result, settings, cancelled); };
    });
    // No closure will come back in this case, so the working text and progress are undone here.
    if (!started) {
        _end_transfer("cloud_upload");
    }
}

void CloudActions::_on_cloud_upload_done(const Json& result, const Json& used, bool cancelled) {
    // Ending the transfer first makes progress updates still in the queue do nothing.
    _end_transfer("cloud_upload");
    _store_renewed(result);
    if (cancelled) {
        c_.log(_("⏹ 已取消上传"));
        return;
    }
    if (flag_of(result, "success")) {
        c_.log(_("✅ 存档已上传到云端"));
        cloud_list_saves();
        return;
    }
    const std::string message = _shown(text_of(result, "message"), used);
    c_.log(_("❌ 上传失败: {}", message));
    // Noted before the box opens, so the card already shows the expired authorisation behind it.
    _note_refusal(result);
    c_.dialogs.error(c_.window, _q("上传失败"), message.empty() ? _q("未知错误") : qs(message));
}

// ---- downloading ----

void CloudActions::cloud_download_save() {
    if (working_) {
        return;
    }
    // The chosen save is the line that holds the text cursor in the listing; without a card there
    // is none.
    const QString line = card_ ? card_->listing()->textCursor().block().text().trimmed() : QString();
    if (line.isEmpty() || line == _q("云端暂无存档") || line == _q(START_TEXT)) {
        c_.dialogs.warning(c_.window, _q("提示"), _q("请先在列表中点击选择要下载的存档"));
        return;
    }
    // "a.sav  |  ?  |  0 KB" gives "a.sav"; a line without a bar is taken whole.
    const QString name = line.contains('|') ? line.section('|', 0, 0).trimmed() : line;
    if (name.isEmpty()) {
        return;
    }
    const Json settings = c_.config.snapshot();
    const std::string folder = text_of(settings, "save_game_path");
    if (folder.empty()) {
        c_.dialogs.warning(c_.window, _q("提示"), _q("请先配置存档目录"));
        return;
    }
    // The name comes from the drive and is about to become part of a local path, so it is checked
    // before the question is asked and the paths are built.
    if (!plain_file_name(name)) {
        c_.dialogs.warning(c_.window, _q("提示"), _q("云端文件名不能用作本地文件名: {}", name.toStdString()));
        return;
    }
    if (!c_.dialogs.ask_yes_no(c_.window, _q("确认下载"),
                               _q("将下载存档: {}\n到目录: {}\n确定继续吗？", name.toStdString(), folder))) {
        return;
    }
    // The save lands in the save folder itself, in place of a local file of that name; the folder is
    // made when missing.
    const std::string local = QDir(qs(folder)).filePath(name).toStdString();
    const std::string remote = remote_dir_of(settings) + "/" + name.toStdString();
    const std::shared_ptr<std::stop_source> stop = _begin_transfer("cloud_download", _q("下载中..."));
    const ProgressCallback progress = _progress_reporter();
    const DriveEndpoints endpoints = c_.endpoints;
    const bool started = _run([this, settings, remote, local, name = name.toStdString(), stop, progress,
                               endpoints](std::stop_token quit) -> Then {
        const std::stop_callback on_quit(quit, [stop] { stop->request_stop(); });
        const Json result = download_save(settings, remote, local, progress, endpoints, stop->get_token());
        // As with uploads, a download that finished despite a late stop is reported as done.
        const bool cancelled = stop->stop_requested() && !flag_of(result, "success");
        return [this, result, settings, name, cancelled] {
            _on_cloud_download_done(result, settings, name, cancelled);
        };
    });
    if (!started) {
        _end_transfer("cloud_download");
    }
}

void CloudActions::_on_cloud_download_done(const Json& result, const Json& used, const std::string& name,
                                           bool cancelled) {
    _end_transfer("cloud_download");
    // Also before the cancelled case returns, since a cancelled download may have renewed the
    // credentials.
    _store_renewed(result);
    if (cancelled) {
        c_.log(_("⏹ 已取消下载，本地存档未改动"));
        return;
    }
    if (flag_of(result, "success")) {
        c_.log(_("✅ 存档已下载: {}", name));
        c_.dialogs.info(c_.window, _q("下载成功"), _q("存档已恢复到存档目录"));
        return;
    }
    const std::string message = _shown(text_of(result, "message"), used);
    c_.log(_("❌ 下载失败: {}", message));
    _note_refusal(result);
    c_.dialogs.error(c_.window, _q("下载失败"), message.empty() ? _q("未知错误") : qs(message));
}

}  // namespace orvane
