#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "config/config_manager.h"
#include "core/providers/base_provider.h"
#include "ui/busy_actions.h"
#include "ui/views/cloud_card.h"

class QWidget;

namespace orvane {

class Clock;
class Dialogs;
class UiQueue;

// What the cloud card's actions need of the window.
struct CloudActionsContext {
    ConfigManager& config;
    Dialogs& dialogs;
    BusyActions& busy;
    UiQueue& queue;  // the workers' progress reaches the card through it
    Clock& clock;
    QWidget* window;  // the parent of boxes
    std::function<void(const std::string& line)> log;
    std::function<bool()> save_config;
    DriveEndpoints endpoints = {};  // empty members: the drives' own addresses
    // The drive an authorisation talks to, built on the settings; empty: the registry's.
    std::function<std::unique_ptr<BaseProvider>(const Json& settings)> make_provider = {};
    // Opens the page of a device-code authorisation; empty: the default browser.
    std::function<void(const QString& url)> open_url = {};
};

// The cloud card: the drive's choice and authorisation, the list of saves in the cloud, uploading
// the newest save and bringing one back into the save folder. Window thread; every call to a
// drive runs on a worker, one at a time (two could both spend Aliyun Drive's single-use refresh
// token), with the card's buttons disabled until it ends. Transfers show their progress and can be
// cancelled; credentials a drive renews are stored at once; no credential ever reaches a label, a
// box or a log line.
class CloudActions {
public:
    explicit CloudActions(CloudActionsContext context);
    ~CloudActions();
    CloudActions(const CloudActions&) = delete;
    CloudActions& operator=(const CloudActions&) = delete;

    CloudCardActions card_actions();
    // A card just built (at start, after a language switch or an import) shows what its
    // predecessor showed.
    void attach(CloudCard* card);
    // At start: with stored credentials, a quiet listing on a worker says whether they still work.
    void check_stored_credentials();

    void on_cloud_provider_change(const QString& shown_name);
    void cloud_auth();
    void cloud_list_saves();
    void cloud_upload_save();
    void cloud_download_save();
    // Ends the transfer or the authorisation wait under way.
    void cancel();

    // The newest ".sav" (any case) under `folder` and its sub-folders: (file name, full path), or
    // two empty texts.
    static std::pair<std::string, std::string> _find_latest_save(const std::string& folder);
    // What the list shows for the result of a listing.
    static QString listing_text(const Json& result);
    // 1,048,575 bytes are "1024 KB", 1,048,576 are "1.0 MB".
    static QString size_text(long long bytes);

private:
    using Then = std::function<void()>;
    // Runs `work` on a worker with every cloud button disabled; false when one is under way.
    bool _run(std::function<Then(std::stop_token)> work);
    void _action_ended();
    void _start_cloud_auth_poll(std::shared_ptr<BaseProvider> provider, int interval, const std::string& key);
    void _on_cloud_auth_done(const Json& result, const std::string& key);
    void _on_cloud_auth_cancelled();
    std::optional<QString> _show_input_dialog(const QString& title, const QString& message);
    void _update_cloud_buttons();
    void _on_cloud_list_done(const Json& result, const Json& used);
    void _on_credentials_checked(const Json& result, const Json& used);
    void _on_cloud_upload_done(const Json& result, const Json& used, bool cancelled);
    void _on_cloud_download_done(const Json& result, const Json& used, const std::string& name,
                                 bool cancelled);

    std::unique_ptr<BaseProvider> _make_provider(const Json& settings) const;
    // A transfer's stop, which quitting requests too, and the progress it reports to the card.
    std::shared_ptr<std::stop_source> _begin_transfer(const std::string& key, const QString& working);
    void _end_transfer(const std::string& key);
    ProgressCallback _progress_reporter();
    // Stores what a drive renewed during the action, whatever its outcome.
    void _store_renewed(const Json& result);
    // After a failure: the status says so when the drive refused the credentials.
    void _note_refusal(const Json& result);
    // A provider's message as the user sees it: translated where the catalogue knows it, with
    // every credential of `used`, of the settings and of a pasted text blanked out.
    std::string _shown(const std::string& message, const Json& used) const;
    // Any text with those credentials blanked out.
    std::string _blanked(const std::string& text, const Json& used) const;

    void _show_status(const QString& text, CloudCard::Tone tone);
    void _show_listing(const QString& text);
    void _show_progress(int percent, const QString& text);
    void _show_working(const std::string& key, const QString& text);

    CloudActionsContext c_;
    QPointer<CloudCard> card_;
    bool working_ = false;
    std::shared_ptr<std::stop_source> _cloud_auth_poll_stop;
    std::shared_ptr<std::stop_source> transfer_stop_;
    std::string pasted_;  // the credential being checked, to be kept out of what is shown

    // What the card shows, for a card built anew.
    struct Shown {
        QString status;
        CloudCard::Tone tone = CloudCard::Tone::neutral;
        std::optional<QString> listing;  // none: the card's start text
        int percent = -1;                // -1: no transfer; with `waiting`, an authorisation wait
        bool waiting = false;
        QString progress_text;
        std::map<std::string, QString> working;  // busy key -> what its button says meanwhile
    } shown_;
};

}  // namespace orvane
