/*
 * Runs the update check beside the caller and hands its outcome to `done`, also when the work
 * could not be started.
 */
#include "app/headless_console.h"

#include "core/updater.h"

namespace orvane {

HeadlessConsole::HeadlessConsole(ConsoleServices services, Updater& updater)
    : ServiceConsole(std::move(services)), updater_(updater) {}

HeadlessConsole::~HeadlessConsole() {
    // Work under way may still use updater_ through `this`, so it ends before this part of the
    // object goes.
    stop_work();
}

void HeadlessConsole::check_update(std::function<void(const ConsoleUpdateCheck&)> done) {
    const bool started = run_beside([this, done](std::stop_token) {
        const auto [has_update, remote] = updater_.check_remote_version();
        done({remote.has_value(), has_update, updater_.local_version(), remote.value_or(""),
              updater_.get_channel_urls().name});
    });
    if (!started) {
        done({false, false, updater_.local_version(), {}, {}});
    }
}

}  // namespace orvane
