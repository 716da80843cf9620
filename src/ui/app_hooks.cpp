// Window operations whose pages are still to come. They are wired in now, so the timers, events
// and buttons that call them are in place.
#include "ui/app.h"

namespace orvane {

void App::start_server() {}
void App::stop_server() {}
void App::restart_server() {}
void App::set_running_ui() {}
void App::set_stopped_ui() {}
void App::delete_server_confirm() {}
void App::safe_update_status() {}
void App::perf_chart_loop() {}
void App::first_run_setup() {}
void App::_auto_update_check() {}

}  // namespace orvane
