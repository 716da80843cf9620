#include <QString>
#include <array>
#include <string_view>

#include "core/i18n.h"
#include "core/server_launch.h"
#include "core/server_manager.h"

namespace orvane {
namespace {

constexpr std::array<std::string_view, 4> JOIN_WORDS = {"join succeeded", "player connected", "has joined",
                                                        "client joined"};
constexpr std::array<std::string_view, 5> LEAVE_WORDS = {"player disconnected", "has left", "client left",
                                                         "player left", "disconnect"};

bool contains_any(const std::string& text, const auto& words) {
    for (std::string_view word : words) {
        if (text.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

void ServerManager::_on_output_line(const std::string& line) {
    _log(line);  // the server's own words are never translated
    const std::string lower = QString::fromStdString(line).toLower().toStdString();
    if (contains_any(lower, JOIN_WORDS)) {
        const int count = ++player_count_;
        bus_.emit(EV::PLAYER_JOIN, {{"count", count}});
        _log(_("👤 玩家加入，当前在线: {}", count));
    } else if (contains_any(lower, LEAVE_WORDS)) {
        int count = player_count_.load();
        while (count > 0 && !player_count_.compare_exchange_weak(count, count - 1)) {
        }
        count = count > 0 ? count - 1 : 0;
        bus_.emit(EV::PLAYER_LEAVE, {{"count", count}});
        _log(_(" 玩家离开，当前在线: {}", count));
    }
}

bool ServerManager::_superseded(const std::shared_ptr<Launch>& launch) const {
    const auto current = _current_launch();
    return current && current != launch;
}

void ServerManager::_end_launch(const std::shared_ptr<Launch>& launch) {
    // A newer launch owns the window's running state by now; this one must not turn it off.
    if (!_superseded(launch)) {
        bus_.emit(EV::SERVER_STATE, {{"running", false}});
    }
}

void ServerManager::_supervise(std::shared_ptr<Launch> launch, ProcessSpec command, std::stop_token stop) {
    if (launch->stopped) {
        return _end_launch(launch);  // stopped before it could start
    }
    std::string error;
    std::unique_ptr<QProcess> process = start_process(command, error);
    if (!process) {
        _log(_("启动错误: {}", error));
        _pending_restart = false;
        launch->exited = true;
        return _end_launch(launch);
    }
    launch->started = true;
    bus_.emit(EV::SERVER_STATE, {{"running", true}});

    if (read_output_lines(*process, stop, [this](const std::string& line) { _on_output_line(line); }) ==
        ReadEnd::stop_requested) {
        return abandon_running_process(std::move(process));  // the manager goes; the server stays
    }
    launch->exited = true;
    const int exit_code = exit_code_of(*process);
    _log(_("服务器退出码: {}", exit_code));
    _handle_exit(launch, exit_code, stop);
}

void ServerManager::_handle_exit(const std::shared_ptr<Launch>& launch, int exit_code, std::stop_token stop) {
    const bool restart_wanted = is_truthy(config_.get("auto_restart", true));
    const auto stop_asked = [&] { return manual_stop_requested_.load() || launch->stopped.load(); };
    if (exit_code == 0 || !restart_wanted || stop_asked()) {
        manual_stop_requested_ = false;
        _pending_restart = false;
        return _end_launch(launch);
    }

    _pending_restart = true;
    _log(_("⚠️ 异常退出，5秒后自动重启..."));
    if (!clock_.sleep_for(std::chrono::seconds(5), stop)) {
        return;
    }
    if (stop_asked() || !_pending_restart) {
        _log(_("ℹ️ 自动重启已取消"));
        _pending_restart = false;
        return _end_launch(launch);
    }
    bool cancelled = false;
    {
        std::lock_guard lock(_restart_lock);
        cancelled = stop_asked() || !_pending_restart;
        _pending_restart = false;
    }
    if (cancelled) {
        return _end_launch(launch);  // outside the lock: a subscriber may call stop()
    }
    _log(_("🔄 执行自动重启..."));
    bus_.emit(EV::AUTO_RESTART);
}

}  // namespace orvane
