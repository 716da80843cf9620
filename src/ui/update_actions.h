#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/updater.h"
#include "ui/dialogs/update_dialogs.h"
#include "ui/ui_queue.h"
#include "ui/views/about_page.h"

class QWidget;

namespace orvane {

class BusyActions;
class Clock;
class ConfigManager;
class Dialogs;
class ServerManager;

// The update service as the window builds it: its clock and its folder for downloads and the
// history are the window's unless the caller chose others.
UpdaterOptions window_updater_options(UpdaterOptions options, const std::string& data_dir, Clock& clock);

struct UpdateActionsContext {
    Updater& updater;
    ConfigManager& config;
    ServerManager& server;
    Dialogs& dialogs;
    BusyActions& busy;
    UiQueue& queue;
    Clock& clock;                 // the automatic check's waits
    QWidget* window;              // owner of the dialogs and boxes
    bool system_install = false;  // installed by the package manager: never replaces its own files
    MakerIdentity maker{};        // the About page's rows; the homepage is the download page
    std::function<void(const std::string& line)> log;
    std::function<bool()> save_config;
    std::function<void(const QString& address)> open_url;
    // After an update copied in place: the whole window built anew, showing the About page.
    std::function<void()> rebuild_on_about;
};

// The self-update in the window: the About page's channel switch, tip and checks, the automatic
// check at start with its one retry, the update dialogs, and the update itself with its progress.
// The service's callbacks come from its workers and are carried out on the window thread.
class UpdateActions {
public:
    explicit UpdateActions(UpdateActionsContext context);
    ~UpdateActions();
    UpdateActions(const UpdateActions&) = delete;
    UpdateActions& operator=(const UpdateActions&) = delete;

    // The About page, built for the window's current language and state.
    AboutPage* make_about_page(QWidget* parent);

    void switch_update_channel(const std::string& key);
    void update_channel_tip();
    QString channel_tip_text() const;
    void set_auto_check_update(bool on);
    void check_controller_update(bool silent = false);
    // Waits 10 s on the window's clock, then runs the automatic check (when it is on).
    void arm_auto_check();
    void _auto_update_check(bool retry = true);
    void _on_auto_check_done(bool has_update, const std::optional<std::string>& remote, bool retry);
    void _update_check_failed(const std::string& message);
    void start_update(const std::string& version);
    void refresh_after_update(const std::string& version, int copied, int skipped);

    void show_update_dialog(const std::string& version);
    void show_update_dialog_latest(const std::string& remote_version);
    void show_manual_update_dialog(const std::string& version, const std::string& address);

    bool checking() const { return checking_; }
    bool updating() const { return progress_ != nullptr; }
    UpdateProgressDialog* progress_dialog() const { return progress_.get(); }
    // The version that runs; a copy in place changes only what is installed (updater.local_version()).
    const std::string& local_version() const { return local_version_; }

private:
    UpdateDialogContext _dialog_context() const;
    VersionTexts _merged_logs() const;
    void _set_btn_state(const std::string& state);
    void _set_remote_label(const QString& text);
    void _on_update_error(const std::string& message);
    void _send_to_download_page(const std::string& version);
    // `then` on the window thread after `delay` on the window's clock; dropped when the window goes.
    void _after(std::chrono::milliseconds delay, std::function<void()> then);
    // Runs work on the window thread: at once when called there, else through the queue.
    using WindowRunner = std::function<void(std::function<void()>)>;
    WindowRunner _window_runner() const;

    UpdateActionsContext c_;
    UiQueue::Poster post_;
    std::string local_version_;
    std::string installed_version_;  // copied in place in this run, running from the next start
    bool checking_ = false;
    bool auto_check_done_ = false;
    std::function<void(bool, const std::optional<std::string>&)> pending_check_cb_;
    std::unique_ptr<UpdateProgressDialog> progress_;
    QPointer<AboutPage> about_;
    QPointer<QDialog> update_dialog_;
    std::stop_source stop_;  // ends a stop of the server that an update waits for
};

}  // namespace orvane
