/*
 * Fills a container with the titled page keyed "automation" through build_titled_page.
 */
#include "ui/views/pages.h"

namespace orvane::automation_view {

void build(App& app, QWidget* container) {
    build_titled_page(app, container, "automation");
}

}  // namespace orvane::automation_view
