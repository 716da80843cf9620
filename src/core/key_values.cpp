/*
 * Reads brace-structured text into a JSON tree with one cursor moving over a view. `next` cuts the
 * text into tokens, and `block` pairs each key with a text or, by calling itself, with a nested
 * block. The two entry points differ in where the cursor starts: at the beginning, or just behind
 * a quoted key. A fault at any depth travels up as nullopt and drops the whole tree being read.
 */
#include "core/key_values.h"

#include <cctype>

namespace orvane {
namespace {

// Nesting deeper than this is no manifest: refused rather than followed.
constexpr int kDeepest = 32;

class Reader {
public:
    explicit Reader(std::string_view text, size_t at = 0) : text_(text), at_(at) {}

    enum class Token { text, open, close, end, bad };

    // The next token; a text token's characters go to `value`.
    Token next(std::string& value) {
        _skip_space_and_comments();
        if (at_ >= text_.size()) {
            return Token::end;
        }
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            return Token::open;
        }
        if (c == '}') {
            ++at_;
            return Token::close;
        }
        value.clear();
        if (c == '"') {
            return _quoted(value) ? Token::text : Token::bad;
        }
        // The first character is no space, brace or quote, so at least one is taken and the cursor
        // moves on. Slashes do not end a bare token: a//b is one text.
        while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_])) &&
               text_[at_] != '{' && text_[at_] != '}' && text_[at_] != '"') {
            value += text_[at_++];
        }
        return Token::text;
    }

    // Pairs up to the closing brace (or the end of the text at the top level).
    std::optional<Json> block(int depth, bool top) {
        // The top level is depth 0, so 32 blocks may nest inside it and the 33rd is refused, which
        // bounds the recursion.
        if (depth > kDeepest) {
            return std::nullopt;
        }
        Json object = Json::object();
        std::string key;
        for (;;) {
            const Token token = next(key);
            if (token == Token::end) {
                return top ? std::optional(object) : std::nullopt;
            }
            if (token == Token::close) {
                return top ? std::nullopt : std::optional(object);
            }
            if (token != Token::text) {
                return std::nullopt;
            }
            std::string value;
            const Token after = next(value);
            std::string name = key;
            for (char& c : name) {
                c = char(std::tolower(static_cast<unsigned char>(c)));
            }
            if (after == Token::text) {
                // Left in place, "[$WIN32]" would be read as the next key and shift every pair
                // after it.
                _skip_condition();
                object[name] = value;
            } else if (after == Token::open) {
                std::optional<Json> inner = block(depth + 1, false);
                if (!inner) {
                    return std::nullopt;
                }
                object[name] = std::move(*inner);
            } else {
                return std::nullopt;
            }
        }
    }

private:
    void _skip_space_and_comments() {
        for (;;) {
            while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
                ++at_;
            }
            // The cursor never passes the end of the text, so substr cannot throw; at the end it
            // gives an empty view and the loop returns.
            if (text_.substr(at_, 2) != "//") {
                return;
            }
            while (at_ < text_.size() && text_[at_] != '\n') {
                ++at_;
            }
        }
    }

    // A platform condition after a value ("[$WIN32]") says where it applies; every value is kept.
    void _skip_condition() {
        size_t look = at_;
        while (look < text_.size() && (text_[look] == ' ' || text_[look] == '\t')) {
            ++look;
        }
        if (look < text_.size() && text_[look] == '[') {
            const size_t end = text_.find(']', look);
            if (end != std::string_view::npos) {
                at_ = end + 1;
            }
        }
    }

    bool _quoted(std::string& value) {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            if (c == '\\' && at_ < text_.size()) {
                const char escaped = text_[at_++];
                value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
                continue;
            }
            value += c;
        }
        return false;  // unclosed
    }

    std::string_view text_;
    size_t at_;
};

}  // namespace

std::optional<Json> parse_key_values(std::string_view text) {
    Reader reader(text);
    std::optional<Json> document = reader.block(0, true);
    // A text of nothing but blanks and comments reads as an empty object, which counts as no
    // document here.
    if (!document || document->empty()) {
        return std::nullopt;
    }
    return document;
}

std::optional<Json> find_key_values_block(std::string_view text, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\"";
    for (size_t found = text.find(quoted); found != std::string_view::npos;
         found = text.find(quoted, found + quoted.size())) {
        Reader reader(text, found + quoted.size());
        std::string ignored;
        if (reader.next(ignored) != Reader::Token::open) {
            continue;  // the name in some other line, not a block
        }
        // `next` has already taken the opening brace, so this block must end at its own closing
        // one and what follows is never read. A block that cannot be read is passed over for a
        // later match.
        if (std::optional<Json> inner = reader.block(1, false)) {
            return inner;
        }
    }
    return std::nullopt;
}

}  // namespace orvane
