/*
 * Makes backups of the saves and the server's configuration, on request or from a timer thread.
 * perform_backup reads the settings into one set of sources, copies them into each local location
 * under a temporary name, renames the finished copy and prunes old ones, then uploads that result
 * to the remote locations. The timer thread checks the due time every ten seconds and calls the
 * same perform_backup, whose mutex lets one run go at a time. Progress and results leave as events
 * on the bus; stop() cancels a copy or upload and joins the thread.
 */
#include "core/backup_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

#include "core/file_tree.h"
#include "core/i18n.h"
#include "core/remote_backup.h"
#include "core/setting_numbers.h"
#include "core/utils.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Where a backup grows until it is complete: a name pruning never matches.
constexpr const char* PARTIAL_PREFIX = ".orvane-partial-";
constexpr const char* NAME_TIME_FORMAT = "yyyyMMdd_HHmmss";

// A value of another type counts as unset, so callers need to test for the empty string only.
std::string text_setting(const ConfigManager& config, const char* key) {
    const Json value = config.get(key, "");
    return value.is_string() ? value.get<std::string>() : "";
}

// The time a backup's name was given, when the name is exactly `prefix` and a time stamp.
std::optional<QDateTime> named_time(const QString& name, const QString& prefix) {
    if (!name.startsWith(prefix)) {
        return std::nullopt;
    }
    const QDateTime named =
        QDateTime::fromString(name.mid(prefix.size()), QString::fromLatin1(NAME_TIME_FORMAT));
    return named.isValid() ? std::optional<QDateTime>(named) : std::nullopt;
}

// Not every file system records a creation time; the modification time stands in where it is
// missing.
QDateTime file_time(const QFileInfo& folder) {
    const QDateTime birth = folder.birthTime();
    return birth.isValid() ? birth : folder.lastModified();
}

// When the backup was made: the time in its name. Backups copied in from elsewhere carry new file
// times, so the file system is asked only for names that hold no time.
QDateTime made_at(const QFileInfo& folder) {
    return named_time(folder.fileName(), BackupService::FOLDER_PREFIX).value_or(file_time(folder));
}

// How `location` lies in `source`: not at all, as the folder itself, or as a folder inside it.
enum class Inside { no, same, below };
Inside inside(const fs::path& location, const fs::path& source, fs::path& relative) {
    std::error_code error;
    // weakly_canonical also accepts paths whose last parts do not exist, so a location not created
    // yet can still be compared.
    const fs::path l = fs::weakly_canonical(location, error);
    // Skipped after a failure, because a second call would overwrite the first one's error.
    const fs::path s = error ? fs::path() : fs::weakly_canonical(source, error);
    if (error) {
        return Inside::no;
    }
    relative = l.lexically_relative(s);
    // For the source /srv/saves, the location /srv/saves/bk gives "bk" and lies below, while
    // /srv/other gives "../other" and lies outside. The result is empty when no relative path
    // exists, as between two Windows drives.
    if (relative.empty() || *relative.begin() == "..") {
        return Inside::no;
    }
    return relative == "." ? Inside::same : Inside::below;
}

}  // namespace

BackupService::BackupService(EventBus& bus, const ConfigManager& config, Clock& clock)
    : bus_(bus), config_(config), clock_(clock) {}

// The thread uses this object's members, so it has to be joined before they are destroyed.
BackupService::~BackupService() {
    stop();
}

void BackupService::_log(const std::string& message) const {
    bus_.emit(EV::LOG, {{"message", message}});
}

// Returns a copy made under the lock, so callers can compare it or start a backup without holding
// due_mutex_.
std::optional<QDateTime> BackupService::next_backup_time() const {
    std::lock_guard lock(due_mutex_);
    return next_backup_time_;
}

