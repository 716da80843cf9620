/*
 * Builds the page keyed "config" into a container through the shared titled-page builder.
 */
#include "ui/views/pages.h"

namespace orvane::config_view {

void build(App& app, QWidget* container) {
    build_titled_page(app, container, "config");
}

}  // namespace orvane::config_view
