/*
 * Turns command-line words into HeadlessOptions and back. Flags match by exact word wherever they
 * stand, while the port takes a value and is checked, which makes it the one option that can fail
 * the parse. Unknown words are skipped without an error.
 */
#include "app/headless_options.h"

#include <algorithm>
#include <charconv>

#include "core/i18n.h"

namespace orvane {
namespace {

bool has(const std::vector<std::string>& args, const char* option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

// from_chars must consume the whole text, so "8080" passes while "80a", " 80", "+80" and an empty
// string are refused. A number too large for int fails through its error code, before the range
// test matters.
std::optional<int> port_number(const std::string& text) {
    int port = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (failure != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

bool wants_headless(const std::vector<std::string>& args) {
    return has(args, "--headless");
}

bool wants_allow_root(const std::vector<std::string>& args) {
    return has(args, "--allow-root");
}

// Uses the spellings parse_headless_options reads, so the result parses back to the same four
// values. first_server_check has no option and is not carried.
std::vector<std::string> HeadlessOptions::as_args() const {
    std::vector<std::string> args;
    if (quiet) {
        args.push_back("--quiet");
    }
    if (stop_server_on_exit) {
        args.push_back("--stop-server-on-exit");
    }
    if (allow_root) {
        args.push_back("--allow-root");
    }
    if (web_port) {
        args.insert(args.end(), {"--web-port", std::to_string(*web_port)});
    }
    return args;
}

std::optional<HeadlessOptions> parse_headless_options(const std::vector<std::string>& args,
                                                      std::string& error) {
    HeadlessOptions options;
    options.quiet = has(args, "--quiet");
    options.stop_server_on_exit = has(args, "--stop-server-on-exit");
    options.allow_root = wants_allow_root(args);
    for (size_t at = 0; at < args.size(); ++at) {
        std::optional<std::string> value;
        if (args[at] == "--web-port") {
            // ++at consumes the value so the loop does not look at it as an option. A trailing
            // "--web-port" gets an empty value, which port_number refuses.
            value = at + 1 < args.size() ? args[++at] : std::string();
        } else if (args[at].rfind("--web-port=", 0) == 0) {
            value = args[at].substr(std::string("--web-port=").size());
        }
        if (!value) {
            continue;
        }
        options.web_port = port_number(*value);
        if (!options.web_port) {
            error = _("--web-port 需要 1 到 65535 之间的端口号，而不是“{}”", *value);
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace orvane
