/*
 * Fills a container with the titled page keyed "backup" through build_titled_page.
 */
#include "ui/views/pages.h"

namespace orvane::backup_view {

void build(App& app, QWidget* container) {
    build_titled_page(app, container, "backup");
}

}  // namespace orvane::backup_view
