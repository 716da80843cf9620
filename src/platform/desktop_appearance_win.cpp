/*
 * Reads the user's theme setting from the registry on each call, with zero as dark, any other
 * number as light and a failed read as unknown.
 */
#include "desktop_appearance.h"

#include <windows.h>

namespace orvane::platform {

DesktopAppearance desktop_appearance() {
    DWORD value = 0;
    // Tells the call how many bytes the buffer holds.
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_CURRENT_USER,
                       L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
        return DesktopAppearance::unknown;  // Windows before 10 has no such setting
    }
    return value == 0 ? DesktopAppearance::dark : DesktopAppearance::light;
}

}  // namespace orvane::platform
