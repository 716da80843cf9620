#pragma once

#include <fmt/args.h>
#include <fmt/format.h>
#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/system_language.h"

namespace orvane {

struct Language {
    const char* code;
    const char* display_name;
};
inline constexpr std::array<Language, 2> LANGUAGES = {{{"zh-CN", "🇨🇳 简体中文"}, {"en", "🇬🇧 English"}}};

// An unsupported code is ignored. Meant for the window thread; any thread may read.
void set_language(std::string_view code);
std::string get_language();
bool is_supported_language(std::string_view code);

std::string detect_system_language();
// The language a start uses: the last --lang= argument when it names a supported code, else the
// stored setting when supported, else the system language.
std::string choose_start_language(const std::vector<std::string>& args, const std::string& stored);
// The rule behind detect_system_language, on given inputs.
std::string detect_language_from(const std::string& locale_name,
                                 const platform::PreferredUiLanguages& preferred);

// A Chinese text whose English depends on where it stands ("关闭" is "Close" on a button and
// "Closed" as a state): the row "context|text" when the catalogue has one, else the text's own.
std::string _in(std::string_view context, std::string_view text);

// The English row of a Chinese text, or null when the catalogue has none.
const std::string* english_row(std::string_view chinese);
// The catalogue as shipped (JSON text), for checks over the whole of it.
std::string_view catalogue_source();

namespace i18n_detail {

std::string_view translated(std::string_view text);
// The presentation letter of each placeholder in order ('f' for "{:.0f}", 'd' for "{:02d}", 0 for
// "{}"), held in place: a lookup allocates nothing for it. No text of ours has more placeholders.
struct PlaceholderTypes {
    static constexpr size_t kMost = 16;
    std::array<char, kMost> letters{};
    size_t count = 0;
    char of(size_t index) const { return index < count ? letters[index] : 0; }
};
PlaceholderTypes placeholder_types(std::string_view text);
std::string fill_or_keep(std::string_view text,
                         const fmt::dynamic_format_arg_store<fmt::format_context>& args);

template <typename T>
void push(fmt::dynamic_format_arg_store<fmt::format_context>& store, const T& value, char type) {
    using V = std::decay_t<T>;
    if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>) {
        if (type == 'f') {
            store.push_back(static_cast<double>(value));  // a whole number is a number too
            return;
        }
    }
    if constexpr (std::is_base_of_v<std::exception, V>) {
        store.push_back(std::string(value.what()));
    } else if constexpr (std::is_same_v<V, bool>) {
        store.push_back(std::string(value ? "True" : "False"));
    } else if constexpr (std::is_integral_v<V>) {
        store.push_back(static_cast<long long>(value));
    } else if constexpr (std::is_floating_point_v<V>) {
        store.push_back(static_cast<double>(value));
    } else {
        store.push_back(std::string(std::string_view(value)));
    }
}

template <typename T>
constexpr size_t held_as_text() {
    using V = std::decay_t<T>;
    return std::is_integral_v<V> && !std::is_same_v<V, bool> ? 0 : !std::is_floating_point_v<V>;
}

// The shown text with its placeholders filled by position, or as it stands when it cannot be.
template <typename... Args>
std::string filled(std::string_view shown, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return std::string(shown);
    } else {
        const PlaceholderTypes types = placeholder_types(shown);
        fmt::dynamic_format_arg_store<fmt::format_context> store;
        store.reserve(sizeof...(Args), (held_as_text<Args>() + ...));
        size_t index = 0;
        ((push(store, args, types.of(index)), ++index), ...);
        return fill_or_keep(shown, store);
    }
}

}  // namespace i18n_detail

// Translates a Chinese interface text when English is on, then fills its {} placeholders by
// position. Never fails: a text that cannot be filled comes back unfilled.
template <typename... Args>
std::string _(std::string_view text, const Args&... args) {
    return i18n_detail::filled(i18n_detail::translated(text), args...);
}

}  // namespace orvane
