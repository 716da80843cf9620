/*
 * Follows who is on the server from its log lines, and settles what to show when the API also
 * gives a count. read remembers the id and name of a login request, attaches the id to the later
 * join line by name, and uses the id to find the player when the connection closes. Lines in other
 * wordings only move a counter of unnamed players. The order of the lines matters, since a close
 * can be matched only through an id learned at login.
 */
#include "core/player_roster.h"
#include "core/text_trim.h"

#include <QString>
#include <algorithm>
#include <array>
#include <string_view>

namespace orvane {
namespace {

// Both lists must stay in lower case, because they are searched for in a lowered copy of the line.
constexpr std::array<std::string_view, 4> JOIN_WORDS = {"join succeeded", "player connected", "has joined",
                                                        "client joined"};
constexpr std::array<std::string_view, 5> LEAVE_WORDS = {"player disconnected", "has left", "client left",
                                                         "player left", "disconnect"};

bool contains_any(const std::string& text, const auto& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

// The word after `marker`, up to the next blank.
std::string word_after(const std::string& line, std::string_view marker) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at + marker.size();
    // Without a further blank the count wraps to a huge value, which substr cuts to the end of the
    // line.
    return line.substr(start, line.find_first_of(" \t", start) - start);
}

}  // namespace

PlayerRoster::Seen PlayerRoster::read(const std::string& line) {
    if (line.find("Login request:") != std::string::npos) {
        // "?Name=winglessraven userId: Epic:1 (…)": a name may hold blanks, so it ends at " userId:".
        const size_t name_at = line.find("?Name=");
        const size_t id_at = line.find(" userId: ");
        if (name_at != std::string::npos && id_at != std::string::npos && id_at > name_at) {
            // 6 is the length of "?Name=": in "?Name=Ada L userId: " the id marker is at 11, so 11
            // - 0 - 6 = 5 characters are taken. Further options after a '?' are cut off next.
            std::string name = line.substr(name_at + 6, id_at - name_at - 6);
            name = trimmed(name.substr(0, name.find('?')));
            const std::string id = word_after(line, " userId: ");
            if (!name.empty() && !id.empty()) {
                // A repeated request from the same id replaces the earlier one, leaving one
                // pending login per id.
                std::erase_if(logins_, [&](const auto& login) { return login.first == id; });
                logins_.emplace_back(id, name);
            }
        }
        return {};
    }
    if (const size_t at = line.find("Join succeeded: "); at != std::string::npos) {
        const std::string name = trimmed(std::string_view(line).substr(at + 16));
        std::string id;
        // Searched from the newest, so of two pending logins with the same name the latest
        // supplies the id.
        const auto login = std::find_if(logins_.rbegin(), logins_.rend(),
                                        [&](const auto& pending) { return pending.second == name; });
        if (login != logins_.rend()) {
            id = login->first;
            // base() of a reverse iterator points one element past it, hence the step before
            // converting.
            logins_.erase(std::next(login).base());
        }
        // A player who comes back before the old connection was seen closing is one player.
        std::erase_if(players_, [&](const Player& player) { return player.name == name; });
        players_.push_back({name, id});
        return {Change::joined, name};
    }
    if (line.find("Close") != std::string::npos && line.find("UniqueId: ") != std::string::npos) {
        // Both the channel and the connection report the close: the second finds nobody.
        const std::string id = word_after(line, "UniqueId: ");
        // Players who joined without a known login have an empty id, which must not match a close
        // line without one.
        const auto player = std::find_if(players_.begin(), players_.end(),
                                         [&](const Player& p) { return !id.empty() && p.id == id; });
        if (player == players_.end()) {
            return {};
        }
        // Copied first, because erasing invalidates the iterator.
        const std::string name = player->name;
        players_.erase(player);
        return {Change::left, name};
    }
    const std::string lower = QString::fromStdString(line).toLower().toStdString();
    if (contains_any(lower, JOIN_WORDS)) {
        ++unnamed_;
        return {Change::joined, {}};
    }
    if (contains_any(lower, LEAVE_WORDS)) {
        unnamed_ = std::max(0, unnamed_ - 1);  // the words name nobody: only unnamed players leave by them
        return {Change::left, {}};
    }
    return {};
}

void PlayerRoster::clear() {
    logins_.clear();
    players_.clear();
    unnamed_ = 0;
}

std::vector<std::string> PlayerRoster::names() const {
    std::vector<std::string> result;
    for (const Player& player : players_) {
        result.push_back(player.name);
    }
    return result;
}

// The API's count wins over the log, and the names are shown only when they account for exactly
// that many. Two names with an API count of 3 give 3 and no names; without an API count, two names
// and a log count of 3 give 3 and both names.
PlayersShown players_to_show(const std::vector<std::string>& log_names, int log_count,
                             std::optional<int> api_count) {
    if (!api_count) {
        return {std::max(log_count, int(log_names.size())), log_names};
    }
    const int count = std::max(0, *api_count);
    if (int(log_names.size()) == count) {
        return {count, log_names};
    }
    return {count, {}};
}

}  // namespace orvane
