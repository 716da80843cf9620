#include "core/backup_restore.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/backup_manager.h"
#include "core/file_tree.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* STAGED_PREFIX = ".orvane-restoring-";
constexpr const char* REPLACED_PREFIX = ".orvane-replaced-";

QDateTime folder_time(const fs::path& folder) {
    const std::string name = path_text(folder.filename()).substr(std::strlen(BackupService::FOLDER_PREFIX));
    const QDateTime named =
        QDateTime::fromString(QString::fromStdString(name), QStringLiteral("yyyyMMdd_HHmmss"));
    if (named.isValid()) {
        return named;
    }
    return QFileInfo(QString::fromStdString(path_text(folder))).lastModified();
}

long long tree_bytes(const fs::path& folder) {
    long long total = 0;
    std::error_code failure;
    for (auto entry = fs::recursive_directory_iterator(folder, failure);
         !failure && entry != fs::recursive_directory_iterator(); entry.increment(failure)) {
        std::error_code unreadable;
        if (entry->is_regular_file(unreadable)) {
            total += static_cast<long long>(entry->file_size(unreadable));
        }
    }
    return total;
}

// A part copied beside its target, waiting to be swapped in.
struct Staged {
    fs::path target;
    fs::path staged;
    fs::path replaced;
};

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace

std::vector<BackupFolder> list_local_backups(const Json& settings) {
    std::vector<BackupFolder> found;
    const Json locations = settings.value("backup_locations", Json::array());
    if (!locations.is_array()) {
        return found;
    }
    for (const Json& location : locations) {
        if (!location.is_object() || location.value("type", Json("")) != "local" ||
            !is_truthy(location.value("enabled", Json(false))) ||
            !location.value("path", Json()).is_string()) {
            continue;
        }
        const std::string path = location["path"].get<std::string>();
        std::error_code unreadable;
        if (path.empty() || !fs::is_directory(fs_path(path), unreadable)) {
            continue;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(fs_path(path), unreadable)) {
            const std::string name = path_text(entry.path().filename());
            std::error_code odd;
            // A link is not a backup of ours; a partial folder is no backup at all.
            if (name.rfind(BackupService::FOLDER_PREFIX, 0) != 0 || entry.is_symlink(odd) ||
                !entry.is_directory(odd) || !fs::is_directory(entry.path() / "SaveGames", odd)) {
                continue;
            }
            found.push_back({path_text(entry.path()), path, folder_time(entry.path()),
                             tree_bytes(entry.path()), fs::is_directory(entry.path() / "Config", odd)});
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const BackupFolder& a, const BackupFolder& b) { return a.time > b.time; });
    return found;
}

std::pair<bool, std::string> restore_backup(const BackupFolder& backup, const std::string& save_dir,
                                            const std::string& config_dir, bool with_config,
                                            std::stop_token stop) {
    if (save_dir.empty()) {
        return {false, "未设置存档目录"};
    }
    std::vector<std::pair<fs::path, fs::path>> parts = {
        {fs_path(backup.path) / "SaveGames", fs_path(save_dir)}};
    if (with_config && backup.has_config && !config_dir.empty()) {
        parts.emplace_back(fs_path(backup.path) / "Config", fs_path(config_dir));
    }
    std::vector<Staged> staged;
    try {
        for (const auto& [from, target] : parts) {
            const fs::path parent = target.parent_path();
            const std::string name = path_text(target.filename());
            fs::create_directories(parent);
            Staged part{target, parent / fs_path(STAGED_PREFIX + name),
                        parent / fs_path(REPLACED_PREFIX + name)};
            remove_quietly(part.staged);
            staged.push_back(part);
            copy_tree(from, part.staged, [&stop] { return stop.stop_requested(); });
        }
    } catch (const std::exception& error) {
        for (const Staged& part : staged) {
            remove_quietly(part.staged);
        }
        return {false, stop.stop_requested() ? "已取消" : error.what()};
    }
    // Every part has arrived: swap them in, putting the old ones back should a swap fail.
    std::vector<const Staged*> swapped;
    try {
        for (const Staged& part : staged) {
            remove_quietly(part.replaced);
            if (fs::exists(part.target)) {
                fs::rename(part.target, part.replaced);
            }
            fs::rename(part.staged, part.target);
            swapped.push_back(&part);
        }
    } catch (const std::exception& error) {
        for (const Staged& part : staged) {
            std::error_code ignored;
            if (std::find(swapped.begin(), swapped.end(), &part) != swapped.end()) {
                fs::remove_all(part.target, ignored);
            }
            if (fs::exists(part.replaced, ignored) && !fs::exists(part.target, ignored)) {
                fs::rename(part.replaced, part.target, ignored);
            }
            remove_quietly(part.staged);
        }
        return {false, error.what()};
    }
    for (const Staged& part : staged) {
        remove_quietly(part.replaced);
    }
    return {true, {}};
}

}  // namespace orvane
