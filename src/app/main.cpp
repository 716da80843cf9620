#include <QApplication>
#include <QFont>
#include <QMetaObject>
#include <algorithm>
#include <string>
#include <vector>

#include "app/run_mode.h"
#include "app/single_instance_guard.h"
#include "config/config_manager.h"
#include "core/events.h"
#include "platform/termination.h"
#include "ui/app.h"
#include "ui/callback_guard.h"
#include "ui/theme.h"

namespace {

bool wants_update_progress(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--update-progress") != args.end();
}

void quit_on_termination_request() {
    orvane::platform::on_termination_request(
        [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (wants_update_progress(args)) {
        return 0;  // the installer progress window arrives with self-update
    }
    orvane::ensure_internal_dir();

    orvane::GuardedApplication application(argc, argv);
    orvane::apply_platform_fonts();
    if (!orvane::ensure_single_instance()) {
        orvane::show_already_running();
        return 0;
    }
    quit_on_termination_request();

    const orvane::AppPaths paths = orvane::resolve_paths();
    orvane::ConfigManager config(paths.base_dir + "/server_config.json");
    orvane::ThemeEngine& theme = orvane::theme();
    theme.load_from_section(config.get_theme());
    orvane::EventBus bus;

    orvane::App window(config, paths.base_dir, paths.resource_dir, bus, {.args = args});
    window.show();
    return application.exec();
}
