#include <QApplication>
#include <QFont>
#include <QMetaObject>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line_info.h"
#include "app/demo.h"
#include "app/run_mode.h"
#include "app/single_instance_guard.h"
#include "app/update_progress_window.h"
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
    if (const std::optional<int> answered = orvane::answer_info_options(args)) {
        return *answered;
    }
    if (wants_update_progress(args)) {
        return orvane::run_update_progress_window(argc, argv);
    }
    std::unique_ptr<orvane::Demo> demo;
    std::string demo_error;
    if (orvane::wants_demo(args) && !(demo = orvane::Demo::create(demo_error))) {
        std::fprintf(stderr, "orvane: %s\n", demo_error.c_str());
        return 2;
    }
    orvane::ensure_internal_dir();

    orvane::GuardedApplication application(argc, argv);
    orvane::apply_platform_fonts();
    if (!orvane::ensure_single_instance()) {
        orvane::show_already_running();
        return 0;
    }
    quit_on_termination_request();

    orvane::AppPaths paths = orvane::resolve_paths();
    orvane::AppSeams seams{.args = args};
    if (demo) {
        if (!demo->prepare(demo_error)) {
            std::fprintf(stderr, "orvane: %s\n", demo_error.c_str());
            return 2;
        }
        paths.base_dir = demo->data_dir();
        seams.server = demo->server_options();
    }
    orvane::ConfigManager config(paths.base_dir + "/server_config.json");
    orvane::ThemeEngine& theme = orvane::theme();
    theme.load_from_section(config.get_theme());
    orvane::EventBus bus;
    if (demo) {
        demo->watch(bus);
    }

    orvane::App window(config, paths.base_dir, paths.resource_dir, bus, std::move(seams));
    if (demo) {
        demo->attach(window);
    }
    window.show();
    const int exit_code = application.exec();
    if (demo) {
        demo->finish(window);
    }
    return exit_code;
}
