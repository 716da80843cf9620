/*
 * Keeps dated backup folders on a remote store through the RemoteFiles interface: it lists,
 * uploads, prunes and downloads them. The folder name carries the time, so listing and pruning
 * need no further record. An upload grows under a partial name and gets its real name by a rename
 * at the end, which keeps unfinished copies out of the list. Pruning builds on the listing's
 * newest-first order. Failures come back as a RemoteResult, and the first one ends the operation.
 */
#include "core/remote_backup.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/backup_manager.h"
#include "core/file_tree.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Where an upload grows until it is complete, as a local backup does: a name pruning never matches.
constexpr const char* PARTIAL_PREFIX = ".orvane-partial-";
constexpr const char* NAME_TIME_FORMAT = "yyyyMMdd_HHmmss";

// What follows the prefix must match the format as a whole: eight digits, an underscore and six
// digits. Further text after them, or an impossible time such as month 13, gives no value.
std::optional<QDateTime> time_in(const std::string& name, const std::string& prefix) {
    if (name.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    const QDateTime made = QDateTime::fromString(QString::fromStdString(name.substr(prefix.size())),
                                                 QString::fromLatin1(NAME_TIME_FORMAT));
    return made.isValid() ? std::optional<QDateTime>(made) : std::nullopt;
}

RemoteResult failed(std::string error) {
    RemoteResult result;
    result.ok = false;
    result.error = std::move(error);
    return result;
}

// Tells the sink of the bytes within a file at most a few times a second.
class Throttled {
public:
    explicit Throttled(const TransferProgressSink& sink) : sink_(sink) {}
    // A report within 200 ms of the last one told is dropped, not stored for later, so the end
    // state has to be told with `now`.
    void tell(const TransferProgress& progress, bool now = false) {
        if (!sink_) {
            return;
        }
        const auto clock = std::chrono::steady_clock::now();
        if (now || clock - last_ >= std::chrono::milliseconds(200)) {
            last_ = clock;
            sink_(progress);
        }
    }

private:
    const TransferProgressSink& sink_;
    std::chrono::steady_clock::time_point last_{};
};

struct LocalFile {
    std::string relative;  // "/"-separated
    bool folder = false;
    long long bytes = 0;
};

// Everything below `folder`, folders before what they hold. Links are passed over: a backup holds
// copies, and a link to a folder would leave it.
std::vector<LocalFile> walk(const fs::path& folder) {
    std::vector<LocalFile> found;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::directory_entry& entry = *it;
        if (entry.is_symlink()) {
            it.disable_recursion_pending();
            continue;
        }
        // UTF-8 with forward slashes on every platform, since the text becomes part of a remote
        // path.
        const std::u8string generic = entry.path().lexically_relative(folder).generic_u8string();
        const std::string relative(generic.begin(), generic.end());
        if (entry.is_directory()) {
            found.push_back({relative, true, 0});
        } else if (entry.is_regular_file()) {
            found.push_back({relative, false, static_cast<long long>(entry.file_size())});
        }
    }
    return found;
}

}  // namespace

RemoteResult list_remote_backups(RemoteFiles& files, std::vector<RemoteBackup>& backups) {
    backups.clear();
    std::vector<RemoteEntry> entries;
    RemoteResult listed = files.list("", entries);
    if (!listed) {
        // A root that does not exist yet holds no backups: success with an empty list.
        return listed.not_found ? RemoteResult{} : listed;
    }
    for (const RemoteEntry& entry : entries) {
        if (!entry.folder || entry.link) {
            continue;
        }
        if (const auto made = time_in(entry.name, BackupService::FOLDER_PREFIX)) {
            backups.push_back({entry.name, *made});
        }
    }
    // Newest first: prune_remote_backups keeps from the front and relies on this order.
    std::sort(backups.begin(), backups.end(), [](const RemoteBackup& a, const RemoteBackup& b) {
        return a.made != b.made ? a.made > b.made : a.name > b.name;
    });
    return {};
}

