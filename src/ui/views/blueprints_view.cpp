/*
 * Fills a container with the titled page keyed "blueprints" through build_titled_page.
 */
#include "ui/views/pages.h"

namespace orvane::blueprints_view {

void build(App& app, QWidget* container) {
    build_titled_page(app, container, "blueprints");
}

}  // namespace orvane::blueprints_view
