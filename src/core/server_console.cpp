/*
 * Finds the server's console windows by their titles and hides or shows them. After a launch a
 * worker thread waits for the server to start, then looks for a visible console until it has
 * hidden one, the server exits or the time is up. set_console_visible() acts at once on the
 * windows present at that moment. Both use the same title search.
 */
#include "core/i18n.h"
#include "core/server_launch.h"
#include "core/server_manager.h"
#include "platform/dedicated_server.h"

namespace orvane {
namespace {

// Titles are compared with exact case.
bool is_console_title(const std::string& title) {
    for (const char* word : platform::dedicated_server::CONSOLE_TITLE_WORDS) {
        if (title.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The watcher asks for visible windows only, so one already hidden does not count as found.
// set_console_visible() needs the hidden ones too, or it could not bring them back.
std::vector<platform::TopLevelWindow> console_windows(bool visible_only) {
    std::vector<platform::TopLevelWindow> found;
    for (platform::TopLevelWindow& window : platform::list_top_level_windows()) {
        if (!window.title.empty() && is_console_title(window.title) && (window.visible || !visible_only)) {
            found.push_back(std::move(window));
        }
    }
    return found;
}

}  // namespace

std::vector<platform::TopLevelWindow> ServerManager::_find_console_hwnds() const {
    return console_windows(false);
}

void ServerManager::_hide_console_window_async(int limit_seconds) {
    if (!platform::server_has_console_window()) {
        return;  // nothing to look for here: no thread waking for two minutes in vain
    }
    workers_.spawn([this, limit_seconds](std::stop_token stop) { _watch_console(limit_seconds, stop); });
}

// Both waits share one deadline: with a limit of 120 seconds, a launch seen after 30 leaves 90 to
// find its window.
void ServerManager::_watch_console(int limit_seconds, std::stop_token stop) {
    const QDateTime deadline = clock_.now().addSecs(limit_seconds);
    std::shared_ptr<Launch> launch;
    while (clock_.now() < deadline) {
        const auto current = _current_launch();
        // A launch that has already exited is passed over, so the worker goes on waiting for a
        // running one.
        if (current && current->started && !current->exited) {
            launch = current;
            break;
        }
        if (!clock_.sleep_for(std::chrono::seconds(1), stop)) {
            return;
        }
    }
    if (!launch) {
        return;
    }
    // The loop stays with the launch it picked and ends when that one exits, even if another has
    // started since. The shared pointer keeps it alive meanwhile.
    while (clock_.now() < deadline && !launch->exited) {
        const auto windows = console_windows(true);
        if (!windows.empty()) {
            for (const auto& window : windows) {
                platform::set_window_shown(window.id, false);
            }
            _log(_("🙈 已隐藏服务器控制台窗口"));
            // The watch ends with the first pass that finds something; a console that opens later
            // stays visible.
            return;
        }
        if (!clock_.sleep_for(std::chrono::seconds(2), stop)) {
            return;
        }
    }
}

bool ServerManager::set_console_visible(bool show) {
    const auto windows = _find_console_hwnds();
    if (windows.empty()) {
        _log(_("⚠️ 未找到服务器控制台窗口（服务器可能未运行）"));
        return false;
    }
    for (const auto& window : windows) {
        platform::set_window_shown(window.id, show);
        if (show) {
            platform::bring_to_front(window.id);
        }
    }
    _log(show ? _("👁️ 已显示服务器控制台窗口") : _("🙈 已隐藏服务器控制台窗口"));
    return true;
}

}  // namespace orvane
