#include "desktop_appearance.h"

namespace orvane::platform {

// Linux desktops publish the choice over D-Bus, which only the window layer speaks.
DesktopAppearance desktop_appearance() {
    return DesktopAppearance::unknown;
}

}  // namespace orvane::platform
