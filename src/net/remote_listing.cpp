/*
 * Turns what a server answers about a folder into RemoteEntry values, and converts paths to and
 * from percent-encoding. FTP-style text enters through parse_listing, which cuts it into lines and
 * gives each one to the MLSD parser or to the long-format parser; the latter passes lines that
 * start with a digit on to the DOS parser. WebDAV answers take a separate route: XmlScanner yields
 * tokens and parse_dav_multistatus gathers them into one entry per response element. Both routes
 * drop names that is_self_or_parent rejects, and use a size of -1 for folders and for sizes that
 * can't be read. Nothing is kept between calls.
 */
#include "net/remote_listing.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "net/curl_support.h"

namespace orvane {
namespace {

using curl_support::lower;
using curl_support::trim;

// Names that are not one entry of the folder: itself, its parent, or a name that would reach into
// another folder here or on Windows. A server is outside input; such entries are left out.
bool is_self_or_parent(std::string_view name) {
    // The cast matters where char is signed: the bytes of a UTF-8 name above 0x7F would be
    // negative, count as below 0x20, and get the name refused.
    return name.empty() || name == "." || name == ".." || std::any_of(name.begin(), name.end(), [](char c) {
               return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
           });
}

// Gives -1 unless the whole text is one non-negative decimal number: "1234" gives 1234, while "",
// "12a", "-5" and a value too large for long long give -1.
long long number_of(std::string_view text) {
    long long value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0 ? value : -1;
}

// The next whitespace-separated field of `line` from `at`; `at` moves past it.
std::string_view next_field(std::string_view line, size_t& at) {
    at = line.find_first_not_of(" \t", at);
    // At the end of the line the field is empty and `at` stays at the size, so further calls are
    // harmless and keep returning empty fields.
    if (at == std::string_view::npos) {
        at = line.size();
        return {};
    }
    const size_t end = std::min(line.find_first_of(" \t", at), line.size());
    const std::string_view field = line.substr(at, end - at);
    at = end;
    return field;
}

// Three fields, then the name. In the second example of the comment below, `kind` is "1234", which
// becomes the size. A third field that is neither "<DIR>" nor a plain number rejects the line,
// unlike the long format, which keeps such a file with size -1.
std::optional<RemoteEntry> parse_dos_line(std::string_view line) {
    // "12-21-26  08:25AM       <DIR>          name" or "... 1234 name"
    size_t at = 0;
    next_field(line, at);  // date
    next_field(line, at);  // time
    const std::string_view kind = next_field(line, at);
    // The name is the rest of the line, not one more field, so spaces inside it survive.
    const size_t name_at = line.find_first_not_of(" \t", at);
    if (kind.empty() || name_at == std::string_view::npos) {
        return std::nullopt;
    }
    RemoteEntry entry;
    entry.name = std::string(line.substr(name_at));
    entry.folder = kind == "<DIR>";
    entry.size = entry.folder ? -1 : number_of(kind);
    if (is_self_or_parent(entry.name) || (!entry.folder && entry.size < 0)) {
        return std::nullopt;
    }
    return entry;
}

// A small reader of the XML of a WebDAV answer: elements by their local name (whatever prefix
// binds the DAV: namespace), their text with the five entities and numeric references decoded.
class XmlScanner {
public:
    // Holds a view, not a copy: the XML text must outlive the scanner.
    explicit XmlScanner(std::string_view xml) : xml_(xml) {}

