#include "ui/server_actions.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <system_error>

#include "core/file_tree.h"
#include "core/setting_numbers.h"
#include "core/utils.h"
#include "ui/busy_actions.h"
#include "ui/callback_guard.h"
#include "ui/dialogs/dialogs.h"
#include "ui/qt_text.h"
#include "ui/settings_model.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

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

// The parts that are there now, one per line, for the question before a delete.
QString parts_present(const std::string& root) {
    QStringList lines;
    for (const fs::path& part : installation_parts(root)) {
        std::error_code missing;
        if (fs::exists(part, missing)) {
            lines << QStringLiteral("  • ") + QString::fromStdString(path_text(part.filename())) + "/";
        }
    }
    return lines.isEmpty() ? _q("（没有本程序的安装内容）") : lines.join('\n');
}

}  // namespace

ServerStartArgs ServerActions::start_args() const {
    const Json custom = c_.config.get("custom_startup_params", "");
    // A port or a number of players as typed; the server gets nothing outside what it can use.
    return {c_.model.var("install_path").text().toStdString(),
            c_.model.whole_number("game_port", LOWEST_PORT, HIGHEST_PORT),
            c_.model.whole_number("beacon_port", LOWEST_PORT, HIGHEST_PORT),
            c_.model.whole_number("max_players", 1, MOST_PLAYERS),
            custom.is_string() ? custom.get<std::string>() : std::string()};
}

void ServerActions::start() {
    const auto [started, error] = start_quietly();
    if (!started && !error.empty()) {
        c_.dialogs.error(c_.window, _q("错误"), _q(error));
    }
}

std::pair<bool, std::string> ServerActions::start_quietly() {
    if (c_.model.var("install_path").text().trimmed().isEmpty()) {
        return {false, "请先设置安装根目录"};
    }
    // A second launch beside a live server would fight it for its ports and lose track of it;
    // the 3-second autostart, a restart's late request and the web console can all ask while one runs.
    if (c_.server.is_running()) {
        return {true, {}};
    }
    ServerStartArgs args;
    try {
        args = start_args();
    } catch (...) {
        // Event reactions call this from the queue, which would drop the error unseen.
        report_current_exception(QStringLiteral("start_server"));
        return {false, {}};
    }
    c_.config.set("monitor_host", c_.model.var("monitor_host").text().toStdString());
    c_.config.set("api_token", c_.model.var("api_token").text().toStdString());
    c_.config.set("game_port", args.game_port);
    const auto [started, error] = c_.server.start(args.install_path, args.game_port, args.beacon_port,
                                                  args.max_players, args.custom_params);
    if (!started) {
        return {false, error};
    }
    c_.show_running(true);
    return {true, {}};
}

void ServerActions::stop() {
    // The buttons follow the server's own reports: stopping, then stopped once it has ended.
    c_.server.stop();
}

void ServerActions::restart() {
    c_.server.restart(start_args());
}

void ServerActions::toggle_console() {
    if (c_.server.set_console_visible(!console_shown_)) {
        console_shown_ = !console_shown_;
    }
    c_.show_console_state(console_shown_);
}

std::optional<std::string> ServerActions::_install_root_or_refuse() {
    if (c_.model.var("install_path").text().trimmed().isEmpty()) {
        c_.dialogs.error(c_.window, _q("错误"), _q("请先设置安装根目录"));
        return std::nullopt;
    }
    return c_.model.var("install_path").text().toStdString();
}

bool ServerActions::_stopped_first(const char* key, void (ServerActions::*then)()) {
    if (!c_.server.is_running()) {
        return true;
    }
    // SteamCMD beside a running server would replace its files under it.
    if (!c_.dialogs.ask_yes_no(c_.window, _q("服务器正在运行"),
                               _q("服务器正在运行。要先停止它（会先存档），然后继续吗？"))) {
        return false;
    }
    const std::optional<BusyActions::Finish> finish = c_.busy.begin({key});
    if (!finish) {
        return false;
    }
    c_.notice(_q("⏳ 正在停止服务器…"), true);
    c_.server.stop(
        [this, then, finish = *finish](StopOutcome) { finish([this, then] { (this->*then)(); }); });
    return false;
}

void ServerActions::install() {
    if (c_.busy.busy("install") || (c_.confirm_update && !c_.confirm_update())) {
        return;
    }
    _install_confirmed();
}

void ServerActions::_install_confirmed() {
    const std::optional<std::string> root = _install_root_or_refuse();
    if (!root || !_stopped_first("install", &ServerActions::_install_confirmed)) {
        return;
    }
    const InstallPaths paths = get_paths(*root);
    if (!QFileInfo::exists(qs(paths.steamcmd_exe)) &&
        c_.dialogs.ask_yes_no(c_.window, QStringLiteral("SteamCMD"),
                              _q("未找到 SteamCMD，是否下载到:\n{}?", paths.steamcmd_dir))) {
        _fetch_steamcmd(paths.steamcmd_dir);
        return;  // the install waits for the next press
    }
    const std::optional<BusyActions::Finish> finish = c_.busy.begin({"install"});
    if (!finish) {
        return;  // one is under way
    }
    c_.notice(_q("⏳ 正在安装/更新服务器，进度见实时日志…"), true);
    c_.server.install_or_update(
        *root, c_.model.var("branch").text().toStdString(),
        [this, finish = *finish](bool success, const std::string& message) {
            finish([this, success, message] { _show_steamcmd_result(success, message, "失败"); });
        },
        c_.model.var("server_beta_password").text().toStdString());
}

