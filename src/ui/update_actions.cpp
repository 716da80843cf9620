/*
 * Connects the update service to the window: clicks, timed waits and service callbacks come in,
 * and dialogs, label texts and config writes go out. A check is marked by checking_ from the call
 * to run_check until the service reports the button state "normal". An update is marked by
 * progress_, created in start_update and reset after an error or a finished copy. The automatic
 * check leaves a receiver in pending_check_cb_ before it asks for a check, so it can also take the
 * outcome of one already running. These fields have no lock; the callbacks therefore pass their
 * work to the window thread before touching them.
 */
#include "ui/update_actions.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QThread>

#include "core/i18n.h"
#include "core/server_manager.h"
#include "core/utils.h"
#include "ui/busy_actions.h"
#include "ui/dialogs/dialogs.h"
#include "ui/qt_text.h"

namespace orvane {
namespace {

constexpr std::chrono::seconds kFirstAutoCheck{10};
// Counted from the failed outcome, not from the start: if the first check fails at once, the
// second comes about 10 + 120 = 130 s after arming.
constexpr std::chrono::seconds kAutoCheckRetry{120};

// Picks the messages that are looked up with _q before being shown; other text is displayed as it
// came. The match is exact, so one of these texts with a detail appended counts as other text.
bool is_fixed_failure(const std::string& message) {
    return message == "下载失败" || message == "解压失败";
}

}  // namespace

UpdaterOptions window_updater_options(UpdaterOptions options, const std::string& data_dir, Clock& clock) {
    if (options.clock == nullptr) {
        // Only the address is stored, so the clock has to outlive the options and whatever keeps
        // using them.
        options.clock = &clock;
    }
    if (options.work_dir.empty()) {
        options.work_dir = data_dir;
    }
    return options;
}

// post_ and local_version_ are built from c_, which works because the class declares c_ before
// them. The version is copied once here, so set_local_version after an update does not change what
// counts as the running version.
UpdateActions::UpdateActions(UpdateActionsContext context)
    : c_(std::move(context)), post_(c_.queue.poster()), local_version_(c_.updater.local_version()) {}

UpdateActions::~UpdateActions() {
    // Reaches a worker that waits in stop_and_wait: its token shares state with stop_ and stays
    // valid after this object is gone.
    stop_.request_stop();
    progress_.reset();
}

UpdateActions::WindowRunner UpdateActions::_window_runner() const {
    // Captures the poster, never `this`: the service's workers may outlive these actions, and the
    // poster drops what comes after the window's queue has closed.
    return [post = post_](std::function<void()> work) {
        // On the window thread the work is finished before the call returns, so a callback made
        // from within run_check takes effect at once. From a worker the call returns first and the
        // work runs at a later drain. A QCoreApplication must exist here.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            work();
        } else {
            post(std::move(work));
        }
    };
}

void UpdateActions::_after(std::chrono::milliseconds delay, std::function<void()> then) {
    // The sleeping job captures the clock itself, not `this`, so the wait does not read these
    // actions. It hands `then` back as its result instead of calling it on the spot, and an empty
    // function when the sleep was cut short.
    Clock& clock = c_.clock;
    c_.busy.run({}, [&clock, delay, then = std::move(then)](std::stop_token stop) -> std::function<void()> {
        return clock.sleep_for(delay, stop) ? then : std::function<void()>();
    });
}

AboutPage* UpdateActions::make_about_page(QWidget* parent) {
    QString remote;
    // Filled only by a copy in place, so the page built after one names the waiting version while
    // running_version stays the old one. Otherwise the label starts empty.
    if (!installed_version_.empty()) {
        remote = _q("✅ 已安装 {}，将在程序下次启动时生效", installed_version_);
    }
    // The page's callbacks capture `this`, so these actions have to live for as long as the page
    // can be clicked.
    auto* page =
        new AboutPage({.busy = c_.busy,
                       .running_version = local_version_,
                       .channel = c_.updater.current_channel_key(),
                       .channel_tip = channel_tip_text(),
                       .remote_text = remote,
                       .auto_check = is_truthy(c_.config.get("auto_check_update", false)),
                       .maker = c_.maker,
                       .switch_channel = [this](const std::string& key) { switch_update_channel(key); },
                       .check = [this] { check_controller_update(); },
                       .set_auto_check = [this](bool on) { set_auto_check_update(on); },
                       .open_url = c_.open_url},
                      parent);
    // A QPointer, which turns null when the page is destroyed; that is why each use tests it
    // first. After a rebuild, texts go to the newest page.
    about_ = page;
    return page;
}