    // `done` is the end of the input between tokens; `broken` is input that ends inside a tag, a
    // comment or a CDATA section. After `broken` the position has not moved, so the caller has to
    // stop.
    enum class Token { start, end, text, done, broken };
    // The element's local name for start and end, the decoded text for text.
    Token next(std::string& value, bool& empty_element) {
        // An element such as <a/> comes out as `start` with `empty_element` set, and no `end`
        // follows it.
        empty_element = false;
        value.clear();
        if (at_ >= xml_.size()) {
            return Token::done;
        }
        if (xml_[at_] != '<') {
            const size_t end = std::min(xml_.find('<', at_), xml_.size());
            value = decode(xml_.substr(at_, end - at_));
            at_ = end;
            return Token::text;
        }
        // Has to be tested before the "<!" case below, which would match too and throw the text
        // away. CDATA content is taken as it stands, with no entities decoded; 9 is the length of
        // the opening mark.
        if (starts("<![CDATA[")) {
            const size_t end = xml_.find("]]>", at_);
            if (end == std::string_view::npos) {
                return Token::broken;
            }
            value = std::string(xml_.substr(at_ + 9, end - at_ - 9));
            at_ = end + 3;
            return Token::text;
        }
        // Comments, processing instructions and declarations give no token; the scan goes on
        // behind them. Text with a comment in the middle therefore arrives as two text tokens.
        if (starts("<!--") || starts("<?") || starts("<!")) {
            const std::string_view close = starts("<!--") ? "-->" : (starts("<?") ? "?>" : ">");
            const size_t end = xml_.find(close, at_);
            if (end == std::string_view::npos) {
                return Token::broken;
            }
            at_ = end + close.size();
            return next(value, empty_element);
        }
        const bool closing = starts("</");
        size_t end = at_ + 1;
        // A ">" inside a quoted attribute value doesn't end the tag, so the open quote is tracked
        // until the same character closes it.
        char quote = 0;
        for (; end < xml_.size(); ++end) {
            const char c = xml_[end];
            if (quote != 0) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (end >= xml_.size()) {
            return Token::broken;
        }
        // For "<D:collection/>" this leaves "D:collection/"; the slash then marks it empty, the
        // prefix goes, and the value is "collection".
        std::string_view tag = xml_.substr(at_ + (closing ? 2 : 1), end - at_ - (closing ? 2 : 1));
        at_ = end + 1;
        if (!tag.empty() && tag.back() == '/') {
            empty_element = true;
            tag.remove_suffix(1);
        }
        const size_t name_end = std::min(tag.find_first_of(" \t\r\n"), tag.size());
        std::string_view name = tag.substr(0, name_end);
        if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
            name = name.substr(colon + 1);
        }
        // Lowercased, so callers compare with lowercase names.
        value = lower(name);
        return closing ? Token::end : Token::start;
    }

private:
    bool starts(std::string_view prefix) const { return xml_.substr(at_, prefix.size()) == prefix; }

    // One pass, so decoded text is not decoded again: "&amp;lt;" becomes "&lt;", not "<". Unknown
    // or malformed references are copied unchanged, as is the rest of the text once no semicolon
    // follows an "&".
    static std::string decode(std::string_view text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '&') {
                out += text[i];
                continue;
            }
            const size_t semicolon = text.find(';', i);
            if (semicolon == std::string_view::npos) {
                out += text.substr(i);
                break;
            }
            const std::string_view entity = text.substr(i + 1, semicolon - i - 1);
            static const std::pair<std::string_view, char> named[] = {
                {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
            bool done = false;
            for (const auto& [word, c] : named) {
                if (entity == word) {
                    out += c;
                    done = true;
                }
            }
            if (!done && entity.size() > 1 && entity[0] == '#') {
                unsigned long code = 0;
                const bool hex = entity[1] == 'x' || entity[1] == 'X';
                const std::string_view digits = entity.substr(hex ? 2 : 1);
                const auto [end, ec] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
                // The number must fill the whole reference and lie within Unicode, and zero is
                // refused so that no NUL gets in this way. "&#xE9;" gives 0xE9, which append_utf8
                // writes as the bytes C3 A9.
                if (ec == std::errc() && end == digits.data() + digits.size() && code > 0 &&
                    code < 0x110000) {
                    append_utf8(out, code);
                    done = true;
                }
            }
            if (!done) {
                out += text.substr(i, semicolon - i + 1);
            }
            i = semicolon;
        }
        return out;
    }

