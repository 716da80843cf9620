// The server's buttons: start, stop, restart, console, install and SteamCMD, delete, save folder.
#include <QAbstractButton>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPushButton>
#include <QUrl>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "core/file_tree.h"
#include "ui/app.h"
#include "ui/callback_guard.h"
#include "ui/qt_text.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

int whole_number(const WindowVariable& variable) {
    const long long value = variable.integer();
    if (value < 0 || value > std::numeric_limits<int>::max()) {
        throw std::out_of_range("not a usable number: \"" + variable.text().toStdString() + "\"");
    }
    return int(value);
}

void enable(QAbstractButton* button, bool on) {
    if (button) {
        button->setEnabled(on);
    }
}

// The delete button lives in the navigation, which layout switches rebuild.
void enable_delete_buttons(App& app, bool on) {
    for (QPushButton* button : app.findChildren<QPushButton*>("delete_server")) {
        button->setEnabled(on);
    }
}

bool refused_by_system(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
           error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy;
}

// What the program itself puts under an install root. Only these go: the root can be the
// program's own folder, holding its settings (and, installed portably, the program), or a folder
// the user keeps other things in.
std::vector<fs::path> installation_parts(const std::string& root) {
    const InstallPaths paths = get_paths(root);
    return {fs_path(paths.server_dir), fs_path(paths.steamcmd_dir), fs_path(paths.backup_dir),
            fs_path(root) / "manager_logs"};
}

}  // namespace

std::function<void(std::function<void()>)> App::_handoff() const {
    return [handoff = worker_handoff_](std::function<void()> work) {
        const std::lock_guard lock(handoff->mutex);
        if (handoff->app) {
            handoff->app->ui_call(std::move(work));
        }
    };
}

void App::_stop_server_actions() {
    {
        const std::lock_guard lock(worker_handoff_->mutex);
        worker_handoff_->app = nullptr;
    }
    server_action_workers_.stop_all();
}

ServerStartArgs App::_start_kwargs_from_vars() const {
    const Json custom = config.get("custom_startup_params", "");
    return {var("install_path").text().toStdString(), whole_number(var("game_port")),
            whole_number(var("beacon_port")), whole_number(var("max_players")),
            custom.is_string() ? custom.get<std::string>() : std::string()};
}

void App::start_server() {
    if (var("install_path").text().trimmed().isEmpty()) {
        dialogs->error(this, _q("错误"), _q("请先设置安装根目录"));
        return;
    }
    // A second launch beside a live server would fight it for its ports and lose track of it;
    // the 3-second autostart, a restart's late request and the web console can all ask while one runs.
    if (server.is_running()) {
        return;
    }
    ServerStartArgs args;
    try {
        args = _start_kwargs_from_vars();
    } catch (...) {
        // Event reactions call this from the queue, which would drop the error unseen.
        report_current_exception(QStringLiteral("start_server"));
        return;
    }
    config.set("monitor_host", var("monitor_host").text().toStdString());
    config.set("api_token", var("api_token").text().toStdString());
    config.set("game_port", args.game_port);
    const auto [started, error] = server.start(args.install_path, args.game_port, args.beacon_port,
                                               args.max_players, args.custom_params);
    if (!started) {
        dialogs->error(this, _q("错误"), _q(error));
        return;
    }
    set_running_ui();
}

void App::stop_server() {
    server.stop();
    set_stopped_ui();
}

void App::restart_server() {
    server.restart(_start_kwargs_from_vars());
}

void App::set_running_ui() {
    enable(start_btn, false);
    enable(stop_btn, true);
    enable(restart_btn, true);
}

void App::set_stopped_ui() {
    enable(start_btn, true);
    enable(stop_btn, true);  // a second press still ends server processes found by name
    enable(restart_btn, false);
}

void App::toggle_console_window() {
    if (server.set_console_visible(!console_shown_)) {
        console_shown_ = !console_shown_;
    }
    const auto found = action_buttons.find("console");
    if (found != action_buttons.end() && found->second) {
        // The button carries its whole text, emoji included: an icon would go stale as it changes.
        found->second->setText(console_shown_ ? _q("🙈 隐藏控制台") : _q("🖥️ 显示控制台"));
    }
}

std::optional<std::string> App::_install_root_or_refuse() {
    if (var("install_path").text().trimmed().isEmpty()) {
        dialogs->error(this, _q("错误"), _q("请先设置安装根目录"));
        return std::nullopt;
    }
    return var("install_path").text().toStdString();
}

void App::install_server() {
    const std::optional<std::string> root = _install_root_or_refuse();
    if (!root) {
        return;
    }
    const InstallPaths paths = get_paths(*root);
    if (!QFileInfo::exists(qs(paths.steamcmd_exe)) &&
        dialogs->ask_yes_no(this, QStringLiteral("SteamCMD"),
                            _q("未找到 SteamCMD，是否下载到:\n{}?", paths.steamcmd_dir))) {
        _fetch_steamcmd(paths.steamcmd_dir);
        return;  // the install waits for the next press
    }
    set_button_state("install", "disabled");
    server.install_or_update(*root, var("branch").text().toStdString(), _reenabling_completion("install"));
}

