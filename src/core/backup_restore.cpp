/*
 * Restores in two phases: copy_tree first brings each part into a staging folder, then two renames
 * per part exchange it with the current one. `staged` carries the paths through both phases and
 * `swapped` records the finished exchanges, which is what the rollback goes by. Staging and
 * replaced folders lie in the target's own parent, so a rename has no reason to cross file
 * systems.
 */
#include "core/backup_restore.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/file_tree.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* STAGED_PREFIX = ".orvane-restoring-";
constexpr const char* REPLACED_PREFIX = ".orvane-replaced-";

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

std::pair<bool, std::string> restore_backup(const LocalBackup& backup, const std::string& save_dir,
                                            const std::string& config_dir, bool with_config,
                                            std::stop_token stop) {
    if (save_dir.empty()) {
        return {false, "未设置存档目录"};
    }
    std::error_code unreadable;
    if (!fs::is_directory(fs_path(backup.path) / "SaveGames", unreadable)) {
        return {false, "备份中没有存档"};
    }
    std::vector<std::pair<fs::path, fs::path>> parts = {
        {fs_path(backup.path) / "SaveGames", fs_path(save_dir)}};
    // When the backup has no Config folder or no target is set for it, the saves alone are
    // restored and the result is still a success.
    if (with_config && fs::is_directory(fs_path(backup.path) / "Config", unreadable) && !config_dir.empty()) {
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
            // Leftovers of an interrupted run would otherwise mix with the new copy.
            remove_quietly(part.staged);
            // Recorded before the copy starts, so that the handler below also removes a
            // half-copied folder.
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
                // Moved aside, not deleted: the rollback needs it until every part is in.
                fs::rename(part.target, part.replaced);
            }
            fs::rename(part.staged, part.target);
            swapped.push_back(&part);
        }
    } catch (const std::exception& error) {
        // A swapped part loses its new target and gets the old one back. A part that failed
        // between its two renames has no target, so the old one returns as well. A part not yet
        // reached still has its target and keeps it.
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
