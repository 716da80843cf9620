/*
 * Builds the titled page with the key "about" inside a container.
 */
#include "ui/views/pages.h"

namespace orvane::about_view {

void build(App& app, QWidget* container) {
    build_titled_page(app, container, "about");
}

}  // namespace orvane::about_view
