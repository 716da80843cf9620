#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <filesystem>

#include "core/archive.h"
#include "core/i18n.h"
#include "core/server_manager.h"
#include "core/utils.h"
#include "net/http_client.h"
#include "platform/dedicated_server.h"

namespace orvane {
namespace {

namespace server = platform::dedicated_server;

void finish(const ServerManager::Completion& done, bool success, const std::string& message) {
    if (done) {
        done(success, message);
    }
}

// The system's own words when the folder cannot be made; empty on success.
std::string make_folder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(std::u8string(folder.begin(), folder.end())),
                                        error);
    return error ? error.message() + ": " + folder : std::string();
}

std::string in_folder(const std::string& folder, const char* name) {
    return QDir::toNativeSeparators(QDir(QString::fromStdString(folder)).filePath(name)).toStdString();
}

}  // namespace

bool ServerManager::install_or_update(const std::string& install_root, const std::string& branch,
                                      Completion done) {
    if (install_root.empty()) {
        finish(done, false, "请先设置安装根目录");
        return false;
    }
    const InstallPaths paths = get_paths(install_root);
    if (const std::string error = make_folder(paths.server_dir); !error.empty()) {
        finish(done, false, error);
        return false;
    }
    _log(_("分支: {} | 目录: {}", branch, paths.server_dir));
    std::vector<std::string> args = {paths.steamcmd_exe,
                                     "+login",
                                     "anonymous",
                                     "+force_install_dir",
                                     paths.server_dir,
                                     "+app_update",
                                     server::STEAM_APP_ID,
                                     "-beta",
                                     branch,
                                     "+quit"};
    workers_.spawn([this, args = std::move(args), dir = paths.steamcmd_dir, done](std::stop_token stop) {
        _run_steamcmd(args, dir, "安装/更新完成！", done, stop);
    });
    return true;
}

void ServerManager::update_steamcmd(const std::string& install_root, Completion done) {
    _log(_("更新 SteamCMD..."));
    const InstallPaths paths = get_paths(install_root);
    workers_.spawn([this, paths, done](std::stop_token stop) {
        _run_steamcmd({paths.steamcmd_exe, "+quit"}, paths.steamcmd_dir, "SteamCMD 已更新", done, stop);
    });
}

void ServerManager::_run_steamcmd(std::vector<std::string> args, const std::string& working_dir,
                                  const char* success_message, const Completion& done, std::stop_token stop) {
    std::string error;
    ProcessSpec spec{args.front(), std::vector<std::string>(args.begin() + 1, args.end()), working_dir,
                     false};
    std::unique_ptr<QProcess> process = start_process(spec, error);
    if (!process) {
        return finish(done, false, error);
    }
    if (read_output_lines(*process, stop, [this](const std::string& line) { _on_output_line(line); }) ==
        ReadEnd::stop_requested) {
        return abandon_running_process(std::move(process));
    }
    const int code = exit_code_of(*process);
    if (code == 0) {
        finish(done, true, success_message);
    } else {
        finish(done, false, "退出码: " + std::to_string(code));
    }
}

void ServerManager::download_steamcmd(const std::string& target_dir, Completion done) {
    _log(_("下载 SteamCMD → {}", target_dir));
    workers_.spawn(
        [this, target_dir, done](std::stop_token stop) { _download_steamcmd(target_dir, done, stop); });
}

void ServerManager::_download_steamcmd(const std::string& target_dir, const Completion& done,
                                       std::stop_token stop) {
    if (const std::string error = make_folder(target_dir); !error.empty()) {
        return finish(done, false, error);
    }
    const std::string archive_path = in_folder(target_dir, server::STEAMCMD_ARCHIVE);
    QFile archive(QString::fromStdString(archive_path));
    if (!archive.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return finish(done, false, archive.errorString().toStdString());
    }

    HttpRequest request;
    request.url = options_.steamcmd.base_url + server::STEAMCMD_ARCHIVE;
    request.ca_file = options_.steamcmd.ca_file;
    request.connect_timeout = std::chrono::seconds(30);
    request.stall_timeout = std::chrono::seconds(30);
    long long total = 0;
    long long received = 0;
    bool write_failed = false;
    const auto on_headers = [&](const HttpResponse& head) { total = std::max(head.content_length, 0LL); };
    const auto on_body = [&](std::string_view chunk) {
        // Written and counted in pieces of 8192 bytes, so the progress marks do not depend on
        // how the network happened to cut the stream.
        for (size_t offset = 0; offset < chunk.size(); offset += 8192) {
            const std::string_view piece = chunk.substr(offset, 8192);
            if (archive.write(piece.data(), qint64(piece.size())) != qint64(piece.size())) {
                write_failed = true;
                return false;
            }
            received += qint64(piece.size());
            if (total > 0) {
                const double percent = std::floor(double(received) * 100.0 / double(total));
                if (int(percent) % 20 == 0) {
                    _log(_("下载: {:.0f}%", percent));
                }
            }
        }
        return !stop.stop_requested();
    };
    const HttpResponse response = HttpClient().perform(request, on_body, on_headers);
    archive.close();
    if (write_failed) {
        return finish(done, false, archive.errorString().toStdString());
    }
    if (!response.transferred()) {
        return finish(done, false, response.error);
    }
    if (response.status >= 400) {
        return finish(done, false, "HTTP " + std::to_string(response.status));
    }

    const ExtractResult extracted = extract_archive(archive_path, target_dir);
    if (!extracted.ok) {
        return finish(done, false, extracted.error);
    }
    QFile::remove(QString::fromStdString(archive_path));
    if (!QFileInfo::exists(QString::fromStdString(in_folder(target_dir, server::STEAMCMD_PROGRAM)))) {
        return finish(done, false, "解压失败");
    }
    _log(_("✅ SteamCMD 安装成功"));
    finish(done, true, "SteamCMD 就绪");
}

}  // namespace orvane