bool BackupService::perform_backup(std::stop_token stop) {
    // A requested run and a scheduled one wait for each other here; the lock also guards
    // run_stop_, which the copy and the upload read later in the run.
    std::lock_guard run(run_mutex_);
    run_stop_ = std::move(stop);
    const std::string root = text_setting(config_, "install_path");
    if (root.empty()) {
        _log(_("❌ 备份失败：未设置安装路径"));
        return false;
    }
    const std::string server_dir = get_paths(root).server_dir;
    if (!QFileInfo(QString::fromStdString(server_dir)).isDir()) {
        _log(_("❌ 备份失败：服务器路径不存在"));
        return false;
    }
    // A run that copied nothing is no backup: it says why, and the event carries the failure.
    const auto nothing_to_do = [this](const std::string& logged, const std::string& reason) {
        _log(logged);
        bus_.emit(EV::BACKUP_DONE, {{"ok", false}, {"message", reason}});
        return false;
    };
    Sources sources{
        text_setting(config_, "save_game_path"), server_dir + "/FactoryGame/Saved/Config", {}, {}};
    try {
        // One time serves the whole run: it names the folder in every location, dates the uploads
        // and decides which partial folders are stale. At 14:07:09 on 5 March 2024 the name ends
        // in "20240305_140709".
        const QDateTime run_time = clock_.now();
        const std::string name =
            FOLDER_PREFIX + run_time.toString(QString::fromLatin1(NAME_TIME_FORMAT)).toStdString();
        const Json locations = config_.get("backup_locations", Json::array());
        if (!locations.is_array()) {
            throw std::runtime_error("backup_locations is not a list");
        }
        for (const Json& location : locations) {
            if (!location.is_object()) {
                throw std::runtime_error("a backup location is not an object: " + location.dump());
            }
            // Tested before the type, so a disabled location may be incomplete without failing the
            // run. An enabled one without a type ends it, while an enabled local one without a
            // path is passed over.
            if (location.value("enabled", Json(false)) != Json(true)) {
                continue;
            }
            if (!location.contains("type")) {
                throw std::runtime_error("backup location without a type");
            }
            if (const auto remote = enabled_remote_location(location)) {
                sources.remotes.push_back(*remote);
                continue;
            }
            const Json path = location.value("path", Json(""));
            if (location["type"] != "local" || !path.is_string() || path.get<std::string>().empty()) {
                continue;
            }
            sources.locations.push_back(path.get<std::string>());
        }
        if (sources.locations.empty() && sources.remotes.empty()) {
            return nothing_to_do(
                _("❌ 备份失败：没有已启用的备份位置（本地位置需设置路径，远程位置需设置地址）"),
                "没有已启用的备份位置（本地位置需设置路径，远程位置需设置地址）");
        }
        // One existing source is enough: a server without saves still gets its configuration
        // backed up, and the other way round.
        const bool has_saves = !sources.save_dir.empty() && fs::is_directory(fs_path(sources.save_dir));
        if (!has_saves && !fs::is_directory(fs_path(sources.config_dir))) {
            return nothing_to_do(
                _("❌ 备份失败：存档文件夹 {} 不存在，服务器也没有配置文件夹，没有可备份的内容",
                  sources.save_dir),
                "没有可备份的内容");
        }
        // Leftovers of runs that were killed part-way hold full copies of the saves.
        for (const std::string& location : sources.locations) {
            _remove_stale_partials(location, run_time);
        }
        // An exception here ends the loop: later locations and the uploads are not reached, but
        // backups finished in earlier locations stay.
        for (const std::string& location : sources.locations) {
            _back_up_into(location, name, sources);
        }
        if (!sources.remotes.empty()) {
            // The remote locations get what a local one got; without one, a copy made for them.
            std::optional<QTemporaryDir> staging;
            std::string folder;
            // Any local copy would do, as all come from the same sources; the first saves copying
            // everything once more.
            if (!sources.locations.empty()) {
                folder = path_text(fs_path(sources.locations.front()) / fs_path(name));
            } else {
                // `staging` is declared outside this branch because QTemporaryDir deletes its
                // folder when destroyed, and the upload below still reads from it.
                staging.emplace(QDir(QDir::tempPath()).filePath(QStringLiteral("orvane-backup-XXXXXX")));
                if (!staging->isValid()) {
                    throw std::runtime_error(staging->errorString().toStdString());
                }
                _back_up_into(staging->path().toStdString(), name, sources);
                folder = path_text(fs_path(staging->path().toStdString()) / fs_path(name));
            }
            const int landed = _upload_to_remotes(folder, name, run_time, sources.remotes);
            // With a local backup made, failed uploads do not fail the run. Without one, a single
            // successful upload out of three is enough, but none means that no backup exists.
            if (sources.locations.empty() && landed == 0) {
                throw std::runtime_error(_("没有一个远程位置上传成功"));
            }
        }
    } catch (const std::exception& error) {
        if (!sources.remotes.empty() && !sources.locations.empty()) {
            _log(_("⚠️ 本地备份失败，本次没有上传到远程位置"));
        }
        _log(_("❌ 备份失败: {}", error));
        bus_.emit(EV::BACKUP_DONE, {{"ok", false}, {"message", std::string(error.what())}});
        return false;
    }
    _log(_("✅ 备份完成"));
    bus_.emit(EV::BACKUP_DONE, {{"ok", true}, {"message", std::string("备份完成")}});
    return true;
}

