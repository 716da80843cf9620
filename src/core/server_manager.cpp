#include "core/server_manager.h"

#include <QDir>
#include <QFileInfo>

#include "core/i18n.h"
#include "core/server_launch.h"
#include "core/utils.h"
#include "platform/dedicated_server.h"
#include "platform/process_kill.h"

namespace orvane {
namespace {

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

}  // namespace

SteamCmdSource default_steamcmd_source() {
    return {platform::dedicated_server::STEAMCMD_DOWNLOAD_BASE, {}};
}

ServerManager::ServerManager(EventBus& bus, const ConfigManager& config, Clock& clock,
                             ServerManagerOptions options)
    : bus_(bus), config_(config), clock_(clock), options_(std::move(options)) {}

ServerManager::~ServerManager() {
    workers_.stop_all();
}

void ServerManager::_log(const std::string& message) {
    bus_.emit(EV::LOG, {{"message", message}});
}

std::shared_ptr<ServerManager::Launch> ServerManager::_current_launch() const {
    std::lock_guard lock(launch_mutex_);
    return process_;
}

bool ServerManager::is_running() const {
    const auto launch = _current_launch();
    return launch && launch->started && !launch->exited;
}

ServerManager::Result ServerManager::start(const std::string& install_root, int game_port, int beacon_port,
                                           int max_players, const std::string& custom_params) {
    if (install_root.empty()) {
        return {false, "请先设置安装根目录"};
    }
    const std::string server_dir = get_paths(install_root).server_dir;
    const std::string exe =
        QDir::toNativeSeparators(
            QDir(QString::fromStdString(server_dir)).filePath(platform::dedicated_server::LAUNCH_PROGRAM))
            .toStdString();
    if (!QFileInfo::exists(QString::fromStdString(exe))) {
        return {false, "服务器文件不存在"};
    }
    manual_stop_requested_ = false;
    _pending_restart = false;
    const std::vector<std::string> args = build_args(exe, game_port, beacon_port, max_players, custom_params);
    _log(_(">>> 正在启动服务器..."));
    _log(_("命令: {}", joined(args)));

    auto launch = std::make_shared<Launch>();
    {
        std::lock_guard lock(launch_mutex_);
        process_ = launch;
    }
    ProcessSpec command{args.front(), std::vector<std::string>(args.begin() + 1, args.end()), server_dir,
                        true};
    workers_.spawn([this, launch, command = std::move(command)](std::stop_token stop) mutable {
        _supervise(std::move(launch), std::move(command), stop);
    });
    _hide_console_window_async(120);
    return {true, ""};
}

void ServerManager::stop() {
    _log(_(">>> 正在停止服务器..."));
    {
        std::lock_guard lock(_restart_lock);
        manual_stop_requested_ = true;
        _pending_restart = false;
        if (const auto launch = _current_launch()) {
            launch->stopped = true;
        }
    }
    for (const char* image : platform::dedicated_server::IMAGE_NAMES) {
        switch (platform::kill_processes_named(image, std::chrono::seconds(10), options_.kill_only_under)) {
            case platform::KillOutcome::killed:
                _log(_("✅ 已结束: {}", image));
                break;
            case platform::KillOutcome::failed:
                _log(_("❌ taskkill {}", image));
                break;
            case platform::KillOutcome::none_found:
                break;
        }
    }
    {
        std::lock_guard lock(launch_mutex_);
        process_.reset();
    }
    bus_.emit(EV::SERVER_STATE, {{"running", false}});
}

void ServerManager::restart(const ServerStartArgs& args) {
    _log(_(">>> 重启服务器..."));
    manual_stop_requested_ = false;
    _pending_restart = false;
    stop();
    workers_.spawn([this, args](std::stop_token stop) {
        if (!clock_.sleep_for(std::chrono::seconds(2), stop)) {
            return;
        }
        manual_stop_requested_ = false;
        _log(_(">>> 重新启动服务器..."));
        bus_.emit(REQUEST_RESTART, {{"install_path", args.install_path},
                                    {"game_port", args.game_port},
                                    {"beacon_port", args.beacon_port},
                                    {"max_players", args.max_players},
                                    {"custom_params", args.custom_params}});
    });
}

void ServerManager::cancel_pending_restart() {
    std::lock_guard lock(_restart_lock);
    _pending_restart = false;
}

}  // namespace orvane
