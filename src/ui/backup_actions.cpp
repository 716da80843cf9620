#include "ui/backup_actions.h"

#include <QTime>

#include "core/backup_manager.h"
#include "ui/busy_actions.h"
#include "ui/qt_text.h"

namespace orvane {

void BackupActions::manual_backup() {
    if (c_.busy.busy("backup")) {
        return;  // one is under way; its button stays disabled until it ends
    }
    c_.log(_(">>> 手动备份"));
    c_.notice(_q("⏳ 正在备份…"), true);
    // A backup can take minutes: it runs beside the window, which reports through its log lines.
    c_.busy.run({"backup"}, [this](std::stop_token) -> std::function<void()> {
        const bool ok = c_.backup.perform_backup();
        return [this, ok] {
            const QString at = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
            c_.notice(ok ? _q("✅ 备份完成（{}）", at.toStdString())
                         : _q("❌ 备份失败，原因见实时日志（{}）", at.toStdString()),
                      ok);
        };
    });
}

}  // namespace orvane
