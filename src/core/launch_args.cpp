/*
 * Builds the argument list for a server: the executable, the ports and the player limit, then the
 * words of the custom parameters. Those are split by shell rules first, and at plain blanks when
 * the quoting cannot be read.
 */
#include "core/launch_args.h"

#include "core/server_manager.h"
#include "platform/dedicated_server.h"

namespace orvane {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::optional<std::vector<std::string>> split_shell_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from `word` being empty, since quotes may add nothing. Adjoining parts join into
    // one word: a"b c"'d' gives ab cd.
    bool in_word = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_blank(c)) {
            if (in_word) {
                words.push_back(std::move(word));
                // A moved-from string has no promised content, so it is emptied before the next
                // word.
                word.clear();
                in_word = false;
            }
        } else if (c == '\\') {
            if (++i == text.size()) {
                return std::nullopt;
            }
            word += text[i];
            in_word = true;
        } else if (c == '\'' || c == '"') {
            const size_t close = text.find(c, i + 1);
            if (c == '\'') {
                if (close == std::string::npos) {
                    return std::nullopt;
                }
                word += text.substr(i + 1, close - i - 1);
                i = close;
            } else {
                for (++i;; ++i) {
                    if (i == text.size()) {
                        return std::nullopt;
                    }
                    if (text[i] == '"') {
                        break;
                    }
                    // Before any other character the backslash is kept: "C:\maps" in double quotes
                    // stays whole, while unquoted it becomes C:maps.
                    if (text[i] == '\\' && i + 1 < text.size() &&
                        (text[i + 1] == '"' || text[i + 1] == '\\')) {
                        ++i;
                    }
                    word += text[i];
                }
            }
            in_word = true;  // "" is an empty word of its own
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) {
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<std::string> split_at_blanks(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The added blank ends the last word, so no step is needed after the loop.
    for (const char c : text + " ") {
        if (!is_blank(c)) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    return words;
}

std::vector<std::string> ServerManager::build_args(const std::string& exe, int game_port, int beacon_port,
                                                   int max_players, const std::string& custom_params) {
    namespace server = platform::dedicated_server;
    std::vector<std::string> args = {exe, server::OPTION_PORT + std::to_string(game_port),
                                     server::OPTION_RELIABLE_PORT + std::to_string(beacon_port),
                                     server::OPTION_MAX_PLAYERS + std::to_string(max_players)};
    if (custom_params.find_first_not_of(" \t\r\n") != std::string::npos) {
        const auto words = split_shell_words(custom_params);
        // With an open quote, -a "b c becomes the three words -a, "b and c instead of being
        // dropped.
        const std::vector<std::string> extra = words ? *words : split_at_blanks(custom_params);
        args.insert(args.end(), extra.begin(), extra.end());
    }
    return args;
}

}  // namespace orvane
