#include "app/headless_main.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <memory>
#include <stop_token>

#include "app/headless_host.h"
#include "app/run_mode.h"
#include "app/single_instance_guard.h"
#include "app/standard_output.h"
#include "app/web_password.h"
#include "core/i18n.h"
#include "platform/termination.h"

namespace orvane {
namespace {

// What the system's requests reach; it lives as long as the process, as its signal watcher does.
struct Requests {
    std::atomic<int> terminations{0};
    std::stop_source give_up;  // a second request to end: the safe stop is no longer waited for
};
Requests& requests() {
    static Requests made;
    return made;
}

HeadlessHost* running_host = nullptr;  // main thread only

void answer_system_requests() {
    platform::ignore_broken_pipes();  // a journal or terminal that went away must not end the manager
    platform::on_termination_request([] {
        if (requests().terminations.fetch_add(1) > 0) {
            requests().give_up.request_stop();
            return;
        }
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    });
    platform::on_reload_request([] {
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application,
                [] {
                    if (running_host) {
                        running_host->reload_settings();
                    }
                },
                Qt::QueuedConnection);
        }
    });
}

// Tests run the whole program at a moment of their choosing (ISO 8601 local time), so that a
// timetable's hour comes in seconds.
std::unique_ptr<Clock> clock_from_environment() {
    const QString start = qEnvironmentVariable("ORVANE_CLOCK_START");
    if (start.isEmpty()) {
        return nullptr;
    }
    const QDateTime when = QDateTime::fromString(start, Qt::ISODate);
    if (!when.isValid()) {
        print_error_line("orvane: ORVANE_CLOCK_START is not an ISO 8601 time: " + start.toStdString());
        return nullptr;
    }
    return std::make_unique<ShiftedClock>(when);
}

// Tests have the first check of the server's builds come at once (ORVANE_FIRST_SERVER_CHECK_MS).
void first_server_check_from_environment(HeadlessOptions& options) {
    bool given = false;
    const int milliseconds = qEnvironmentVariableIntValue("ORVANE_FIRST_SERVER_CHECK_MS", &given);
    if (given && milliseconds >= 0) {
        options.first_server_check = std::chrono::milliseconds(milliseconds);
    }
}

// As the window does at its start: the language, then the install root, each stored.
void settle_language(ConfigManager& config, const std::vector<std::string>& args) {
    const Json stored = config.get("language", "");
    const std::string language =
        choose_start_language(args, stored.is_string() ? stored.get<std::string>() : "");
    set_language(language);
    config.set("language", language);
    config.save();
}

void settle_install_root(ConfigManager& config, const std::string& base_dir) {
    const Json root = config.get("install_path", "");
    if (!root.is_string() || root.get<std::string>().empty()) {
        config.set("install_path", base_dir);
        config.save();
    }
}

}  // namespace

int run_headless(int argc, char* argv[], const std::vector<std::string>& args) {
    set_language(choose_start_language(args, ""));  // for what is said before the settings are read
    std::string error;
    std::optional<HeadlessOptions> options = parse_headless_options(args, error);
    if (!options) {
        print_error_line("orvane: " + error);
        return 2;
    }
    if (std::find(args.begin(), args.end(), "--demo") != args.end()) {
        print_error_line("orvane: " + _("--demo 只能在窗口中运行，不能与 --headless 同时使用"));
        return 2;
    }
    first_server_check_from_environment(*options);
    ensure_internal_dir();

    QCoreApplication application(argc, argv);
    if (!ensure_single_instance()) {
        set_language(detect_system_language());  // no settings are loaded yet, as for the window
        print_error_line(_("管理器已在运行中，不能重复打开。"));
        return 0;
    }
    answer_system_requests();

    const AppPaths paths = resolve_paths();
    const std::string settings_file = paths.base_dir + "/server_config.json";
    const bool file_held_password = settings_file_holds_web_password(settings_file);
    ConfigManager config(settings_file);
    settle_language(config, args);
    settle_install_root(config, paths.base_dir);
    settle_web_password(config, file_held_password);
    EventBus bus;
    const std::unique_ptr<Clock> shifted = clock_from_environment();

    HeadlessHost host({.config = config,
                       .base_dir = paths.base_dir,
                       .resource_dir = paths.resource_dir,
                       .bus = bus,
                       .clock = shifted ? *shifted : system_clock(),
                       .packaged = is_packaged_build()},
                      *options);
    running_host = &host;
    host.start();
    application.exec();
    running_host = nullptr;
    host.finish(requests().give_up.get_token());
    return 0;
}

}  // namespace orvane
