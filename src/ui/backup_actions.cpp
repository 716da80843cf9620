#include "ui/backup_actions.h"

#include <QLocale>
#include <QStringList>
#include <QTime>

#include "core/backup_manager.h"
#include "core/backup_restore.h"
#include "core/server_manager.h"
#include "core/utils.h"
#include "ui/busy_actions.h"
#include "ui/dialogs/dialogs.h"
#include "ui/qt_text.h"

namespace orvane {
namespace {

QString backup_line(const LocalBackup& backup) {
    const QString size =
        QLocale::c().formattedDataSize(qint64(backup.bytes), 1, QLocale::DataSizeTraditionalFormat);
    return QStringLiteral("%1    %2    %3")
        .arg(backup.made.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), qs(backup.location), size);
}

std::string text_setting(const Json& settings, const char* key) {
    const Json value = settings.value(key, Json(""));
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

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
        return [this, ok, done] {
            if (done) {
                done(ok);
            }
            const std::string at = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
            c_.notice(ok ? _q("✅ 备份完成（{}）", at) : _q("❌ 备份失败，原因见实时日志（{}）", at), ok);
        };
    });
}

void BackupActions::restore_backup() {
    if (c_.busy.busy("restore") || c_.busy.busy("backup")) {
        return;
    }
    // The running server would write over the restored saves, and rewrites its ini files when it ends.
    if (c_.server.is_running()) {
        c_.dialogs.warning(c_.window, _q("提示"), _q("服务器正在运行，请先停止服务器再恢复备份。"));
        return;
    }
    const Json settings = c_.config.snapshot();
    const std::vector<LocalBackup> backups = list_local_backups(settings);
    if (backups.empty()) {
        c_.dialogs.info(c_.window, _q("提示"), _q("启用的本地备份位置中没有可恢复的备份。"));
        return;
    }
    QStringList items;
    for (const LocalBackup& backup : backups) {
        items << backup_line(backup);
    }
    const std::optional<ListChoice> choice = c_.dialogs.choose_from_list(
        c_.window, _q("♻️ 恢复备份"), _q("选择要恢复的备份（最新的在最上面）："), items,
        _q("同时恢复服务器配置（Config）"));
    if (!choice) {
        return;
    }
    const LocalBackup chosen = backups[size_t(choice->index)];
    const bool with_config = choice->ticked;
    const std::string save_dir = text_setting(settings, "save_game_path");
    if (!c_.dialogs.ask_yes_no_warning(
            c_.window, _q("确认恢复"),
            _q("将用备份 {} "
               "替换存档目录\n{}\n中的存档{}。\n\n恢复前会先把当前存档备份一次，以便撤销。确定继续吗？",
               chosen.made.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString(), save_dir,
               with_config ? _("和服务器配置") : std::string()))) {
        return;
    }
    const std::string config_dir =
        get_paths(text_setting(settings, "install_path")).server_dir + "/FactoryGame/Saved/Config";
    c_.log(_(">>> 恢复备份: {}", chosen.path));
    c_.notice(_q("⏳ 正在恢复备份…"), true);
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
            const auto [ok, failure] =
                orvane::restore_backup(chosen, save_dir, config_dir, with_config, stop);
            return [this, ok, failure] {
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

}  // namespace orvane