// Tries the remote locations one after another and returns how many took the backup; a failure is
// reported for that location and the next one is still tried.
int BackupService::_upload_to_remotes(const std::string& folder, const std::string& name,
                                      const QDateTime& run_time, const std::vector<RemoteLocation>& remotes) {
    // A stored 0 or -3 becomes 1, and a value that yields no whole number counts as 10.
    const long long retain =
        std::max(1LL, whole_number_setting(config_.get("backup_retain", 10)).value_or(10));
    int landed = 0;
    // The service's stop and the one the run was given both end an upload under way.
    std::stop_source either;
    // A stop_callback whose token is already stopped runs at once, so a stop requested during the
    // copy ends the loop below before its first upload. Both callbacks refer to `either` and must
    // be destroyed before it, which the order of declaration ensures.
    const std::stop_callback on_cancel(cancel_.get_token(), [&either] { either.request_stop(); });
    const std::stop_callback on_run_stop(run_stop_, [&either] { either.request_stop(); });
    for (const RemoteLocation& remote : remotes) {
        if (either.stop_requested()) {
            break;
        }
        const std::string shown = remote.shown();
        _log(_("☁️ 正在上传备份到 {} ...", shown));
        const RemoteAccess access = remote_access(
            remote, config_, [this](const std::string& line) { _log(line); }, either.get_token());
        RemoteFiles files(access);
        const auto progress = [&](const TransferProgress& p) {
            bus_.emit(EV::BACKUP_PROGRESS, {{"location", shown},
                                            {"bytes_done", p.bytes_done},
                                            {"bytes_total", p.bytes_total},
                                            {"files_done", p.files_done},
                                            {"files_total", p.files_total}});
        };
        const RemoteResult uploaded = upload_backup(files, folder, name, run_time, progress);
        if (!uploaded) {
            const std::string why = remote_failure_text(uploaded, access);
            _log(_("❌ 上传到 {} 失败: {}", shown, why));
            bus_.emit(EV::REMOTE_BACKUP_DONE, {{"location", shown}, {"ok", false}, {"message", why}});
            continue;
        }
        ++landed;
        _log(_("✅ 已上传到 {}", shown));
        // Pruning follows a successful upload only, so a failed one costs no older backup. When
        // pruning itself fails, the upload still counts as landed and a warning is logged.
        if (const RemoteResult pruned = prune_remote_backups(files, retain, name); !pruned) {
            _log(_("⚠️ 清理 {} 上的旧备份失败: {}", shown, remote_failure_text(pruned, access)));
        }
        bus_.emit(EV::REMOTE_BACKUP_DONE, {{"location", shown}, {"ok", true}, {"message", std::string()}});
    }
    return landed;
}

