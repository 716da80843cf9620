#include "core/backup_manager.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/file_tree.h"
#include "core/i18n.h"
#include "core/utils.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Where a backup grows until it is complete: a name pruning never matches.
constexpr const char* PARTIAL_PREFIX = ".orvane-partial-";

std::string text_setting(const ConfigManager& config, const char* key) {
    const Json value = config.get(key, "");
    return value.is_string() ? value.get<std::string>() : "";
}

// When the folder was made: its birth time where the file system records one, else the time in
// its name, else its modification time.
QDateTime made_at(const QFileInfo& folder) {
    if (const QDateTime birth = folder.birthTime(); birth.isValid()) {
        return birth;
    }
    const QDateTime named =
        QDateTime::fromString(folder.fileName().mid(int(std::strlen(BackupService::FOLDER_PREFIX))),
                              QStringLiteral("yyyyMMdd_HHmmss"));
    return named.isValid() ? named : folder.lastModified();
}

}  // namespace

BackupService::BackupService(EventBus& bus, const ConfigManager& config, Clock& clock)
    : bus_(bus), config_(config), clock_(clock) {}

BackupService::~BackupService() {
    stop();
}

void BackupService::_log(const std::string& message) const {
    bus_.emit(EV::LOG, {{"message", message}});
}

std::optional<QDateTime> BackupService::next_backup_time() const {
    std::lock_guard lock(due_mutex_);
    return next_backup_time_;
}

bool BackupService::perform_backup() {
    std::lock_guard run(run_mutex_);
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
    try {
        const std::string name = FOLDER_PREFIX + clock_.now().toString("yyyyMMdd_HHmmss").toStdString();
        const std::string save_dir = text_setting(config_, "save_game_path");
        const std::string config_dir = server_dir + "/FactoryGame/Saved/Config";
        const Json locations = config_.get("backup_locations", Json::array());
        if (!locations.is_array()) {
            throw std::runtime_error("backup_locations is not a list");
        }
        for (const Json& location : locations) {
            if (!location.is_object()) {
                throw std::runtime_error("a backup location is not an object: " + location.dump());
            }
            if (location.value("enabled", Json(false)) != Json(true)) {
                continue;
            }
            if (!location.contains("type")) {
                throw std::runtime_error("backup location without a type");
            }
            const Json path = location.value("path", Json(""));
            if (location["type"] != "local" || !path.is_string() || path.get<std::string>().empty()) {
                continue;
            }
            _back_up_into(path.get<std::string>(), name, save_dir, config_dir);
        }
    } catch (const std::exception& error) {
        _log(_("❌ 备份失败: {}", error));
        bus_.emit(EV::BACKUP_DONE, {{"ok", false}, {"message", std::string(error.what())}});
        return false;
    }
    _log(_("✅ 备份完成"));
    bus_.emit(EV::BACKUP_DONE, {{"ok", true}, {"message", std::string("备份完成")}});
    return true;
}

void BackupService::_back_up_into(const std::string& location, const std::string& folder_name,
                                  const std::string& save_dir, const std::string& config_dir) {
    const fs::path folder = fs_path(location);
    const fs::path final_folder = folder / fs_path(folder_name);
    const fs::path partial = folder / fs_path(PARTIAL_PREFIX + folder_name);
    fs::create_directories(folder);
    fs::remove_all(partial);
    _log(_("📦 备份中: {}", path_text(final_folder)));
    try {
        fs::create_directory(partial);
        for (const auto& [source, part] :
             {std::pair{save_dir, "SaveGames"}, std::pair{config_dir, "Config"}}) {
            if (!source.empty() && fs::is_directory(fs_path(source))) {
                copy_tree(fs_path(source), partial / part, [this] { return cancel_.stop_requested(); });
            }
        }
        // Only a complete copy takes the backup's name; a second run in the same second replaces
        // the parts it copied again.
        if (!fs::exists(final_folder)) {
            fs::rename(partial, final_folder);
        } else {
            for (const char* part : {"SaveGames", "Config"}) {
                if (fs::exists(partial / part)) {
                    fs::remove_all(final_folder / part);
                    fs::rename(partial / part, final_folder / part);
                }
            }
            fs::remove_all(partial);
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        throw;
    }
    cleanup_old_backups(location);
}

void BackupService::cleanup_old_backups(const std::string& location) {
    const Json retain_setting = config_.get("backup_retain", 10);
    const long long retain = retain_setting.is_number_integer() ? retain_setting.get<long long>() : 10;
    const QDir dir(QString::fromStdString(location));
    if (!dir.exists()) {
        return;
    }
    std::vector<std::pair<QDateTime, QString>> backups;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // A link is not a backup: removing "it" recursively would empty what it points to.
        if (entry.fileName().startsWith(FOLDER_PREFIX) && !entry.isSymLink()) {
            backups.emplace_back(made_at(entry), entry.absoluteFilePath());
        }
    }
    std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = size_t(std::max(retain, 0LL)); i < backups.size(); ++i) {
        QDir(backups[i].second).removeRecursively();  // a folder that will not go is passed over
    }
}

void BackupService::start() {
    if (running_.exchange(true)) {
        return;
    }
    cancel_ = std::stop_source();
    thread_ = std::jthread([this](std::stop_token stop) { _loop(stop); });
}

void BackupService::stop() {
    running_ = false;
    cancel_.request_stop();  // a copy under way gives up; its partial folder goes, good backups stay
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void BackupService::_loop(std::stop_token stop) {
    while (!stop.stop_requested() && running_) {
        try {
            _check_schedule();
        } catch (const std::exception& error) {
            _log(_("自动备份调度出错: {}", error));
        }
        if (!clock_.sleep_for(std::chrono::seconds(10), stop)) {
            return;
        }
    }
}

void BackupService::_check_schedule() {
    if (config_.get("enable_auto_backup", false) != Json(true)) {
        return;
    }
    const long long minutes = config_.get("backup_interval", 30).get<long long>();
    const QDateTime now = clock_.now();
    const auto due = next_backup_time();
    if (due && now < *due) {
        return;
    }
    if (due) {
        perform_backup();  // its result does not move the timetable
    }
    const QDateTime next = now.addSecs(minutes * 60);
    {
        std::lock_guard lock(due_mutex_);
        next_backup_time_ = next;
    }
    bus_.emit(EV::NEXT_BACKUP, {{"time", next}});
}

}  // namespace orvane