void ServerActions::update_steamcmd() {
    const std::optional<std::string> root = _install_root_or_refuse();
    if (!root || !_stopped_first("steamcmd", &ServerActions::update_steamcmd)) {
        return;
    }
    const InstallPaths paths = get_paths(*root);
    if (!QFileInfo::exists(qs(paths.steamcmd_exe)) &&
        c_.dialogs.ask_yes_no(c_.window, QStringLiteral("SteamCMD"), _q("未找到 SteamCMD，是否下载?"))) {
        _fetch_steamcmd(paths.steamcmd_dir);
        return;
    }
    const std::optional<BusyActions::Finish> finish = c_.busy.begin({"steamcmd"});
    if (!finish) {
        return;
    }
    c_.notice(_q("⏳ 正在更新 SteamCMD，进度见实时日志…"), true);
    c_.server.update_steamcmd(*root, [this, finish = *finish](bool success, const std::string& message) {
        finish([this, success, message] { _show_steamcmd_result(success, message, "失败"); });
    });
}

void ServerActions::_fetch_steamcmd(const std::string& folder) {
    // Both buttons would download into the same folder; neither may start a second download.
    const std::optional<BusyActions::Finish> finish = c_.busy.begin({"install", "steamcmd"});
    if (!finish) {
        return;
    }
    c_.notice(_q("⏳ 正在下载 SteamCMD…"), true);
    c_.server.download_steamcmd(folder, [this, finish = *finish](bool success, const std::string& message) {
        finish([this, success, message] { _show_steamcmd_result(success, message, "错误"); });
    });
}

void ServerActions::_show_steamcmd_result(bool success, const std::string& message,
                                          const char* failure_title) {
    c_.notice(_q(message), success);
    if (success) {
        c_.dialogs.info(c_.window, _q("成功"), _q(message));
    } else {
        c_.dialogs.error(c_.window, _q(failure_title), _q(message));  // an exit code or the system's words
    }
}

void ServerActions::delete_confirm() {
    const QString root = c_.model.var("install_path").text();
    if (root.trimmed().isEmpty() || !QFileInfo(root).isDir()) {
        c_.dialogs.warning(c_.window, _q("提示"), _q("目录无效"));
        return;
    }
    const std::string target = root.toStdString();
    if (!c_.dialogs.ask_yes_no_warning(
            c_.window, _q("⚠️ 确认删除"),
            _q("将永久删除安装根目录\n{}\n中的:\n{}"
               "\n\n目录中的其他文件会保留；删除后目录若已为空，目录本身也一并删除。\n\n此操作不可逆！",
               target, parts_present(target).toStdString()))) {
        return;
    }
    if (!c_.dialogs.ask_yes_no_warning(c_.window, _q("最终确认"), _q("确定要删除吗？"))) {
        return;
    }
    c_.log(_(">>> 删除服务器..."));
    c_.busy.run({"delete"},
                [this, target](std::stop_token stop) { return _delete_installation(target, stop); });
}

std::function<void()> ServerActions::_delete_installation(const std::string& root, std::stop_token stop) {
    if (c_.server.is_running() || c_.server.pending_restart()) {
        // The safe stop saves first: nothing is deleted before the server has ended.
        if (!c_.server.stop_and_wait(stop) || !c_.clock.sleep_for(std::chrono::seconds(3), stop)) {
            return {};  // the window is closing: nothing is deleted half-asked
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
    return [this, failure, failure_text] {
        c_.show_running(c_.server.is_running());
        if (!failure) {
            c_.model.var("install_path").set_text(QString());
            c_.config.set("install_path", "");
            c_.save_config();
            c_.dialogs.info(c_.window, _q("成功"), _q("已删除"));
        } else if (refused_by_system(failure)) {
            c_.dialogs.error(c_.window, _q("失败"), _q("权限不足或文件被占用"));
        } else {
            c_.dialogs.error(c_.window, _q("错误"), qs(failure_text));
        }
    };
}

void ServerActions::open_save_directory() {
    const Json setting = c_.config.get("save_game_path", "");
    const std::string folder = setting.is_string() ? setting.get<std::string>() : std::string();
    std::error_code error;
    fs::create_directories(fs_path(folder), error);
    if (error || folder.empty()) {
        const std::error_code reason = error ? error : std::make_error_code(std::errc::invalid_argument);
        c_.dialogs.error(c_.window, _q("错误"), qs(reason.message() + ": '" + folder + "'"));
        return;
    }
    const bool opened = c_.open_folder && *c_.open_folder
                            ? (*c_.open_folder)(qs(folder))
                            : QDesktopServices::openUrl(QUrl::fromLocalFile(qs(folder)));
    if (!opened) {
        c_.dialogs.error(c_.window, _q("错误"), _q("无法打开目录: {}", folder));
    }
}

}  // namespace orvane
