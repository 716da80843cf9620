#pragma once

#include <fmt/format.h>
#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <tuple>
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

// An integer as an argument: "{}" and "{:02d}" show it whole, "{:.0f}" and the like as a number
// with decimals, as the texts were written for.
struct Whole {
    long long value;
};

template <typename T>
auto as_argument(const T& value) {
    using V = std::decay_t<T>;
    if constexpr (std::is_base_of_v<std::exception, V>) {
        return std::string_view(value.what());
    } else if constexpr (std::is_same_v<V, bool>) {
        return std::string_view(value ? "True" : "False");
    } else if constexpr (std::is_integral_v<V>) {
        return Whole{static_cast<long long>(value)};
    } else if constexpr (std::is_floating_point_v<V>) {
        return static_cast<double>(value);
    } else {
        return std::string_view(value);
    }
}

// One argument as the common "{}" shows it, for filling without the formatter.
struct Piece {
    enum class Kind { whole, number, text } kind;
    long long whole = 0;
    double number = 0;
    std::string_view text;
};
inline Piece piece_of(Whole value) {
    return {Piece::Kind::whole, value.value, 0, {}};
}
inline Piece piece_of(double value) {
    return {Piece::Kind::number, 0, value, {}};
}
inline Piece piece_of(std::string_view value) {
    return {Piece::Kind::text, 0, 0, value};
}

// Fills a text whose placeholders are all "{}" from `pieces` directly; any other text through the
// formatter with `args`. A text that cannot be filled comes back as it stands.
std::string fill_or_keep(std::string_view text, const Piece* pieces, size_t count, fmt::format_args args);

// The shown text with its placeholders filled by position, or as it stands when it cannot be.
template <typename... Args>
std::string filled(std::string_view shown, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return std::string(shown);
    } else {
        // Held here: the arguments refer to them until the text is made.
        const std::tuple converted{as_argument(args)...};
        return std::apply(
            [&](const auto&... held) {
                const Piece pieces[] = {piece_of(held)...};
                return fill_or_keep(shown, pieces, sizeof...(Args), fmt::make_format_args(held...));
            },
            converted);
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

// An integer argument takes the presentation its placeholder asks for: whole, or with decimals.
template <>
struct fmt::formatter<orvane::i18n_detail::Whole> {
    fmt::formatter<long long> whole;
    fmt::formatter<double> number;
    bool as_number = false;

    constexpr auto parse(fmt::format_parse_context& context) {
        auto end = context.begin();
        while (end != context.end() && *end != '}') {
            ++end;
        }
        const char type = end == context.begin() ? '\0' : *(end - 1);
        as_number = type == 'f' || type == 'F' || type == 'e' || type == 'E' || type == 'g' || type == 'G';
        return as_number ? number.parse(context) : whole.parse(context);
    }
    template <typename Context>
    auto format(const orvane::i18n_detail::Whole& integer, Context& context) const {
        return as_number ? number.format(double(integer.value), context) : whole.format(integer.value, context);
    }
};