    // Needs a code below 0x110000, which decode checks. The first byte carries the length and the
    // top bits, each later one six bits: 0x20AC becomes E2 82 AC.
    static void append_utf8(std::string& out, unsigned long code) {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    std::string_view xml_;
    size_t at_ = 0;
};

// The path of an href, decoded, without a scheme and host and without a trailing slash.
std::string href_path(std::string_view href) {
    href = trim(href);
    if (const size_t scheme = href.find("://"); scheme != std::string_view::npos) {
        const size_t path = href.find('/', scheme + 3);
        href = path == std::string_view::npos ? std::string_view("/") : href.substr(path);
    }
    std::string path = percent_decode(href);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it stays as it is, so "100%" comes through unchanged.
        // A "+" is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            unsigned value = 0;
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
            out += char(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". A "/" is encoded as well, so a path has to
// be passed one segment at a time.
std::string percent_encode(std::string_view text) {
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

std::optional<RemoteEntry> parse_long_listing_line(std::string_view line) {
    line = trim(line);
    if (line.empty()) {
        return std::nullopt;
    }
    // Unix-style lines start with a type letter or a dash and DOS ones with the date, so the first
    // character is enough to choose.
    if (std::isdigit(static_cast<unsigned char>(line.front()))) {
        return parse_dos_line(line);
    }
    // "drwxr-xr-x  2 user group  4096 Dec 21 08:25 name": eight fields, then the name.
    const char kind = line.front();
    if (kind != 'd' && kind != '-' && kind != 'l') {
        return std::nullopt;  // "total 8", or devices and the like
    }
    size_t at = 0;
    std::string_view fields[8];
    for (std::string_view& field : fields) {
        field = next_field(line, at);
        if (field.empty()) {
            return std::nullopt;
        }
    }
    const size_t name_at = line.find_first_not_of(" \t", at);
    if (name_at == std::string_view::npos) {
        return std::nullopt;
    }
    RemoteEntry entry;
    std::string_view name = line.substr(name_at);
    if (kind == 'l') {
        entry.link = true;
        // A link's line reads "docs -> /srv/docs"; the name ends at the first arrow.
        if (const size_t arrow = name.find(" -> "); arrow != std::string_view::npos) {
            name = name.substr(0, arrow);
        }
    }
    entry.name = std::string(name);
    entry.folder = kind == 'd';
    // Counting from 0, field 4 is the size, 4096 in the example above. For links and folders that
    // number isn't the size of any file content, so it is dropped.
    entry.size = kind == '-' ? number_of(fields[4]) : -1;
    if (is_self_or_parent(entry.name)) {
        return std::nullopt;
    }
    return entry;
}

std::optional<RemoteEntry> parse_mlsd_line(std::string_view line) {
    // Just the line end is cut here, since spaces at either end belong to the name in this format.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    // In "type=file;size=1234; my file.txt" the first space ends the facts; what follows is the
    // name, further spaces and semicolons included.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    RemoteEntry entry;
    entry.name = std::string(line.substr(space + 1));
    std::string type;
    std::string_view facts = line.substr(0, space);
    while (!facts.empty()) {
        const size_t semicolon = facts.find(';');
        const std::string_view fact = facts.substr(0, semicolon);
        facts = semicolon == std::string_view::npos ? std::string_view() : facts.substr(semicolon + 1);
        // Split at the first "=": "type=OS.unix=symlink" has to keep "OS.unix=symlink" as its
        // value for the link test below.
        const size_t equals = fact.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string key = lower(fact.substr(0, equals));
        const std::string_view value = fact.substr(equals + 1);
        if (key == "type") {
            type = lower(value);
        } else if (key == "size") {
            entry.size = number_of(value);
        }
    }
    if (type == "cdir" || type == "pdir" || type.empty() || is_self_or_parent(entry.name)) {
        return std::nullopt;
    }
    entry.folder = type == "dir";
    entry.link = type.find("symlink") != std::string::npos;  // "OS.unix=symlink" and the like
    // Done after the loop because the facts may come in any order, with the size ahead of the
    // type.
    if (entry.folder || entry.link) {
        entry.size = -1;
    }
    return entry;
}

// Lines that don't parse are skipped silently, so an empty result can mean an empty folder or text
// in another format. A last line without a newline still counts.
std::vector<RemoteEntry> parse_listing(std::string_view text, bool mlsd) {
    std::vector<RemoteEntry> entries;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (auto entry = mlsd ? parse_mlsd_line(line) : parse_long_listing_line(line)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::optional<std::vector<RemoteEntry>> parse_dav_multistatus(std::string_view xml,
                                                              std::string_view folder_path) {
    // Goes through the same function as the hrefs, so both sides are compared decoded and without
    // a trailing slash. `folder_path` is therefore to be given percent-encoded.
    const std::string folder = href_path(folder_path);
    XmlScanner scanner(xml);
    std::vector<RemoteEntry> entries;
    std::vector<std::string> open;  // the elements we are in
    bool multistatus = false;
    std::string href;
    std::string length;
    bool collection = false;
    std::string value;
    bool empty = false;
    for (;;) {
        const XmlScanner::Token token = scanner.next(value, empty);
        if (token == XmlScanner::Token::done) {
            break;
        }
        if (token == XmlScanner::Token::broken) {
            return std::nullopt;
        }
        if (token == XmlScanner::Token::text) {
            // Other properties may hold an href of their own, so just the one directly inside
            // response names the entry. Text is appended because it can arrive in several tokens.
            if (!open.empty() && open.back() == "href" && open.size() >= 2 &&
                open[open.size() - 2] == "response") {
                href += value;
            } else if (!open.empty() && open.back() == "getcontentlength") {
                length += value;
            }
            continue;
        }
        if (token == XmlScanner::Token::start) {
            multistatus = multistatus || value == "multistatus";
            if (value == "response") {
                href.clear();
                length.clear();
                collection = false;
            }
            // The element isn't pushed yet, so the innermost open one is its parent. This catches
            // both <collection/> and <collection></collection>.
            if (value == "collection" && !open.empty() && open.back() == "resourcetype") {
                collection = true;
            }
            // An empty element gets no end token; pushed, it would stay open and could make the
            // answer look cut off at the end.
            if (!empty) {
                open.push_back(value);
            }
            continue;
        }
        // An end tag closes the innermost open element of its name.
        while (!open.empty() && open.back() != value) {
            open.pop_back();
        }
        if (!open.empty()) {
            open.pop_back();
        }
        // The entry is built when its response closes, because href, length and type may come in
        // any order inside it.
        if (value != "response") {
            continue;
        }
        const std::string path = href_path(href);
        const size_t slash = path.rfind('/');
        // The answer may list the folder itself beside its children; that one is no entry.
        if (path == folder || slash == std::string::npos) {
            continue;
        }
        // With folder "/dav/docs", the href "/dav/docs/a%20b.txt" has its last slash at 9, giving
        // parent "/dav/docs" and name "a b.txt". For "/a" the slash is at 0 and the parent has to
        // be written "/", as href_path writes the root.
        const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
        if (parent != folder) {
            continue;  // only the folder's own children
        }
        RemoteEntry entry;
        entry.name = path.substr(slash + 1);
        entry.folder = collection;
        entry.size = collection ? -1 : number_of(trim(length));
        if (!is_self_or_parent(entry.name)) {
            entries.push_back(std::move(entry));
        }
    }
    // The entries read so far are dropped too, so a caller never takes part of a folder for the
    // whole, and an empty list is distinct from a failure.
    if (!multistatus || !open.empty()) {
        return std::nullopt;  // no listing, or one cut off
    }
    return entries;
}

}  // namespace orvane
