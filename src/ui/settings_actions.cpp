/*
 * Moves settings between the page fields, the store and files the user picks. Saving checks the
 * fields, writes them into the store and then to disk; exporting saves the store and copies its
 * file; importing reads and checks a file, merges it into the store and refreshes the fields from
 * there. Each of the three ends in a box that tells the result, unless the user cancels a dialog.
 */
#include "ui/settings_actions.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <stdexcept>

#include "config/config_manager.h"
#include "platform/safe_file.h"
#include "ui/dialogs/dialogs.h"
#include "ui/qt_text.h"
#include "ui/settings_model.h"

namespace orvane {
namespace {

const QStringList kJsonFilters{QStringLiteral("JSON (*.json)"), QStringLiteral("All Files (*.*)")};

}  // namespace

void SettingsActions::save() {
    if (!validate_time_format(c_.model.var("unified_start").text()) ||
        !validate_time_format(c_.model.var("unified_end").text())) {
        c_.dialogs.error(c_.window, _q("格式错误"), _q("时间请使用 HH:MM 格式"));
        return;
    }
    try {
        // Only the range check is wanted here, so the value is dropped; store_into() reads the
        // field again. 0 and 720 pass, 721 is refused.
        c_.model.whole_number("server_update_check_hours", 0, 720);
    } catch (const std::exception& error) {
        c_.dialogs.error(c_.window, _q("格式错误"), _q("服务器更新的检查间隔: {}", error.what()));
        return;
    }
    c_.model.store_into(c_.config);  // a bad number throws before anything is stored
    // The result is looked at only after after_save(), because the store's memory already holds
    // the new values whether or not the file was written.
    const bool saved = c_.save_config();
    c_.after_save();
    if (!saved) {
        // The services run on the new values, but the file does not hold them: the user must know.
        c_.dialogs.error(c_.window, _q("保存失败"), _q("保存配置失败: {}", c_.save_failure()));
        return;
    }
    c_.dialogs.info(c_.window, _q("成功"), _q("设置已保存并同步！"));
}

void SettingsActions::export_file() {
    std::optional<QString> chosen =
        c_.dialogs.save_file(c_.window, {_q("导出配置文件"), kJsonFilters, QStringLiteral("json"),
                                         QStringLiteral("server_config_backup.json")});
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    QString target = *chosen;
    // A name without an ending gets one: "backup" becomes "backup.json", while "backup.txt" stays
    // as it is.
    if (QFileInfo(target).suffix().isEmpty()) {
        target += ".json";
    }
    try {
        c_.config.save();  // a failed write is reported by the store; the file on disk is what goes out
        const QString source = qs(c_.config.path());
        // canonicalFilePath() is empty for a path that does not exist. With both files missing the
        // two empty paths would be equal, so the exists() test below still sends that case to the
        // read, which reports it.
        const QFileInfo original(source);
        // The file itself is already where it is asked to go.
        if (QFileInfo(target).canonicalFilePath() != original.canonicalFilePath() || !original.exists()) {
            const platform::RegularFileRead read =
                platform::read_regular_file(source.toStdString(), MAX_SETTINGS_BYTES);
            if (read.outcome != platform::RegularFileRead::Outcome::ok) {
                throw std::runtime_error(read.error);
            }
            // Beside the target and renamed over it: a failure leaves a file already there as it was.
            // Tokens and passwords are in it, so only the user may read the copy too.
            const std::string failure =
                platform::write_file_atomically(target.toStdString(), read.bytes, {.owner_only = true});
            if (!failure.empty()) {
                throw std::runtime_error(failure);
            }
            // Gives the copy the times of the original. ReadWrite matters, as WriteOnly alone
            // would empty the file just written. When it cannot be opened the export still counts,
            // for the content is in place.
            QFile written(target);
            if (written.open(QIODevice::ReadWrite)) {
                written.setFileTime(original.lastModified(), QFileDevice::FileModificationTime);
                written.setFileTime(original.lastRead(), QFileDevice::FileAccessTime);
            }
        }
        c_.log(_("✅ 配置已导出: {}", QFileInfo(target).fileName().toStdString()));
        c_.dialogs.info(c_.window, _q("导出成功"), _q("配置已保存到:\n{}", target.toStdString()));
    } catch (const std::exception& error) {
        c_.dialogs.error(c_.window, _q("导出失败"), qs(error.what()));
    }
}

void SettingsActions::import_file() {
    const std::optional<QString> chosen =
        c_.dialogs.open_file(c_.window, {_q("导入配置文件"), kJsonFilters, {}, {}});
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    using Outcome = SettingsFileRead::Outcome;
    const std::string path = chosen->toStdString();
    // Everything from here to the question below only reads, so a refused file or a "no" leaves
    // store and fields untouched.
    const SettingsFileRead read = read_settings_file(path);
    const Json& imported = read.value;
    switch (read.outcome) {
        case Outcome::ok:
            break;
        case Outcome::invalid_json:
            c_.dialogs.error(c_.window, _q("导入失败"), _q("文件不是有效的 JSON 格式"));
            return;
        case Outcome::too_deep:  // no settings file nests that deep; reading it could crash
            c_.dialogs.error(c_.window, _q("导入失败"), _q("无效的配置文件格式"));
            return;
        case Outcome::missing:
            c_.dialogs.error(c_.window, _q("导入失败"), _q("文件不存在: {}", path));
            return;
        case Outcome::not_a_file:
            c_.dialogs.error(c_.window, _q("导入失败"), _q("不是普通文件: {}", path));
            return;
        case Outcome::too_large:
            // The shift by 20 turns bytes into whole MB: 8388608 >> 20 is 8.
            c_.dialogs.error(c_.window, _q("导入失败"),
                             _q("文件过大（超过 {} MB）: {}", MAX_SETTINGS_BYTES >> 20, path));
            return;
        case Outcome::unreadable:
            c_.dialogs.error(c_.window, _q("导入失败"), qs(read.error));
            return;
    }
    // Valid JSON can also be a list or a bare number, which has no keys to merge.
    if (!imported.is_object()) {
        c_.dialogs.error(c_.window, _q("导入失败"), _q("无效的配置文件格式"));
        return;
    }
    if (!c_.dialogs.ask_yes_no(c_.window, _q("确认导入"), _q("将覆盖当前配置并重新加载界面，确定继续吗？"))) {
        return;
    }
    try {
        // The order matters: the fields follow the store only once it is on disk, and the window
        // is rebuilt last so that its pages find the new values in the model.
        c_.config.merge_imported(imported);
        if (!c_.config.save()) {
            throw std::runtime_error(_("保存配置失败: {}", c_.save_failure()));
        }
        c_.model.sync_from(c_.config);
        c_.log(_("✅ 配置已导入: {}", QFileInfo(*chosen).fileName().toStdString()));
        c_.after_import();
        c_.dialogs.info(c_.window, _q("导入成功"), _q("配置已导入，界面已刷新"));
    } catch (const std::exception& error) {
        c_.dialogs.error(c_.window, _q("导入失败"), qs(error.what()));
    }
}

}  // namespace orvane