void App::update_steamcmd() {
    const std::optional<std::string> root = _install_root_or_refuse();
    if (!root) {
        return;
    }
    const InstallPaths paths = get_paths(*root);
    if (!QFileInfo::exists(qs(paths.steamcmd_exe)) &&
        dialogs->ask_yes_no(this, QStringLiteral("SteamCMD"), _q("未找到 SteamCMD，是否下载?"))) {
        _fetch_steamcmd(paths.steamcmd_dir);
        return;
    }
    set_button_state("steamcmd", "disabled");
    server.update_steamcmd(*root, _reenabling_completion("steamcmd"));
}

void App::_fetch_steamcmd(const std::string& folder) {
    // Both buttons would download into the same folder; neither may start a second download.
    set_button_state("install", "disabled");
    set_button_state("steamcmd", "disabled");
    server.download_steamcmd(folder, [this, handoff = _handoff()](bool success, const std::string& message) {
        handoff([this, success, message] { _steamcmd_done(success, message); });
    });
}

ServerManager::Completion App::_reenabling_completion(const std::string& button) {
    return [this, button, handoff = _handoff()](bool success, const std::string& message) {
        handoff([this, button, success, message] {
            if (success) {
                dialogs->info(this, _q("成功"), _q(message));
            } else {
                dialogs->error(this, _q("失败"), _q(message));  // an exit code or the system's words
            }
            set_button_state(button, "normal");
        });
    };
}

void App::_steamcmd_done(bool success, const std::string& message) {
    set_button_state("install", "normal");
    set_button_state("steamcmd", "normal");
    if (success) {
        dialogs->info(this, _q("成功"), _q(message));
    } else {
        dialogs->error(this, _q("错误"), _q(message));
    }
}

void App::delete_server_confirm() {
    const QString root = var("install_path").text();
    if (root.trimmed().isEmpty() || !QFileInfo(root).isDir()) {
        dialogs->warning(this, _q("提示"), _q("目录无效"));
        return;
    }
    if (!dialogs->ask_yes_no_warning(this, _q("⚠️ 确认删除"),
                                     _q("将永久删除:\n{}\n\n此操作不可逆！", root.toStdString()))) {
        return;
    }
    if (!dialogs->ask_yes_no_warning(this, _q("最终确认"), _q("确定要删除吗？"))) {
        return;
    }
    log_message(_(">>> 删除服务器..."));
    enable_delete_buttons(*this, false);
    const std::string target = root.toStdString();
    if (!server_action_workers_.spawn(
            [this, target](std::stop_token stop) { _delete_installation(target, stop); })) {
        enable_delete_buttons(*this, true);
    }
}

void App::_delete_installation(const std::string& root, std::stop_token stop) {
    const auto handoff = _handoff();
    if (server.is_running() || server.pending_restart()) {
        // The safe stop saves first: nothing is deleted before the server has ended.
        if (!server.stop_and_wait(stop)) {
            return;  // the window is closing: nothing is deleted half-asked
        }
        handoff([this] { set_stopped_ui(); });
        if (!clock.sleep_for(std::chrono::seconds(3), stop)) {
            return;
        }
    }
    std::error_code failure;
    std::string failure_text;
    try {
        for (const fs::path& part : installation_parts(root)) {
            fs::remove_all(part);
        }
        // The root goes too when nothing of anyone else's is left in it; a link to it stays.
        std::error_code not_removed;
        if (fs::is_directory(fs::symlink_status(fs_path(root), not_removed))) {
            fs::remove(fs_path(root), not_removed);
        }
    } catch (const fs::filesystem_error& error) {
        failure = error.code();
        failure_text = error.what();
    } catch (const std::exception& error) {
        failure = std::make_error_code(std::errc::io_error);
        failure_text = error.what();
    }
    handoff([this, failure, failure_text] {
        enable_delete_buttons(*this, true);
        if (!failure) {
            var("install_path").set_text(QString());
            config.set("install_path", "");
            save_config();
            dialogs->info(this, _q("成功"), _q("已删除"));
        } else if (refused_by_system(failure)) {
            dialogs->error(this, _q("失败"), _q("权限不足或文件被占用"));
        } else {
            dialogs->error(this, _q("错误"), qs(failure_text));
        }
    });
}

void App::open_save_directory() {
    const Json setting = config.get("save_game_path", "");
    const std::string folder = setting.is_string() ? setting.get<std::string>() : std::string();
    std::error_code error;
    fs::create_directories(fs_path(folder), error);
    if (error || folder.empty()) {
        const std::error_code reason = error ? error : std::make_error_code(std::errc::invalid_argument);
        dialogs->error(this, _q("错误"), qs(reason.message() + ": '" + folder + "'"));
        return;
    }
    const bool opened =
        open_folder ? open_folder(qs(folder)) : QDesktopServices::openUrl(QUrl::fromLocalFile(qs(folder)));
    if (!opened) {
        dialogs->error(this, _q("错误"), _q("无法打开目录: {}", folder));
    }
}

}  // namespace orvane