// Has to run before this run copies anything: a partial folder's name holds whole seconds only, so
// the run's own folder could also look older than run_time.
void BackupService::_remove_stale_partials(const std::string& location, const QDateTime& run_time) const {
    const QDir dir(QString::fromStdString(location));
    const QString prefix = QString::fromLatin1(PARTIAL_PREFIX) + FOLDER_PREFIX;
    for (const QFileInfo& entry :
         dir.entryInfoList({prefix + "*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink()) {
            continue;
        }
        const QDateTime made = named_time(entry.fileName(), prefix).value_or(file_time(entry));
        // In a run at 14:07:09, a partial folder stamped 14:05:00 is removed and one stamped
        // 14:10:00 is left alone.
        if (made < run_time) {
            QDir(entry.absoluteFilePath()).removeRecursively();
        }
    }
}

// Makes one complete backup in one location: copy into the partial folder, give it the final name,
// then prune. Any failure removes the partial folder and is thrown on to perform_backup, which
// reports it.
void BackupService::_back_up_into(const std::string& location, const std::string& folder_name,
                                  const Sources& sources) {
    const fs::path folder = fs_path(location);
    const fs::path final_folder = folder / fs_path(folder_name);
    // Lies beside the final folder, so that the rename stays within one file system and needs no
    // second copy.
    const fs::path partial = folder / fs_path(PARTIAL_PREFIX + folder_name);
    fs::create_directories(folder);
    // Files left from an earlier attempt of the same name would otherwise end up in the new
    // backup.
    fs::remove_all(partial);
    _log(_("📦 备份中: {}", path_text(final_folder)));

    // A location inside the folder it backs up would copy itself into itself until the path is too
    // long: the copy passes over every location, or, for a location that is the folder itself, over
    // what the backups put there.
    const auto skipper = [&](const std::string& source) {
        // Paths are kept relative to the source because the returned test is given relative paths:
        // for the source /srv/saves, the location /srv/saves/bk is stored as "bk".
        std::vector<fs::path> below;
        bool same = false;
        for (const std::string& other : sources.locations) {
            fs::path relative;
            const Inside where = inside(fs_path(other), fs_path(source), relative);
            if (where == Inside::no) {
                continue;
            }
            if (where == Inside::same) {
                same = true;
            } else {
                below.push_back(relative);
            }
            // insert reports whether the pair of location and source is new, so later runs do not
            // repeat a warning already given.
            if (warned_inside_.insert(other + "\n" + source).second) {
                _log(
                    _("⚠️ 备份位置 {} 位于要备份的文件夹 {} "
                      "之内，复制时跳过备份位置本身",
                      other, source));
            }
        }
        // Captures by value, since `below` and `same` are gone once skipper returns.
        return [below, same](const fs::path& relative) {
            // Only direct children are judged by name: backups lie directly in the location, and a
            // deeper folder that happens to carry the prefix is still copied.
            if (same && std::distance(relative.begin(), relative.end()) == 1) {
                const std::string name = path_text(relative);
                if (name.starts_with(FOLDER_PREFIX) || name.starts_with(PARTIAL_PREFIX)) {
                    return true;
                }
            }
            return std::find(below.begin(), below.end(), relative) != below.end();
        };
    };
    try {
        fs::create_directory(partial);
        for (const auto& [source, part] :
             {std::pair{sources.save_dir, "SaveGames"}, std::pair{sources.config_dir, "Config"}}) {
            // A missing source is passed over, leaving the backup without that part;
            // perform_backup has checked that at least one of the two exists.
            if (!source.empty() && fs::is_directory(fs_path(source))) {
                copy_tree(
                    fs_path(source), partial / part,
                    [this] { return cancel_.stop_requested() || run_stop_.stop_requested(); },
                    skipper(source));
            }
        }
        // Only a complete copy takes the backup's name; a second run in the same second replaces
        // the parts it copied again.
        if (!fs::exists(final_folder)) {
            fs::rename(partial, final_folder);
        } else {
            // A directory cannot be renamed onto one that has content, so the old part is removed
            // first. If this run copied only Config, the SaveGames already in the final folder
            // stays.
            for (const char* part : {"SaveGames", "Config"}) {
                if (fs::exists(partial / part)) {
                    fs::remove_all(final_folder / part);
                    fs::rename(partial / part, final_folder / part);
                }
            }
            fs::remove_all(partial);
        }
    } catch (...) {
        // The overload with an error code does not throw, so a failed removal cannot replace the
        // exception that tells why the backup failed.
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        throw;
    }
    // Reached only after the new backup has its final name, so a failed copy prunes nothing.
    cleanup_old_backups(location, folder_name);
}

void BackupService::cleanup_old_backups(const std::string& location, const std::string& keep) {
    // Fewer than one would prune the backup just made.
    const long long retain =
        std::max(1LL, whole_number_setting(config_.get("backup_retain", 10)).value_or(10));
    const QDir dir(QString::fromStdString(location));
    if (!dir.exists()) {
        return;
    }
    struct Backup {
        QDateTime made;
        QString name;
        QString path;
    };
    std::vector<Backup> backups;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // A link is not a backup: removing "it" recursively would empty what it points to.
        if (entry.fileName().startsWith(FOLDER_PREFIX) && !entry.isSymLink()) {
            backups.push_back({made_at(entry), entry.fileName(), entry.absoluteFilePath()});
        }
    }
    // Equal times are ordered by name, since std::sort alone would leave open which of them is
    // pruned.
    std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) {
        return a.made != b.made ? a.made > b.made : a.name > b.name;
    });
    const QString kept_name = QString::fromStdString(keep);
    // The place of `keep` is reserved in advance, so it survives even when a clock set back makes
    // it look like the oldest. With a limit of 3 and five backups, `kept` starts at 1, the two
    // newest others stay and two go. If `keep` is not in the folder, counting starts at 0.
    long long kept =
        std::any_of(backups.begin(), backups.end(), [&](const Backup& b) { return b.name == kept_name; }) ? 1
                                                                                                          : 0;
    for (const Backup& backup : backups) {
        if (backup.name == kept_name) {
            continue;
        }
        if (kept < retain) {
            ++kept;
            continue;
        }
        QDir(backup.path).removeRecursively();  // a folder that will not go is passed over
    }
}

