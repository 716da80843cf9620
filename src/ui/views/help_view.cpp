/*
 * Hands the container to the shared titled-page builder under "help".
 */
#include "ui/views/pages.h"

namespace orvane::help_view {

void build(App& app, QWidget* container) {
    build_titled_page(app, container, "help");
}

}  // namespace orvane::help_view