// If a step fails, the partial folder stays on the store, where the clearing step of a later run
// can remove it.
RemoteResult upload_backup(RemoteFiles& files, const std::string& local_folder, const std::string& name,
                           const QDateTime& run_time, const TransferProgressSink& progress) {
    std::vector<LocalFile> contents;
    // Walked before the first remote call, so an unreadable local folder changes nothing on the
    // store.
    try {
        contents = walk(fs_path(local_folder));
    } catch (const fs::filesystem_error& error) {
        return failed(error.what());
    }
    TransferProgress done;
    for (const LocalFile& file : contents) {
        done.bytes_total += file.bytes;
        done.files_total += file.folder ? 0 : 1;
    }
    Throttled tell(progress);
    tell.tell(done, true);

    if (RemoteResult made = files.make_folders(""); !made) {
        return made;
    }
    std::vector<RemoteEntry> entries;
    if (RemoteResult listed = files.list("", entries); !listed) {
        return listed;
    }
    const std::string partial = PARTIAL_PREFIX + name;
    bool replaces = false;
    for (const RemoteEntry& entry : entries) {
        // What uploads that were cut off left behind, and our own name's leftover.
        const auto left = time_in(entry.name, std::string(PARTIAL_PREFIX) + BackupService::FOLDER_PREFIX);
        // With a run time of 10:00, a leftover from 09:00 goes and one from 10:05 stays, as it is
        // later than this run. Our own partial name goes whatever its time, so that make_folder
        // below starts afresh.
        if (entry.folder && !entry.link && left && (*left < run_time || entry.name == partial)) {
            if (RemoteResult removed = files.remove_tree(entry.name); !removed) {
                return removed;
            }
        }
        // Only noted here; the removal waits until the new copy is complete.
        replaces = replaces || (entry.name == name && entry.folder);
    }
    if (RemoteResult made = files.make_folder(partial); !made) {
        return made;
    }
    for (const LocalFile& file : contents) {
        const std::string target = partial + "/" + file.relative;
        if (file.folder) {
            if (RemoteResult made = files.make_folder(target); !made) {
                return made;
            }
            continue;
        }
        const long long before = done.bytes_done;
        RemoteResult sent = files.upload(path_text(fs_path(local_folder) / fs_path(file.relative)), target,
                                         [&](long long bytes) {
                                             // `bytes` counts from the start of this file, so the
                                             // sum is set from `before` and not added up: with 100
                                             // done before, calls with 10 and 30 give 110 and 130.
                                             done.bytes_done = before + bytes;
                                             tell.tell(done);
                                         });
        if (!sent) {
            return sent;
        }
        // Sets the size found by the walk, whatever the last callback told, so the sum ends at
        // bytes_total.
        done.bytes_done = before + file.bytes;
        ++done.files_done;
        tell.tell(done, true);  // a finished file is always told: it is a step the user can count
    }
    // A second run in the same second replaces the first one's upload.
    if (replaces) {
        if (RemoteResult removed = files.remove_tree(name); !removed) {
            return removed;
        }
    }
    if (RemoteResult renamed = files.rename(partial, name, true); !renamed) {
        return renamed;
    }
    tell.tell(done, true);
    return {};
}

RemoteResult prune_remote_backups(RemoteFiles& files, long long retain, const std::string& keep) {
    std::vector<RemoteBackup> backups;
    if (RemoteResult listed = list_remote_backups(files, backups); !listed) {
        return listed;
    }
    // Zero or a negative number counts as 1, so pruning cannot empty the store of backups.
    retain = std::max(1LL, retain);
    // `keep` takes one of the places beforehand, wherever it stands in the order. With five
    // backups, retain 3 and `keep` the oldest, the count starts at 1, the two newest raise it to
    // 3, and the third and fourth are removed.
    long long kept =
        std::any_of(backups.begin(), backups.end(), [&](const RemoteBackup& b) { return b.name == keep; })
            ? 1
            : 0;
    for (const RemoteBackup& backup : backups) {
        if (backup.name == keep) {
            continue;
        }
        if (kept < retain) {
            ++kept;
            continue;
        }
        if (RemoteResult removed = files.remove_tree(backup.name); !removed) {
            return removed;
        }
    }
    return {};
}

RemoteResult download_backup(RemoteFiles& files, const std::string& name, const std::string& local_folder,
                             const TransferProgressSink& progress) {
    // The whole tree is listed first, so that the progress knows where the end is.
    std::vector<std::pair<std::string, RemoteEntry>> found;
    // A stack in place of recursion. A folder's entry goes into `found` before its own contents
    // are listed, so parents come before children there.
    std::vector<std::string> folders = {name};
    TransferProgress done;
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        std::vector<RemoteEntry> entries;
        if (RemoteResult listed = files.list(folder, entries); !listed) {
            return listed;
        }
        for (const RemoteEntry& entry : entries) {
            if (entry.link) {
                continue;
            }
            const std::string path = folder + "/" + entry.name;
            if (entry.folder) {
                folders.push_back(path);
            } else {
                // A negative size counts as 0 here and in the download loop alike, so that done
                // and total agree at the end.
                done.bytes_total += std::max(0LL, entry.size);
                ++done.files_total;
            }
            found.emplace_back(path, entry);
        }
    }
    Throttled tell(progress);
    tell.tell(done, true);
    std::error_code error;
    fs::create_directories(fs_path(local_folder), error);
    if (error) {
        return failed(local_folder + ": " + error.message());
    }
    for (const auto& [path, entry] : found) {
        // Cuts the backup's name and the slash: with name "b1", "b1/sub/f" loses 3 characters and
        // gives "sub/f".
        const fs::path target = fs_path(local_folder) / fs_path(path.substr(name.size() + 1));
        if (entry.folder) {
            fs::create_directories(target, error);
            if (error) {
                return failed(path_text(target) + ": " + error.message());
            }
            continue;
        }
        fs::create_directories(target.parent_path(), error);
        if (RemoteResult got = files.download(path, path_text(target)); !got) {
            return got;
        }
        done.bytes_done += std::max(0LL, entry.size);
        ++done.files_done;
        tell.tell(done);
    }
    // Forced, because the last file's report may have been dropped.
    tell.tell(done, true);
    return {};
}

}  // namespace orvane
