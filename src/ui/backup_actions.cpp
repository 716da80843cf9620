/*
 * Makes manual backups and brings earlier ones back, from local folders or from servers. Slow work
 * runs as a task under the names "backup" and "restore" in c_.busy, and the task returns a closure
 * that reports the result to the user. A restore gathers its candidates in _offers, lets the user
 * pick and confirm in _choose_and_restore, backs up the current saves and then puts the chosen
 * backup in place. A backup on a server is first downloaded by _restore_remote, after which both
 * kinds go through the same orvane::restore_backup. The busy names keep a backup and a restore
 * from overlapping.
 */
#include "ui/backup_actions.h"

#include <QDir>
#include <QLocale>
#include <QStringList>
#include <QTemporaryDir>
#include <QTime>
#include <algorithm>
#include <memory>

#include "core/backup_manager.h"
#include "core/backup_restore.h"
#include "core/remote_backup.h"
#include "core/remote_location.h"
#include "core/server_manager.h"
#include "core/utils.h"
#include "ui/busy_actions.h"
#include "ui/dialogs/dialogs.h"
#include "ui/qt_text.h"

namespace orvane {
namespace {

// A missing key and a value that is not text both give an empty string.
std::string text_setting(const Json& settings, const char* key) {
    const Json value = settings.value(key, Json(""));
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Gives the enabled servers among the backup locations. restore_backup also uses it to decide
// whether listing needs a task: an empty result means local folders alone.
std::vector<RemoteLocation> remote_locations(const Json& settings) {
    std::vector<RemoteLocation> found;
    const Json locations = settings.value("backup_locations", Json::array());
    if (locations.is_array()) {
        for (const Json& location : locations) {
            if (const auto remote = enabled_remote_location(location)) {
                found.push_back(*remote);
            }
        }
    }
    return found;
}

}  // namespace

// A backup that can be brought back: one in a local location, or one on a server.
struct BackupActions::Offer {
    // _offers sets either local or remote, not both, and remote_backup has meaning just with
    // remote. made() decides by local and line() by remote, so an offer with both would show mixed
    // data. _offers fills the fields by position, so their order matters.
    std::optional<LocalBackup> local;
    std::optional<RemoteLocation> remote;
    RemoteBackup remote_backup;

