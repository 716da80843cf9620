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
    if constexpr (sizeof...(Args) == 0) {
        return std::string(shown);
    } else {
        const std::vector<char> types = i18n_detail::placeholder_types(shown);
        fmt::dynamic_format_arg_store<fmt::format_context> store;
        size_t index = 0;
        ((i18n_detail::push(store, args, index < types.size() ? types[index] : 0), ++index), ...);
        return i18n_detail::fill_or_keep(shown, store);
    }
}

}  // namespace orvane::web
