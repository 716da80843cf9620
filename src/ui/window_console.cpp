/*
 * Carries out the web console's commands by handing them to the window with ui_call and answering
 * through each command's `done`. Most answer inside that call; a backup answers later, when the
 * window reports its end. Reading the blueprint folder is the exception that waits for the window,
 * for a limited time. The update check goes straight to the updater instead.
 */
#include "ui/window_console.h"

#include <future>

#include "ui/app.h"
#include "ui/views/blueprints_page.h"

namespace orvane {

WindowConsole::WindowConsole(App& window, ConsoleServices services)
    : ServiceConsole(std::move(services)), window_(window) {}

// Stopped here rather than left to the base destructor: by then this part of the object is gone,
// and virtual calls would reach the ServiceConsole versions.
WindowConsole::~WindowConsole() {
    stop_work();
}

std::string WindowConsole::blueprint_dir() const {
    // The page's folder field counts, and only the window thread may read it.
    auto answer = std::make_shared<std::promise<std::string>>();
    // The promise is shared with the queued call because this method may give up waiting and
    // return first; the late call can then still set its value.
    std::future<std::string> folder = answer->get_future();
    window_.ui_call([this, answer] {
        BlueprintsPage* page = window_.blueprints_page();
        answer->set_value(page ? page->get_blueprint_dir() : ServiceConsole::blueprint_dir());
    });
    // A window busy for long (a box opened by queued work still drains) falls back to the setting.
    if (folder.wait_for(std::chrono::seconds(3)) == std::future_status::ready) {
        return folder.get();
    }
    return ServiceConsole::blueprint_dir();
}

void WindowConsole::start_server(ConsoleDone done) {
    window_.ui_call([this, done] {
        const auto [ok, error] = window_.start_server_quietly();
        done(ok, error);
    });
}

void WindowConsole::stop_server(ConsoleDone done) {
    // stop_server hands back no outcome here, so `done` reports success as soon as it returns.
    window_.ui_call([this, done] {
        window_.stop_server();
        done(true, "");
    });
}

void WindowConsole::restart_server(ConsoleDone done) {
    window_.ui_call([this, done] {
        // The exception is turned into an answer; if it left the lambda, `done` would not be
        // called and the console would get no reply.
        try {
            window_.restart_server();
            done(true, "");
        } catch (const std::exception& error) {
            done(false, error.what());  // a field that holds no number
        }
    });
}

void WindowConsole::select_monitored_server(int index, ConsoleDone done) {
    window_.ui_call([this, index, done] { done(window_.select_monitored_index(index), ""); });
}

void WindowConsole::backup_now(ConsoleDone done) {
    // `done` travels into the backup's own callback, so the reply tells how the backup ended, not
    // merely that it was started.
    window_.ui_call(
        [this, done] { window_.manual_backup([done](bool ok) { done(ok, ok ? "" : "备份失败"); }); });
}

void WindowConsole::store_watched_token(const std::string& token, ConsoleDone done) {
    window_.ui_call([this, token, done] {
        const bool stored = window_.admin().store_watched_token(token);
        done(stored, stored ? "" : "无法保存 Token");
    });
}

void WindowConsole::blueprints_changed() {
    window_.ui_call([this] {
        // Without a page there is no list to refresh, and the call does nothing.
        if (BlueprintsPage* page = window_.blueprints_page()) {
            page->refresh_blueprint_list();
        }
    });
}

// The updater is captured by reference and must outlive the check. A missing remote version means
// that the check did not reach its source, reported as reached = false with an empty version text.
void WindowConsole::check_update(std::function<void(const ConsoleUpdateCheck&)> done) {
    Updater& updater = window_.updater;
    CheckCallbacks callbacks;
    // Called exactly once whatever the check meets; no dialog, no label, no button of the window.
    callbacks.on_result = [&updater, done](bool has_update, const std::optional<std::string>& remote) {
        done({.reached = remote.has_value(),
              .has_update = has_update,
              .local_version = updater.local_version(),
              .remote_version = remote.value_or(""),
              .channel = updater.get_channel_urls().name});
    };
    updater.run_check(true, std::move(callbacks));
}

}  // namespace orvane
