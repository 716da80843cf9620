// Window operations whose pages are still to come. They are wired in now, so the timers, events
// and buttons that call them are in place.
#include "ui/app.h"

namespace orvane {

void App::first_run_setup() {}
void App::_auto_update_check() {}

}  // namespace orvane