void BackupService::start() {
    // exchange returns the former value, so a second start() leaves the running thread alone.
    if (running_.exchange(true)) {
        return;
    }
    // A stop request cannot be withdrawn; without a new source, every copy after a stop() and
    // start() would be cancelled at once.
    cancel_ = std::stop_source();
    thread_ = std::jthread([this](std::stop_token stop) { _loop(stop); });
}

// Every stop signal is given before the join, otherwise the join would wait for a running backup
// to finish. Calling it again, or without a start(), is harmless: there is then no thread to join.
void BackupService::stop() {
    running_ = false;
    cancel_.request_stop();  // a copy under way gives up; its partial folder goes, good backups stay
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void BackupService::reschedule() {
    // Without a due time the next check sets one an interval ahead, without a backup.
    std::lock_guard lock(due_mutex_);
    next_backup_time_.reset();
}

void BackupService::_loop(std::stop_token stop) {
    while (!stop.stop_requested() && running_) {
        // An exception leaving the thread's function would end the whole program; caught here, it
        // costs one check and the next follows after the pause.
        try {
            _check_schedule();
        } catch (const std::exception& error) {
            _log(_("自动备份调度出错: {}", error));
        }
        // The pause is given the stop token, so stop() need not wait out the ten seconds; a false
        // result ends the loop.
        if (!clock_.sleep_for(std::chrono::seconds(10), stop)) {
            return;
        }
    }
}

// One step of the timetable: without a due time it only sets one, before the due time it does
// nothing, and from then on it runs a backup and sets the next time.
void BackupService::_check_schedule() {
    if (config_.get("enable_auto_backup", false) != Json(true)) {
        return;
    }
    const long long minutes = _interval_minutes();
    const QDateTime now = clock_.now();
    const auto due = next_backup_time();
    if (due && now < *due) {
        return;
    }
    if (due) {
        perform_backup();  // its result does not move the timetable
    }
    // Counts from `now`, taken before the backup, so the backup's duration is not added. With 30
    // minutes, a first check at 12:00:00 sets 12:30:00; a check at 12:30:04 runs the backup and
    // sets 13:00:04.
    const QDateTime next = now.addSecs(minutes * 60);
    {
        std::lock_guard lock(due_mutex_);
        next_backup_time_ = next;
    }
    bus_.emit(EV::NEXT_BACKUP, {{"time", next}});
}

}  // namespace orvane

namespace orvane {

// Turns the stored interval into usable minutes: 3 is raised to the lower limit, 2000 is cut to
// the upper one, and a value that is no whole number gives 30.
long long BackupService::_interval_minutes() {
    // Typed values are stored as typed: 0 would back up at every check, a huge one would overflow.
    const Json stored = config_.get("backup_interval", 30);
    const std::optional<long long> number = whole_number_setting(stored);
    const long long minutes = number ? std::clamp(*number, SHORTEST_INTERVAL, LONGEST_INTERVAL) : 30;
    // This runs at every check while automatic backup is on, so the last rejected value is
    // remembered and warned about once. A valid value clears that memory, and the same bad value
    // entered later is warned about again.
    if (number && *number == minutes) {
        warned_interval_.reset();
    } else if (warned_interval_ != stored.dump()) {
        warned_interval_ = stored.dump();
        _log(_("⚠️ 备份间隔 {} 分钟不在 5 到 1440 之间，按 {} 分钟执行", stored.dump(),
               minutes));
    }
    return minutes;
}

}  // namespace orvane