// ---- channel ----

void UpdateActions::switch_update_channel(const std::string& key) {
    // Tested before anything is asked or stored, so an unknown key changes neither the config nor
    // the page.
    const bool known = std::any_of(UPDATE_CHANNELS.begin(), UPDATE_CHANNELS.end(),
                                   [&](const ChannelPaths& channel) { return key == channel.key; });
    if (!known) {
        return;
    }
    if (key == "test" &&
        !c_.dialogs.ask_yes_no(
            c_.window, _q("切换测试版"),
            _q("测试版包含最新功能但可能不稳定，仅建议尝鲜用户使用。\n确定切换到测试版通道吗？"))) {
        // The page marks a segment as soon as it is clicked. The config is still untouched here,
        // so current_channel_key() gives the old channel to mark again.
        if (about_) {
            about_->show_channel(c_.updater.current_channel_key());
        }
        return;
    }
    // Stored before the log line and the tip are made, because both ask the updater for its
    // current channel.
    c_.config.set("update_channel", key);
    c_.save_config();
    c_.log(_("📡 更新通道已切换为: {}", _(c_.updater.get_channel_urls().name)));
    update_channel_tip();
}

QString UpdateActions::channel_tip_text() const {
    // The channel the check will use: a stored value it does not know means the test channel.
    return c_.updater.current_channel_key() == "test"
               ? _q("🧪 当前为测试版通道：可提前体验新功能，但可能存在未知问题")
               : _q("🔵 当前为稳定版通道：仅推送经过验证的正式版本");
}

void UpdateActions::update_channel_tip() {
    if (about_ && about_->channel_tip_label()) {
        about_->channel_tip_label()->setText(channel_tip_text());
    }
}

// A wait already running is not cancelled, but _auto_update_check reads the value again at its
// end: switched off 5 s after arming, the check at 10 s does not run. Switching it on starts no
// wait; only arm_auto_check does.
void UpdateActions::set_auto_check_update(bool on) {
    c_.config.set("auto_check_update", on);
    c_.save_config();
}

// ---- checks ----

void UpdateActions::_set_btn_state(const std::string& state) {
    // Any state but "disabled" enables the button, while only "normal" also ends the check and
    // lets check_controller_update in again.
    c_.busy.set_enabled("check_update", state != "disabled");
    if (state == "normal") {
        checking_ = false;
    }
}

// The text is not kept when there is no page; a page built later starts from its own remote_text.
void UpdateActions::_set_remote_label(const QString& text) {
    if (about_ && about_->remote_ver_label()) {
        about_->remote_ver_label()->setText(text);
    }
}

void UpdateActions::check_controller_update(bool silent) {
    if (checking_) {
        return;
    }
    // Set before run_check, since a callback may run at once and clear it. Set afterwards, it
    // would overwrite that reset and turn away later checks.
    checking_ = true;
    const WindowRunner on_window = _window_runner();
    CheckCallbacks callbacks;
    // The callbacks get their arguments by reference but capture copies, because the queued work
    // may run after the caller's strings are gone.
    callbacks.set_btn_state = [this, on_window](const std::string& state) {
        on_window([this, state] { _set_btn_state(state); });
    };
    callbacks.on_result = [this, on_window](bool has_update, const std::optional<std::string>& remote) {
        on_window([this, has_update, remote] {
            // The slot is emptied before the receiver is called, so one receiver gets one outcome.
            // With no automatic check waiting the slot is empty and the outcome is dropped here.
            if (auto receiver = std::exchange(pending_check_cb_, nullptr)) {
                receiver(has_update, remote);
            }
        });
    };
    callbacks.set_remote_label = [this, on_window](const std::string& text) {
        on_window([this, text] { _set_remote_label(qs(text)); });
    };
    callbacks.show_manual_dialog = [this, on_window](const std::string& version, const std::string& address) {
        on_window([this, version, address] { show_manual_update_dialog(version, address); });
    };
    callbacks.show_update_dialog = [this, on_window](const std::string& version) {
        on_window([this, version] { show_update_dialog(version); });
    };
    callbacks.show_update_dialog_latest = [this, on_window](const std::string& version) {
        on_window([this, version] { show_update_dialog_latest(version); });
    };
    callbacks.warn = [this, on_window](const std::string& message) {
        on_window([this, message] { _update_check_failed(message); });
    };
    c_.updater.run_check(silent, std::move(callbacks));
}

