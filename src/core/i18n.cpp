/*
 * Renders the program's Chinese texts in the chosen language and picks the language to start with.
 * The Chinese text itself is the key into an English catalogue linked into the program as JSON,
 * which is parsed on the first lookup. One atomic index into LANGUAGES is the shared state:
 * set_language changes it and lookups read it afresh, so a change shows from the next lookup on. A
 * text without a row stays Chinese, and a template that cannot be filled is returned as it is.
 * choose_start_language merely returns a code, which takes effect once it is given to
 * set_language.
 */
#include "core/i18n.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "platform/system_language.h"

extern "C" const unsigned char orvane_catalogue_en[];
extern "C" const unsigned long orvane_catalogue_en_size;

namespace orvane {
namespace {

// Index into LANGUAGES. Index 0 must stay Chinese, because the lookups skip the catalogue for it.
std::atomic<size_t> current_language{0};

class Catalogue {
public:
    // parse throws on malformed JSON and get on a value that is not a string, so a broken
    // catalogue surfaces at the first lookup.
    Catalogue() {
        const auto parsed = nlohmann::ordered_json::parse(catalogue_source());
        rows_.reserve(parsed.size());
        for (const auto& [key, value] : parsed.items()) {
            rows_.emplace_back(key, value.get<std::string>());
        }
        // Indexing waits until the rows are complete: the keys are views and the values pointers
        // into rows_, and both would dangle if the vector grew afterwards.
        index_.reserve(rows_.size());
        for (const auto& [key, value] : rows_) {
            index_.emplace(key, &value);
        }
    }
    const std::string* find(std::string_view key) const {
        const auto found = index_.find(key);
        return found == index_.end() ? nullptr : found->second;
    }

private:
    // Must not change after construction, since index_ points into it. A copied Catalogue would
    // still point into the rows of the first.
    std::vector<std::pair<std::string, std::string>> rows_;
    std::unordered_map<std::string_view, const std::string*> index_;
};

const Catalogue& catalogue() {
    // Built once, even when several threads ask first at the same time, and kept until the program
    // ends, so pointers to rows stay valid while it runs.
    static const Catalogue instance;
    return instance;
}

}  // namespace

std::string_view catalogue_source() {
    // The length comes from the separate symbol, so the data needs no terminating zero.
    return {reinterpret_cast<const char*>(orvane_catalogue_en), orvane_catalogue_en_size};
}

const std::string* english_row(std::string_view chinese) {
    return catalogue().find(chinese);
}

std::string _in(std::string_view context, std::string_view text) {
    if (current_language.load() != 0) {
        // The context tells apart equal Chinese texts that need different English. Context "menu"
        // and text "打开" look up "menu|打开" first, then plain "打开".
        const std::string key = std::string(context) + "|" + std::string(text);
        if (const std::string* row = english_row(key)) {
            return *row;
        }
    }
    return std::string(i18n_detail::translated(text));
}

bool is_supported_language(std::string_view code) {
    return std::any_of(LANGUAGES.begin(), LANGUAGES.end(),
                       [&](const Language& language) { return code == language.code; });
}

void set_language(std::string_view code) {
    for (size_t i = 0; i < LANGUAGES.size(); ++i) {
        // An unknown code matches nothing and leaves the current language in place.
        if (code == LANGUAGES[i].code) {
            current_language.store(i);
        }
    }
}

std::string get_language() {
    return LANGUAGES[current_language.load()].code;
}

std::string detect_language_from(const std::string& locale_name,
                                 const platform::PreferredUiLanguages& preferred) {
    std::string name = locale_name;
    if (preferred.kind == platform::PreferredUiLanguages::Kind::text) {
        const size_t start = preferred.text.find_first_not_of(" \t");
        if (start != std::string::npos) {
            // Takes the first word of the preferred list in place of the locale name. When no
            // blank follows, the count is huge and substr stops at the end of the text.
            name = preferred.text.substr(start, preferred.text.find_first_of(" \t", start) - start);
        }
    }
    // "zh-Hans" becomes "zh_hans" and gives zh-CN; "de_DE" and an empty name give en. The unsigned
    // char matters, as tolower is undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return c == '-' ? '_' : char(std::tolower(c)); });
    return name.rfind("zh", 0) == 0 ? "zh-CN" : "en";
}

std::string detect_system_language() {
    return detect_language_from(platform::user_locale_name(), platform::preferred_ui_languages());
}

std::string choose_start_language(const std::vector<std::string>& args, const std::string& stored) {
    std::string candidate;
    bool given = false;
    for (const std::string& arg : args) {
        if (arg.rfind("--lang=", 0) == 0) {
            const std::string value = arg.substr(arg.find('=') + 1);
            const size_t start = value.find_first_not_of(" \t");
            // The last --lang= wins, even if it is unsupported: "--lang=en --lang=xx" falls
            // through to the stored language, then to the system's. Blanks around the value are
            // dropped.
            candidate = start == std::string::npos
                            ? ""
                            : value.substr(start, value.find_last_not_of(" \t") - start + 1);
            given = true;
        }
    }
    if (given && is_supported_language(candidate)) {
        return candidate;
    }
    return is_supported_language(stored) ? stored : detect_system_language();
}

namespace i18n_detail {

// The view points either into the catalogue or at the caller's own text, so it must not outlive
// that text.
std::string_view translated(std::string_view text) {
    if (current_language.load() == 0) {
        return text;  // Chinese: the text is its own rendering
    }
    const std::string* row = english_row(text);
    return row ? std::string_view(*row) : text;
}

namespace {

// False when the text holds anything but plain "{}" placeholders (a format, an escaped brace, a
// stray one) or more of them than there are pieces: the formatter decides those.
bool fill_plainly(std::string_view text, const Piece* pieces, size_t count, std::string& out) {
    out.reserve(text.size() + 16 * count);
    size_t used = 0;
    size_t from = 0;
    for (size_t at = text.find_first_of("{}"); at != std::string_view::npos; at = text.find_first_of("{}", from)) {
        // Spare pieces are fine, missing ones are not. "{} / {}" with 3 and 10 gives "3 / 10",
        // while "{:.1f}", "{{" or a third "{}" return false. Whatever is in out by then is to be
        // thrown away.
        if (text[at] == '}' || at + 1 >= text.size() || text[at + 1] != '}' || used == count) {
            return false;
        }
        out.append(text.substr(from, at - from));
        const Piece& piece = pieces[used++];
        switch (piece.kind) {
        case Piece::Kind::whole:
            out += fmt::format_int(piece.whole).c_str();
            break;
        case Piece::Kind::number:
            fmt::format_to(std::back_inserter(out), "{}", piece.number);
            break;
        case Piece::Kind::text:
            // Inserted text is not scanned again, so braces inside a file name or an error message
            // stay as they are.
            out += piece.text;
            break;
        }
        from = at + 2;
    }
    out.append(text.substr(from));
    return true;
}

}  // namespace

std::string fill_or_keep(std::string_view text, const Piece* pieces, size_t count, fmt::format_args args) {
    try {
        std::string out;
        if (fill_plainly(text, pieces, count, out)) {
            return out;
        }
        // Handles the templates fill_plainly declined. A template that does not suit its arguments
        // throws, and the reader then sees it unfilled.
        return fmt::vformat(text, args);
    } catch (const std::exception&) {
        return std::string(text);
    }
}

}  // namespace i18n_detail
}  // namespace orvane
