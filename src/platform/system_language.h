#pragma once

#include <string>

namespace orvane::platform {

// The user's language preference as the system stores it, before any interpretation.
struct PreferredUiLanguages {
    enum class Kind {
        missing,  // not set, or unreadable
        text,     // one plain text, possibly several blank-separated names
        list,     // stored as a list of texts
    };
    Kind kind = Kind::missing;
    std::string text;
};

// The user's default locale name ("zh_CN", "en-US", ...); empty when it cannot be read.
std::string user_locale_name();

// Windows: HKCU\Control Panel\Desktop\PreferredUILanguages. Linux: the first entry of LANGUAGE.
PreferredUiLanguages preferred_ui_languages();

}  // namespace orvane::platform