// A failed check ends in a log line and the label, without a box, so a check at start does not
// interrupt the user.
void UpdateActions::_update_check_failed(const std::string& message) {
    const std::string shown = _(message);
    c_.log(_("⚠️ {}", shown));
    _set_remote_label(_q("⚠️ {}，可稍后重试", shown));
}

void UpdateActions::arm_auto_check() {
    if (is_truthy(c_.config.get("auto_check_update", false))) {
        _after(kFirstAutoCheck, [this] { _auto_update_check(true); });
    }
}

void UpdateActions::_auto_update_check(bool retry) {
    // The setting may have changed during the wait, so it is read again. auto_check_done_ is never
    // cleared, so one answered automatic check is enough for this run.
    if (!is_truthy(c_.config.get("auto_check_update", false)) || auto_check_done_) {
        return;
    }
    // A check already running (the button's) hands its outcome here instead of a second check.
    pending_check_cb_ = [this, retry](bool has_update, const std::optional<std::string>& remote) {
        _on_auto_check_done(has_update, remote, retry);
    };
    check_controller_update(true);
}

// Any remote version, newer or not, counts as an answer; only a missing one is a failure. A first
// check runs with retry true; if it fails, the next comes 120 s later with retry false, and a
// failure of that one arms nothing more.
void UpdateActions::_on_auto_check_done(bool, const std::optional<std::string>& remote, bool retry) {
    pending_check_cb_ = nullptr;
    if (remote) {
        auto_check_done_ = true;
    } else if (retry) {
        _after(kAutoCheckRetry, [this] { _auto_update_check(false); });
    }
}

// ---- dialogs ----

UpdateDialogContext UpdateActions::_dialog_context() const {
    // The version the dialogs compare with is the installed one, which a copy in place moved on.
    return {.window = c_.window, .local_version = c_.updater.local_version(), .open_url = c_.open_url};
}

VersionTexts UpdateActions::_merged_logs() const {
    return _merge_logs(c_.updater.local_update_history(), c_.updater.all_remote_changelogs());
}

void UpdateActions::show_update_dialog(const std::string& version) {
    if (update_dialog_) {
        update_dialog_->close();  // one offer at a time: an automatic check may find it again
    }
    // Kept so that the next offer can close this one. The accept action carries the offered
    // version along, so start_update gets the one the user saw.
    update_dialog_ = orvane::show_update_dialog(_dialog_context(), version, c_.updater.latest_changelog(),
                                                _merged_logs(), [this, version] { start_update(version); });
}

void UpdateActions::show_update_dialog_latest(const std::string& remote_version) {
    // The qualified name is needed: inside the class the member of the same name hides the free
    // function.
    orvane::show_update_dialog_latest(_dialog_context(), remote_version, _merged_logs());
}

void UpdateActions::show_manual_update_dialog(const std::string& version, const std::string& address) {
    // An empty address falls back to the package address of the current channel.
    const std::string target = address.empty() ? c_.updater.get_channel_urls().urls.package_url : address;
    orvane::show_manual_update_dialog(_dialog_context(), version, target);
}

// ---- the update ----

