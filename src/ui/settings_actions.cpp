#include "ui/settings_actions.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <stdexcept>

#include "config/config_manager.h"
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
    c_.model.store_into(c_.config);  // a bad number throws before anything is stored
    c_.save_config();
    c_.after_save();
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
    if (QFileInfo(target).suffix().isEmpty()) {
        target += ".json";
    }
    try {
        c_.config.save();  // a failed write is reported by the store; the file on disk is what goes out
        const QString source = qs(c_.config.path());
        QFile::remove(target);
        QFile copy(source);
        if (!copy.copy(target)) {
            throw std::runtime_error(copy.errorString().toStdString());
        }
        const QFileInfo original(source);
        QFile written(target);
        if (written.open(QIODevice::ReadWrite)) {
            written.setFileTime(original.lastModified(), QFileDevice::FileModificationTime);
            written.setFileTime(original.lastRead(), QFileDevice::FileAccessTime);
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
    Json imported;
    try {
        QFile file(*chosen);
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        const QByteArray bytes = file.readAll();
        try {
            imported = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        } catch (const Json::parse_error&) {
            c_.dialogs.error(c_.window, _q("导入失败"), _q("文件不是有效的 JSON 格式"));
            return;
        }
    } catch (const std::exception& error) {
        c_.dialogs.error(c_.window, _q("导入失败"), qs(error.what()));
        return;
    }
    if (!imported.is_object()) {
        c_.dialogs.error(c_.window, _q("导入失败"), _q("无效的配置文件格式"));
        return;
    }
    if (!c_.dialogs.ask_yes_no(c_.window, _q("确认导入"), _q("将覆盖当前配置并重新加载界面，确定继续吗？"))) {
        return;
    }
    try {
        c_.config.update(imported);
        c_.config._migrate_legacy();
        c_.config._migrate_monitored_servers();
        c_.config._migrate_auto_check();
        c_.config.save();
        c_.model.sync_from(c_.config);
        c_.log(_("✅ 配置已导入: {}", QFileInfo(*chosen).fileName().toStdString()));
        c_.after_import();
        c_.dialogs.info(c_.window, _q("导入成功"), _q("配置已导入，界面已刷新"));
    } catch (const std::exception& error) {
        c_.dialogs.error(c_.window, _q("导入失败"), qs(error.what()));
    }
}

}  // namespace orvane
