/*
 * Asks Windows for the locale name and the registry for the display languages, converting both to
 * UTF-8; failures give empty results.
 */
#include "system_language.h"

#include <windows.h>

#include <vector>

#include "win_text.h"

namespace orvane::platform {

std::string user_locale_name() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) {
        return {};
    }
    return to_utf8(name);
}

PreferredUiLanguages preferred_ui_languages() {
    const wchar_t* key = L"Control Panel\\Desktop";
    const wchar_t* value = L"PreferredUILanguages";
    DWORD type = 0;
    DWORD bytes = 0;
    // Asks only for type and size, with no buffer yet. A list is reported by its kind alone, its
    // entries unread.
    if (::RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &bytes) !=
        ERROR_SUCCESS) {
        return {};
    }
    if (type == REG_MULTI_SZ) {
        return {PreferredUiLanguages::Kind::list, {}};
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return {};
    }
    // One element more than reported, so the text ends in a zero even if stored without one: 12
    // bytes give 7 elements.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = DWORD(buffer.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_ANY | RRF_NOEXPAND, &type, buffer.data(),
                       &size) != ERROR_SUCCESS) {
        return {};
    }
    return {PreferredUiLanguages::Kind::text, to_utf8(buffer.data())};
}

}  // namespace orvane::platform
