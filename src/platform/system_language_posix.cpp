/*
 * Answers from the environment at each call, treating an unset variable like an empty one.
 */
#include "system_language.h"

#include <cstdlib>

namespace orvane::platform {
namespace {

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::string user_locale_name() {
    // The first non-empty one wins: LC_ALL overrides LC_MESSAGES, which overrides LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = env_text(name);
        if (!value.empty()) {
            return value;
        }
    }
    return {};
}

PreferredUiLanguages preferred_ui_languages() {
    const std::string language = env_text("LANGUAGE");
    // "de:en" gives "de"; without a colon the whole text is kept.
    const std::string first = language.substr(0, language.find(':'));
    if (first.empty()) {
        return {};
    }
    return {PreferredUiLanguages::Kind::text, first};
}

}  // namespace orvane::platform
