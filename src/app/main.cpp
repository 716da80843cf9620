/*
 * Picks one mode of the program from the arguments and runs it to its exit code. Requests that
 * need no manager are answered first, then the headless run is tried, and the window is what
 * remains. The window path takes the single-instance lock before it opens any settings, builds the
 * settings, theme, event bus and seams in that order, and hands them to the window. A demo run
 * replaces the data folder and server options along the way, so its steps are threaded through the
 * same function.
 */
#include <QApplication>
#include <QFont>
#include <QMetaObject>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line_info.h"
#include "app/demo.h"
#include "app/headless_main.h"
#include "app/headless_options.h"
#include "app/run_mode.h"
#include "app/service_unit.h"
#include "app/single_instance_guard.h"
#include "app/update_progress_window.h"
#include "config/config_manager.h"
#include "core/events.h"
#include "core/i18n.h"
#include "platform/termination.h"
#include "ui/app.h"
#include "ui/callback_guard.h"
#include "ui/dialogs/dialogs.h"
#include "ui/theme.h"

namespace {

bool wants_update_progress(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--update-progress") != args.end();
}

// Queued, so that quit runs from the application's event loop and not inside the callback,
// whichever thread that is called on. qApp must exist by then, hence the call after the
// application is made.
void quit_on_termination_request() {
    orvane::platform::on_termination_request(
        [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
}

// What a second manager shows before it exits: one box in the system language.
void show_already_running() {
    // No settings are loaded yet: the system language decides.
    orvane::set_language(orvane::detect_system_language());
    // Never shown; it only serves as the parent the dialog asks for. A widget needs a living
    // application, so this function runs after GuardedApplication is built.
    QWidget hidden;
    orvane::make_dialogs()->info(&hidden, QString::fromStdString(orvane::_("Orvane")),
                                 QString::fromStdString(orvane::_("管理器已在运行中，不能重复打开。")));
}

int run_window(int argc, char* argv[], const std::vector<std::string>& args) {
    std::unique_ptr<orvane::Demo> demo;
    std::string demo_error;
    // The demo is created only when asked for; a null result then means failure, with the reason
    // in demo_error. Exit code 2 is returned before any application or lock exists.
    if (orvane::wants_demo(args) && !(demo = orvane::Demo::create(demo_error))) {
        std::fprintf(stderr, "orvane: %s\n", demo_error.c_str());
        return 2;
    }
    orvane::ensure_internal_dir();

    orvane::GuardedApplication application(argc, argv);
    orvane::apply_platform_fonts();
    // Comes before the settings file is opened, so a second manager leaves without touching it.
    if (!orvane::ensure_single_instance()) {
        show_already_running();
        return 0;
    }
    quit_on_termination_request();

    orvane::AppPaths paths = orvane::resolve_paths();
    orvane::AppSeams seams{.args = args};
    seams.updater.packaged = orvane::is_packaged_build();
    seams.system_install = orvane::is_system_install();
    // The game and SteamCMD refuse root; so does the start button, unless told otherwise.
    seams.server.refuse_superuser = !orvane::wants_allow_root(args);
    if (demo) {
        if (!demo->prepare(demo_error)) {
            std::fprintf(stderr, "orvane: %s\n", demo_error.c_str());
            return 2;
        }
        // Must precede the ConfigManager below, which builds its file path from base_dir;
        // otherwise the demo would work on the user's own settings.
        paths.base_dir = demo->data_dir();
        seams.server = demo->server_options();  // the simulator in a folder of its own, also for root
        seams.server_updates = orvane::Demo::server_update_options();
    }
    orvane::ConfigManager config(paths.base_dir + "/server_config.json");
    orvane::ThemeEngine& theme = orvane::theme();
    theme.load_from_section(config.get_theme());
    orvane::EventBus bus;
    if (demo) {
        demo->watch(bus);
    }

    // Declared after config, bus and demo, so it is destroyed before them.
    orvane::App window(config, paths.base_dir, paths.resource_dir, bus, std::move(seams));
    if (demo) {
        demo->attach(window);
    }
    window.show();
    const int exit_code = application.exec();
    if (demo) {
        // Runs after the event loop has ended but while the window still exists.
        demo->finish(window);
    }
    return exit_code;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const std::optional<int> answered = orvane::answer_info_options(args)) {
        return *answered;
    }
    // These early modes return before run_window, so they never take its instance lock.
    if (wants_update_progress(args)) {
        return orvane::run_update_progress_window(argc, argv);
    }
    if (orvane::wants_install_service(args)) {
        return orvane::install_service(args);
    }
    if (orvane::wants_headless(args)) {
        return orvane::run_headless(argc, argv, args);
    }
    return run_window(argc, argv, args);
}
