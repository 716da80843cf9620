/*
 * Runs SteamCMD to install the server, update itself or name the build on offer, and downloads
 * SteamCMD in the first place. Installs and updates are first checked against a running server,
 * then go to a worker that calls _run_steamcmd and through it _steamcmd; the build query calls
 * _steamcmd on its caller's thread. A turn guarded by steamcmd_mutex_ keeps these runs and the
 * download apart. An install also raises installing_ before its worker exists, which makes start()
 * refuse until the install reports its end.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

#include "core/archive.h"
#include "core/file_tree.h"
#include "core/i18n.h"
#include "core/server_build.h"
#include "core/server_manager.h"
#include "core/utils.h"
#include "net/http_client.h"
#include "platform/dedicated_server.h"
#include "platform/safe_file.h"

namespace orvane {
namespace {

namespace server = platform::dedicated_server;

// Completions are optional, and calling an empty std::function would throw.
void finish(const ServerManager::Completion& done, bool success, const std::string& message) {
    if (done) {
        done(success, message);
    }
}

// The system's own words when the folder cannot be made; empty on success.
std::string make_folder(const std::string& folder) {
    std::error_code error;
    // The bytes are passed as UTF-8, since a plain std::string would be read in the system's code
    // page on Windows. A folder that already exists is no error.
    std::filesystem::create_directories(std::filesystem::path(std::u8string(folder.begin(), folder.end())),
                                        error);
    return error ? error.message() + ": " + folder : std::string();
}

std::string in_folder(const std::string& folder, const char* name) {
    return QDir::toNativeSeparators(QDir(QString::fromStdString(folder)).filePath(name)).toStdString();
}

}  // namespace

bool ServerManager::_refuse_while_running(const std::string& install_root, const Completion& done,
                                          bool claim_install) {
    // SteamCMD would replace the files of a running server, and the server its ini files after it.
    const bool running = [&] {
        // Check and claim happen under one hold of the mutex that start() also takes, so no launch
        // can fall between them. It is released before the completion runs, so other threads do
        // not wait for a listener.
        std::lock_guard serial(start_mutex_);
        if (is_running() || _adopt_running(install_root)) {
            return true;
        }
        if (claim_install) {
            // A count rather than a flag, because several installs can be under way, waiting for
            // their turn; starts stay refused until the last one has reported its end.
            ++installing_;
        }
        return false;
    }();
    if (running) {
        _log(_("⚠️ 服务器正在运行：请先停止服务器，再安装/更新或更新 SteamCMD"));
        // The completion has been told by the time true is returned, so the caller must not tell
        // it again.
        finish(done, false, STOP_SERVER_FIRST);
    }
    return running;
}

bool ServerManager::_take_steamcmd_turn(std::stop_token stop) {
    std::unique_lock lock(steamcmd_mutex_);
    // False comes back only when a stop was requested while the turn was still taken. After true,
    // the caller owes a call to _end_steamcmd_turn().
    if (!steamcmd_free_.wait(lock, stop, [&] { return !steamcmd_busy_; })) {
        return false;
    }
    steamcmd_busy_ = true;
    return true;
}

void ServerManager::_end_steamcmd_turn() {
    {
        std::lock_guard lock(steamcmd_mutex_);
        steamcmd_busy_ = false;
    }
    // One freed turn serves one waiter, so there is no need to wake them all.
    steamcmd_free_.notify_one();
}

ToolRun ServerManager::install_or_update(const std::string& install_root, const std::string& branch,
                                         Completion done, const std::string& beta_password) {
    if (install_root.empty()) {
        finish(done, false, "请先设置安装根目录");
        return ToolRun::refused;
    }
    // Once this passes, the install is already counted, so an exit before the worker takes over
    // has to lower the count again.
    if (_refuse_while_running(install_root, done, true)) {
        return ToolRun::server_running;
    }
    const InstallPaths paths = get_paths(install_root);
    if (const std::string error = make_folder(paths.server_dir); !error.empty()) {
        --installing_;
        finish(done, false, error);
        return ToolRun::refused;
    }
    _log(_("分支: {} | 目录: {}", branch, paths.server_dir));
    std::vector<std::string> args = {paths.steamcmd_exe,   "+login",         "anonymous",
                                     "+force_install_dir", paths.server_dir, "+app_update",
                                     server::STEAM_APP_ID, "-beta",          branch};
    // The password, like the branch and validate, belongs to the +app_update in front of it, so it
    // has to be added before +quit.
    if (!beta_password.empty()) {
        args.insert(args.end(), {"-betapassword", beta_password});  // never logged
    }
    // Steam asks for a check of every file when a branch replaces another one in place.
    const std::optional<ServerBuild> installed = read_installed_build(paths.server_dir);
    if (installed && installed->branch != branch) {
        _log(_("🔁 分支由 {} 切换为 {}：将校验全部文件（validate）", installed->branch, branch));
        args.push_back("validate");
    }
    args.push_back("+quit");
    const bool spawned =
        workers_.spawn([this, args = std::move(args), dir = paths.steamcmd_dir, done](std::stop_token stop) {
            bool ok = false;
            _run_steamcmd(
                args, dir, "安装/更新完成！",
                [&](bool success, const std::string& message) {
                    // Noted for the event below, which is sent after the completion has returned.
                    // It stays false when the run ends without telling the completion.
                    ok = success;
                    // Lowered before the completion is told, so that a listener can start the
                    // server right from it without being refused.
                    --installing_;
                    finish(done, success, message);
                },
                stop);
            bus_.emit(EV::SERVER_INSTALLED, {{"ok", ok}});
        });
    if (!spawned) {
        --installing_;  // the manager is going away: nothing runs, nothing is told
    }
    return ToolRun::started;
}

ToolRun ServerManager::update_steamcmd(const std::string& install_root, Completion done) {
    if (_refuse_while_running(install_root, done)) {
        return ToolRun::server_running;
    }
    _log(_("更新 SteamCMD..."));
    const InstallPaths paths = get_paths(install_root);
    workers_.spawn([this, paths, done](std::stop_token stop) {
        // SteamCMD brings itself up to date whenever it starts, so running it with nothing but
        // +quit is the whole update.
        _run_steamcmd({paths.steamcmd_exe, "+quit"}, paths.steamcmd_dir, "SteamCMD 已更新", done, stop);
    });
    return ToolRun::started;
}

// Leaves exactly one of three results: abandoned, when the manager stops while this waits or
// reads; ran, with an exit code; or neither, with the reason in error. It blocks for the whole
// run, so it belongs on a worker.
ServerManager::ToolExit ServerManager::_steamcmd(std::vector<std::string> args,
                                                 const std::string& working_dir, std::stop_token stop,
                                                 const std::function<void(const std::string&)>& on_line) {
    ToolExit result;
    if (!_take_steamcmd_turn(stop)) {
        result.abandoned = true;
        return result;
    }
    ProcessSpec command{args.front(), std::vector<std::string>(args.begin() + 1, args.end()), working_dir,
                        false};
    std::unique_ptr<RunningProcess> process = start_process(command, result.error);
    if (process) {
        // The output is read to its end before the exit code is asked for. A stop request ends the
        // reading early, and then no code is taken.
        if (read_output_lines(*process, stop, on_line) == ReadEnd::stop_requested) {
            abandon_running_process(std::move(process));
            result.abandoned = true;
        } else {
            result.ran = true;
            result.code = exit_code_of(*process);
        }
    }
    // Reached on every path after the turn was taken, also when the process did not start or was
    // abandoned; otherwise the next run would wait until shutdown.
    _end_steamcmd_turn();
    return result;
}

void ServerManager::_run_steamcmd(std::vector<std::string> args, const std::string& working_dir,
                                  const char* success_message, const Completion& done, std::stop_token stop) {
    const ToolExit exit = _steamcmd(std::move(args), working_dir, stop,
                                    [this](const std::string& line) { _on_output_line(line); });
    if (exit.abandoned) {
        return;  // the manager is going away
    }
    // A process that never started has no exit code, so its error text is passed on instead of the
    // code's initial 0, which would read as success.
    if (!exit.ran) {
        finish(done, false, exit.error);
    } else if (exit.code == 0) {
        finish(done, true, success_message);
    } else {
        finish(done, false, "退出码: " + std::to_string(exit.code));
    }
}

ServerManager::OfferedBuild ServerManager::query_offered_build(const std::string& install_root,
                                                               const std::string& branch,
                                                               std::stop_token stop) {
    OfferedBuild offered;
    const InstallPaths paths = get_paths(install_root);
    if (paths.steamcmd_exe.empty()) {
        offered.error = "请先设置安装根目录";
        return offered;
    }
    std::string output;
    constexpr size_t kLongestOutput = 8 << 20;  // the app's info is some kilobytes; more is no answer
    const ToolExit exit = _steamcmd({paths.steamcmd_exe, "+login", "anonymous", "+app_info_update", "1",
                                     "+app_info_print", server::STEAM_APP_ID, "+quit"},
                                    paths.steamcmd_dir, stop, [&](const std::string& line) {
                                        // The size is tested before a line is added, so the text
                                        // can pass the limit by one line. Later lines are still
                                        // read and dropped, which lets SteamCMD run to its end.
                                        if (output.size() < kLongestOutput) {
                                            output += line + '\n';
                                        }
                                    });
    // The output is searched only after an exit code of 0; the last condition stores the build and
    // tests it in one go. So either build_id or error is filled.
    if (!exit.ran) {
        offered.error = exit.abandoned ? std::string("stopped") : exit.error;
    } else if (exit.code != 0) {
        offered.error = "退出码: " + std::to_string(exit.code);
    } else if (!(offered.build_id = offered_build(output, branch))) {
        offered.error = _("SteamCMD 未给出分支 {} 的版本号", branch);
    }
    return offered;
}

void ServerManager::download_steamcmd(const std::string& target_dir, Completion done) {
    _log(_("下载 SteamCMD → {}", target_dir));
    workers_.spawn([this, target_dir, done](std::stop_token stop) {
        // The download takes the same turn as the runs, since it replaces the very program they
        // execute. When the manager stops before the turn comes, the completion is not called.
        if (_take_steamcmd_turn(stop)) {
            _download_steamcmd(target_dir, done, stop);
            _end_steamcmd_turn();
        }
    });
}

void ServerManager::_download_steamcmd(const std::string& target_dir, const Completion& done,
                                       std::stop_token stop) {
    if (const std::string error = make_folder(target_dir); !error.empty()) {
        return finish(done, false, error);
    }
    const std::string archive_path = in_folder(target_dir, server::STEAMCMD_ARCHIVE);
    // The archive appears under its name only once all of it is on the disk.
    platform::AtomicFileWriter archive(archive_path);

    HttpRequest request;
    request.url = options_.steamcmd.base_url + server::STEAMCMD_ARCHIVE;
    request.ca_file = options_.steamcmd.ca_file;
    request.connect_timeout = std::chrono::seconds(30);
    request.stall_timeout = std::chrono::seconds(30);
    request.follow_redirects = true;  // Valve's host hands the archive out from its CDN
    request.cancel = stop;
    int status = 0;
    // Stays 0 when the server announces no length; then neither the size limit nor the progress
    // lines apply.
    long long total = 0;
    long long received = 0;
    std::string pending;  // the body is written and counted in chunks of 8192 bytes
    std::string file_error;
    const auto write_chunk = [&](std::string_view chunk) {
        // Tested before writing, so the file never exceeds the announced size. With 10000 bytes
        // announced, a chunk of 8192 and a rest of 1808 fit; a rest of 1809 is refused.
        if (total > 0 && received + static_cast<long long>(chunk.size()) > total) {
            file_error = "more than the announced " + std::to_string(total) + " bytes";
            return false;
        }
        if (!archive.write(chunk)) {
            file_error = archive.error();
            return false;
        }
        received += static_cast<long long>(chunk.size());
        if (total > 0) {
            const double percent = double(received) * 100.0 / double(total);
            // The percentage is cut to a whole number first, so 20.7 counts as 20. At 81920 bytes
            // each chunk adds 10 percent and every second one logs; in a larger file several
            // chunks can fall on the same percent and each logs it.
            if (static_cast<long long>(percent) % 20 == 0) {
                _log(_("下载: {:.0f}%", percent));
            }
        }
        return true;
    };
    const auto on_headers = [&](const HttpResponse& head) {
        status = head.status;
        total = std::max(head.content_length, 0LL);
    };
    const auto on_body = [&](std::string_view data) {
        if (status >= 400) {
            return false;  // an error page is not the archive
        }
        pending.append(data);
        size_t offset = 0;
        // Data arrives in pieces of any size: from 20000 waiting bytes two chunks are written and
        // 3616 stay for the next call. The written part is erased once after the loop rather than
        // chunk by chunk.
        for (; pending.size() - offset >= 8192; offset += 8192) {
            if (!write_chunk(std::string_view(pending).substr(offset, 8192))) {
                return false;
            }
        }
        pending.erase(0, offset);
        return true;
    };
    const HttpResponse response = HttpClient().perform(request, on_body, on_headers);
    // The rest shorter than a chunk is written only after a complete transfer, as nothing will
    // follow to fill it up.
    if (file_error.empty() && status < 400 && response.transferred() && !pending.empty()) {
        write_chunk(pending);
    }
    // The order of these checks picks the most telling message: a callback that returns false also
    // breaks off the transfer, so the file error and the HTTP status have to come before the
    // transfer's own error.
    if (!file_error.empty()) {
        return finish(done, false, file_error);
    }
    if (response.status >= 400) {
        return finish(done, false, "HTTP " + std::to_string(response.status));
    }
    if (!response.transferred()) {
        return finish(done, false, response.error);
    }
    // The extraction below opens the archive by its final name, so it has to be committed first.
    if (!archive.commit()) {
        return finish(done, false, archive.error());
    }

    // Extracted beside the folder's content and moved in only when complete, so that a full disk
    // or a damaged archive leaves no half of SteamCMD behind.
    const std::string staging = in_folder(target_dir, ".orvane-extract");
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Clears what an interrupted earlier attempt may have left, so old files do not mix with the
    // new ones.
    fs::remove_all(fs_path(staging), ignored);
    const ExtractResult extracted = extract_archive(archive_path, staging);
    // Removed whether or not the extraction worked, so the next download starts afresh.
    QFile::remove(QString::fromStdString(archive_path));
    // An archive that unpacks without error but lacks the SteamCMD program counts as failed too.
    // The extraction has no error text to offer then, so a fixed one is used.
    if (!extracted.ok ||
        !QFileInfo::exists(QString::fromStdString(in_folder(staging, server::STEAMCMD_PROGRAM)))) {
        fs::remove_all(fs_path(staging), ignored);
        return finish(done, false, extracted.ok ? std::string("解压失败") : extracted.error);
    }
    std::error_code moved;
    // The paths are collected before anything is moved, because renaming entries out of a folder
    // while iterating over it leaves open which ones the iterator still visits. If the folder
    // cannot be opened, the list stays empty and the error in moved is reported below.
    std::vector<fs::path> members;
    for (const auto& entry : fs::directory_iterator(fs_path(staging), moved)) {
        members.push_back(entry.path());
    }
    for (const fs::path& member : members) {
        const fs::path destination = fs_path(target_dir) / member.filename();
        // A rename cannot replace a folder that has content, so the old member goes first. Files
        // in the target that the archive does not contain are left alone.
        fs::remove_all(destination, ignored);
        fs::rename(member, destination, moved);
        if (moved) {
            // Stops at the first failure, since a later successful rename would clear the error.
            // Members moved before it stay in place.
            break;
        }
    }
    fs::remove_all(fs_path(staging), ignored);
    if (moved) {
        return finish(done, false, moved.message());
    }
    _log(_("✅ SteamCMD 安装成功"));
    finish(done, true, "SteamCMD 就绪");
}

}  // namespace orvane