void UpdateActions::start_update(const std::string& version) {
    // Decided before the progress dialog exists, so updating() stays false and no download begins
    // on such an install.
    if (c_.system_install) {
        return _send_to_download_page(version);
    }
    if (progress_) {
        return;  // one update at a time
    }
    // From here updating() is true and a second start is refused, so each way the update can end
    // has to reset progress_.
    progress_ = std::make_unique<UpdateProgressDialog>(c_.window, version);
    const WindowRunner on_window = _window_runner();
    UpdateCallbacks callbacks;
    callbacks.set_btn_state = [this, on_window](const std::string& state) {
        // Does not go through _set_btn_state: its "normal" would also clear checking_, which
        // belongs to a check and not to the update.
        on_window([this, state] { c_.busy.set_enabled("check_update", state != "disabled"); });
    };
    // On the update's worker: the download waits until the server has ended, saved if it could be.
    callbacks.stop_server = [this, &server = c_.server, stop = stop_.get_token(), post = post_] {
        // Decides only whether the text is shown; stop_and_wait is called in both cases. The
        // server reference and the token are captured on their own, so the wait itself reads no
        // member of these actions.
        if (server.is_running()) {
            post([this] {
                if (progress_) {
                    progress_->set_text(_q("正在停止服务器..."));
                }
            });
        }
        server.stop_and_wait(stop);
    };
    callbacks.progress = [this, post = post_](int percent) {
        // progress_ is tested in the posted work, not on the worker: a report still queued when
        // the update has ended finds no dialog and is dropped.
        post([this, percent] {
            if (progress_) {
                progress_->set_progress(percent);
            }
        });
    };
    callbacks.progress_text = [this, post = post_](const std::string& text) {
        post([this, text] {
            if (progress_) {
                progress_->set_text(qs(text));
            }
        });
    };
    callbacks.error = [this, post = post_](const std::string& message) {
        post([this, message] { _on_update_error(message); });
    };
    callbacks.in_place_done = [this, post = post_](const std::string& done_version, int copied, int skipped) {
        post([this, done_version, copied, skipped] {
            // The dialog goes first, so updating() is already false while the window is rebuilt
            // and the result is shown.
            progress_.reset();
            refresh_after_update(done_version, copied, skipped);
        });
    };
    c_.updater.start_update(version, std::move(callbacks));
}

void UpdateActions::_on_update_error(const std::string& message) {
    const QString shown = is_fixed_failure(message) ? _q(message) : qs(message);
    if (progress_) {
        progress_->set_text(_q("更新失败: {}", shown.toStdString()));
    }
    c_.dialogs.error(c_.window, _q("更新错误"), shown);
    // Comes after the error call, so the dialog with the failure text, and with it the bar on a
    // second update, lasts until that call returns.
    progress_.reset();
}

void UpdateActions::refresh_after_update(const std::string& version, int copied, int skipped) {
    // The files on disk are the new version, so later checks compare against it; the code running
    // is still this one, so the window goes on saying so until the next start.
    c_.updater.set_local_version(version);
    // Set before the rebuild because make_about_page reads it for the remote label.
    installed_version_ = version;
    c_.rebuild_on_about();
    QString text = _q("已成功更新至 {}！\n\n已替换 {} 个文件", version, copied);
    // The two counts are separate: 40 copied and 0 skipped gives no line on files in use, while 40
    // and 2 adds one between the count and the closing sentence.
    if (skipped > 0) {
        text += '\n' + _q("跳过 {} 个被占用文件（下次启动后生效）", skipped);
    }
    text += QStringLiteral("\n\n") + _q("新版本将在程序下次启动时生效。");
    c_.dialogs.info(c_.window, _q("成功"), text);
}

void UpdateActions::_send_to_download_page(const std::string& version) {
    const QString text =
        _q("此副本由系统的软件包管理器安装，不能自行更新。\n请通过软件包管理器更新，或下载 {} 的安装包。",
           version);
    const QString title = _q("请通过软件包管理器更新");
    // Without a homepage there is nothing to open, so the text is shown as a notice and not as a
    // question.
    if (c_.maker.homepage.empty()) {
        c_.dialogs.info(c_.window, title, text);
        return;
    }
    // The question carries the message itself, so it is asked even when open_url is empty. The
    // test after it matters because calling an empty std::function throws.
    if (c_.dialogs.ask_yes_no(c_.window, title, text + QStringLiteral("\n\n") + _q("是否打开下载页？")) &&
        c_.open_url) {
        c_.open_url(qs(c_.maker.homepage));
    }
}

}  // namespace orvane