    QDateTime made() const { return local ? local->made : remote_backup.made; }
    QString line() const {
        const QString time = made().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (remote) {
            return QStringLiteral("%1    ☁️ %2").arg(time, qs(remote->shown()));
        }
        // The C locale keeps the size the same in any system language, with one decimal and steps
        // of 1024: 1572864 bytes show as 1.5 MB.
        const QString size =
            QLocale::c().formattedDataSize(qint64(local->bytes), 1, QLocale::DataSizeTraditionalFormat);
        return QStringLiteral("%1    %2    %3").arg(time, qs(local->location), size);
    }
};

// done may be empty. It gets false at once when a backup is already under way, otherwise the
// result of perform_backup once the task has ended.
void BackupActions::manual_backup(std::function<void(bool ok)> done) {
    if (c_.busy.busy("backup")) {
        if (done) {
            done(false);
        }
        return;  // one is under way; its button stays disabled until it ends
    }
    c_.log(_(">>> 手动备份"));
    c_.notice(_q("⏳ 正在备份…"), true);
    // A backup can take minutes: it runs beside the window, which reports through its log lines.
    // Quitting meanwhile asks the copy to stop at its next file; the window does not wait it out.
    c_.busy.run({"backup"}, [this, done](std::stop_token stop) -> std::function<void()> {
        const bool ok = c_.backup.perform_backup(stop);
        // The closure outlives the task's own variables, so ok and done are captured by value.
        return [this, ok, done] {
            if (done) {
                done(ok);
            }
            const std::string at = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
            c_.notice(ok ? _q("✅ 备份完成（{}）", at) : _q("❌ 备份失败，原因见实时日志（{}）", at), ok);
        };
    });
}

// Lists the local backups first, then asks the servers one after another, and returns the lot with
// the newest first.
std::vector<BackupActions::Offer> BackupActions::_offers(const Json& settings, std::stop_token stop) const {
    std::vector<Offer> offers;
    for (const LocalBackup& backup : list_local_backups(settings)) {
        offers.push_back({backup, std::nullopt, {}});
    }
    for (const RemoteLocation& remote : remote_locations(settings)) {
        // Checked before each server, since one may be slow to answer. What has been found so far
        // is still returned.
        if (stop.stop_requested()) {
            break;
        }
        const RemoteAccess access = remote_access(remote, c_.config, c_.log, stop);
        RemoteFiles files(access);
        std::vector<RemoteBackup> found;
        // A server that cannot be listed is logged and passed over, so the other locations can
        // still be offered.
        if (const RemoteResult listed = list_remote_backups(files, found); !listed) {
            c_.log(_("⚠️ 无法列出 {} 上的备份: {}", remote.shown(),
                     remote_failure_text(listed, access)));
            continue;
        }
        for (const RemoteBackup& backup : found) {
            offers.push_back({std::nullopt, remote, backup});
        }
    }
    // The sort is stable, so backups made at the same moment keep the order they were added in: a
    // local one stays above a remote one.
    std::stable_sort(offers.begin(), offers.end(),
                     [](const Offer& a, const Offer& b) { return a.made() > b.made(); });
    return offers;
}

void BackupActions::restore_backup() {
    // Both names are tested because the listing holds "restore" alone, while a manual backup holds
    // "backup" alone.
    if (c_.busy.busy("restore") || c_.busy.busy("backup")) {
        return;
    }
    // The running server would write over the restored saves, and rewrites its ini files when it ends.
    if (c_.server.is_running()) {
        c_.dialogs.warning(c_.window, _q("提示"), _q("服务器正在运行，请先停止服务器再恢复备份。"));
        return;
    }
    // The same snapshot serves the listing and later the folders to restore into, even if the
    // settings change while the user is choosing.
    const Json settings = c_.config.snapshot();
    if (remote_locations(settings).empty()) {
        // With local folders alone the list is made right here, and the default token never asks
        // for a stop.
        _choose_and_restore(settings, _offers(settings, {}));
        return;
    }
    // Servers take their time to answer: they are asked beside the window.
    c_.notice(_q("⏳ 正在列出备份…"), true);
    c_.busy.run({"restore"}, [this, settings](std::stop_token stop) -> std::function<void()> {
        // The shared pointer lets the list be moved out of a closure whose captures are const. The
        // move empties it, so the closure is good for one run.
        auto offers = std::make_shared<std::vector<Offer>>(_offers(settings, stop));
        return [this, settings, offers] { _choose_and_restore(settings, std::move(*offers)); };
    });
}

void BackupActions::_choose_and_restore(const Json& settings, std::vector<Offer> offers) {
    if (offers.empty()) {
        c_.dialogs.info(c_.window, _q("提示"), _q("启用的备份位置中没有可恢复的备份。"));
        return;
    }
    QStringList items;
    // The lines keep the order of offers, so the index of the chosen line is also the index of its
    // offer.
    for (const Offer& offer : offers) {
        items << offer.line();
    }
    const std::optional<ListChoice> choice = c_.dialogs.choose_from_list(
        c_.window, _q("♻️ 恢复备份"), _q("选择要恢复的备份（最新的在最上面）："), items,
        _q("同时恢复服务器配置（Config）"));
    if (!choice) {
        return;
    }
    // Copied, because the task below uses it after offers is gone.
    const Offer chosen = offers[size_t(choice->index)];
    const bool with_config = choice->ticked;
    const std::string save_dir = text_setting(settings, "save_game_path");
    if (!c_.dialogs.ask_yes_no_warning(
            c_.window, _q("确认恢复"),
            _q("将用备份 {} "
               "替换存档目录\n{}\n中的存档{}。\n\n恢复前会先把当前存档备份一次，以便撤销。确定继续吗？",
               chosen.made().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString(), save_dir,
               with_config ? _("和服务器配置") : std::string()))) {
        return;
    }
    // Worked out even when the configuration is not wanted; with_config travels along and tells
    // the restore whether to use it.
    const std::string config_dir =
        get_paths(text_setting(settings, "install_path")).server_dir + "/FactoryGame/Saved/Config";
    c_.log(chosen.local ? _(">>> 恢复备份: {}", chosen.local->path)
                        : _(">>> 恢复备份: {}", chosen.remote->shown() + "/" + chosen.remote_backup.name));
    c_.notice(_q("⏳ 正在恢复备份…"), true);
    // Holding "backup" as well makes manual_backup refuse until the restore has ended. For the
    // same reason the backup inside this task calls perform_backup directly: manual_backup would
    // find the name taken.
    c_.busy.run(
        {"restore", "backup"},
        [this, chosen, with_config, save_dir, config_dir](std::stop_token stop) -> std::function<void()> {
            // A restore that cannot be undone is not started: the current saves are kept first.
            if (!c_.backup.perform_backup(stop)) {
                return [this] {
                    c_.log(_("❌ 恢复已取消：无法先备份当前存档"));
                    c_.notice(_q("❌ 恢复已取消：无法先备份当前存档"), false);
                    c_.dialogs.error(c_.window, _q("恢复失败"),
                                     _q("无法先备份当前存档，恢复已取消，存档未改动。"));
                };
            }
            std::pair<bool, std::string> outcome;
            if (chosen.local) {
                // The namespace is needed: inside this class the plain name finds the member
                // restore_backup, which takes no arguments.
                outcome = orvane::restore_backup(*chosen.local, save_dir, config_dir, with_config, stop);
            } else {
                outcome = _restore_remote(chosen, save_dir, config_dir, with_config, stop);
            }
            return [this, outcome] {
                const auto& [ok, failure] = outcome;
                if (ok) {
                    c_.log(_("✅ 备份已恢复"));
                    c_.notice(_q("✅ 备份已恢复"), true);
                    c_.dialogs.info(c_.window, _q("恢复成功"),
                                    _q("备份已恢复。恢复前的存档已另存为一个备份。"));
                } else {
                    c_.log(_("❌ 恢复失败: {}", _(failure)));
                    c_.notice(_q("❌ 恢复失败: {}", _(failure)), false);
                    c_.dialogs.error(c_.window, _q("恢复失败"), _q("恢复失败，存档未改动：\n{}", _(failure)));
                }
            };
        });
}

// Runs inside the restore task, after the current saves have been backed up. A failure before the
// last line returns its text with the save folder still unchanged.
std::pair<bool, std::string> BackupActions::_restore_remote(const Offer& chosen, const std::string& save_dir,
                                                            const std::string& config_dir, bool with_config,
                                                            std::stop_token stop) const {
    // The backup comes down whole into a folder of its own first; only then is it put in place.
    QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("orvane-restore-XXXXXX")));
    // The folder is invalid when it could not be created, for instance on a full disk. Otherwise
    // QTemporaryDir deletes it with its content when this method returns, so the restore has to
    // finish before then.
    if (!folder.isValid()) {
        return {false, folder.errorString().toStdString()};
    }
    const RemoteAccess access = remote_access(*chosen.remote, c_.config, c_.log, stop);
    RemoteFiles files(access);
    const std::string name = chosen.remote_backup.name;
    const std::string target = QDir(folder.path()).filePath(qs(name)).toStdString();
    c_.log(_("⬇️ 正在从 {} 下载备份 {} ...", chosen.remote->shown(), name));
    if (const RemoteResult got = download_backup(files, name, target); !got) {
        return {false, _("无法从 {} 下载备份: {}", chosen.remote->shown(), remote_failure_text(got, access))};
    }
    // The download is described as a local backup, with the temporary folder as its location and
    // the time the server gave, so that one restore function serves both kinds.
    const LocalBackup downloaded{name, folder.path().toStdString(), target, chosen.remote_backup.made, 0};
    return orvane::restore_backup(downloaded, save_dir, config_dir, with_config, stop);
}

}  // namespace orvane
