#include "app/single_instance_guard.h"

#include <QWidget>

#include "core/i18n.h"
#include "platform/single_instance.h"
#include "ui/dialogs/dialogs.h"

namespace orvane {

bool ensure_single_instance() {
    return platform::acquire_instance_lock("Orvane_SingleInstance_Mutex_v1") !=
           platform::InstanceLock::already_running;
}

void show_already_running() {
    // No settings are loaded yet: the system language decides.
    set_language(detect_system_language());
    QWidget hidden;
    make_dialogs()->info(&hidden, QString::fromStdString(_("Orvane")),
                         QString::fromStdString(_("管理器已在运行中，不能重复打开。")));
}

}  // namespace orvane
