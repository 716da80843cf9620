#include "ui/theme_desktop.h"

// Builds of Qt without QtDBus: there is no portal to ask.
namespace orvane::theme_desktop {

std::optional<bool> portal_prefers_dark() {
    return std::nullopt;
}

void watch_portal(QObject*, std::function<void()>) {}

}  // namespace orvane::theme_desktop
