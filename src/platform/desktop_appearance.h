#pragma once

namespace orvane::platform {

// The desktop's light/dark choice for applications, where the system keeps one we can read.
enum class DesktopAppearance { unknown, light, dark };

// Windows: HKCU\...\Themes\Personalize\AppsUseLightTheme (0 = dark). Elsewhere: unknown, and the
// window asks the desktop itself.
DesktopAppearance desktop_appearance();

}  // namespace orvane::platform
