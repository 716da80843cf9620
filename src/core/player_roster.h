#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The players on the server, followed from its log. The real lines bind a name to an id at login
// ("Login request: …?Name=NAME userId: ID"), add the player once the join succeeded ("Join
// succeeded: NAME") and remove them when their connection closes ("…Close… UniqueId: ID"). Lines
// in other words ("player connected", "has left", …) are counted as unnamed players.
class PlayerRoster {
public:
    enum class Change { none, joined, left };
    struct Seen {
        Change change = Change::none;
        std::string name;  // empty for an unnamed player
    };

    // Reads one line of the server's output.
    Seen read(const std::string& line);
    void clear();

    int count() const { return int(players_.size()) + unnamed_; }
    // Named players in the order they joined.
    std::vector<std::string> names() const;

private:
    struct Player {
        std::string name;
        std::string id;  // empty when no login line named it
    };
    std::vector<std::pair<std::string, std::string>> logins_;  // id -> name, waiting for the join
    std::vector<Player> players_;
    int unnamed_ = 0;
};

// What the players card shows for the local server.
struct PlayersShown {
    int count = 0;
    std::vector<std::string> names;  // empty when the log cannot be trusted to name them
};

// When the API answered (`api_count`, its numConnectedPlayers), its count is the one that counts,
// and the log's names are shown only while there are exactly as many of them (some setups filter
// the join lines out of the log); without an answer the log's count and names are all there is.
PlayersShown players_to_show(const std::vector<std::string>& log_names, int log_count,
                             std::optional<int> api_count);

}  // namespace orvane
