#pragma once

#include <string>
#include <string_view>

#include "core/i18n.h"

namespace orvane::web {

// The console's own lookup: the reader's language instead of the program's. The texts are the
// catalogue's Chinese keys, as everywhere.
template <typename... Args>
std::string text_in(std::string_view language, std::string_view chinese, const Args&... args) {
    const std::string* english = language == "en" ? english_row(chinese) : nullptr;
    const std::string_view shown = english ? std::string_view(*english) : chinese;
    return i18n_detail::filled(shown, args...);
}

}  // namespace orvane::web
