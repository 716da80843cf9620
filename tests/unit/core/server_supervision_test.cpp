// The supervisor's rules that need no server: players from real log lines, what the players card
// may show, the crash-loop count, and how the local server's API is reached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crash_loop.h"
#include "core/game_api.h"
#include "core/player_roster.h"

using namespace orvane;
using testing::ElementsAre;

namespace {

// Lines as a real 1.0 server prints them (the ids and addresses shortened).
std::string login(const std::string& name, int id) {
    return "LogNet: Login request: ?ClientIdentity=A1B2?EncryptionToken=C3D4?Name=" + name +
           " userId: Epic:" + std::to_string(id) + " (ForeignId=[Type=1 Handle=" + std::to_string(id) +
           "]) platform: NULL";
}
std::string joined(const std::string& name) {
    return "LogNet: Join succeeded: " + name;
}
std::vector<std::string> closed(int id) {
    const std::string connection =
        "[UNetConnection] RemoteAddr: 203.0.113.5:51234, Name: IpConnection_1, "
        "UniqueId: Epic:" +
        std::to_string(id) + " (ForeignId=[Type=1])";
    return {"LogNet: UChannel::Close: Sending CloseBunch. ChIndex == 0. Name: [UChannel] " + connection,
            "LogNet: UNetConnection::Close: " + connection + ", Channels: 62"};
}

}  // namespace

TEST(PlayerRoster, RealLinesBindNamesToIdsAndLeavesAreSeen) {
    PlayerRoster roster;
    std::vector<std::string> seen;
    const auto feed = [&](const std::string& line) {
        const PlayerRoster::Seen change = roster.read(line);
        if (change.change != PlayerRoster::Change::none) {
            seen.push_back((change.change == PlayerRoster::Change::joined ? "+" : "-") + change.name + " " +
                           std::to_string(roster.count()));
        }
    };
    feed(login("winglessraven", 1));
    EXPECT_EQ(roster.count(), 0);  // a login is not yet a join
    feed(joined("winglessraven"));
    feed(login("Bob the Builder", 2));  // names may hold blanks
    feed(joined("Bob the Builder"));
    for (const std::string& line : closed(1)) {
        feed(line);  // the channel and the connection both say so: one leave
    }
    feed(login("winglessraven", 3));  // back, with a new id
    feed(joined("winglessraven"));
    feed(login("winglessraven", 4));  // again, before the old connection was seen closing
    feed(joined("winglessraven"));
    for (const std::string& line : closed(9)) {
        feed(line);  // nobody of that id
    }
    feed("LogNet: NotifyAcceptingConnection accepted from: 203.0.113.5:51234");
    EXPECT_THAT(seen, ElementsAre("+winglessraven 1", "+Bob the Builder 2", "-winglessraven 1",
                                  "+winglessraven 2", "+winglessraven 2"));
    EXPECT_THAT(roster.names(), ElementsAre("Bob the Builder", "winglessraven"));
    for (const std::string& line : closed(4)) {
        feed(line);
    }
    EXPECT_THAT(roster.names(), ElementsAre("Bob the Builder"));
    roster.clear();
    EXPECT_EQ(roster.count(), 0);
    EXPECT_TRUE(roster.names().empty());
}

TEST(PlayerRoster, TheOldWordsCountUnnamedPlayersOnly) {
    PlayerRoster roster;
    roster.read(login("Ann", 1));
    roster.read(joined("Ann"));
    const struct {
        std::string line;
        PlayerRoster::Change change;
        int count;
    } cases[] = {
        {"Player has joined", PlayerRoster::Change::joined, 2},
        {"client joined and then disconnected", PlayerRoster::Change::joined, 3},  // a join wins
        {"Player has left", PlayerRoster::Change::left, 2},
        {"LogNet: Player disconnected", PlayerRoster::Change::left, 1},
        {"Player has left", PlayerRoster::Change::left, 1},  // names nobody: the named player stays
    };
    for (const auto& c : cases) {
        const PlayerRoster::Seen seen = roster.read(c.line);
        EXPECT_EQ(seen.change, c.change) << c.line;
        EXPECT_TRUE(seen.name.empty()) << c.line;
        EXPECT_EQ(roster.count(), c.count) << c.line;
    }
    EXPECT_THAT(roster.names(), ElementsAre("Ann"));
}

TEST(PlayersToShow, TheApiCountCountsAndNamesShowOnlyWhileTheLogAgrees) {
    const std::vector<std::string> two = {"Ann", "Bob"};
    const struct {
        std::vector<std::string> names;
        int log_count;
        std::optional<int> api;
        int count;
        std::vector<std::string> shown;
    } cases[] = {
        {two, 2, 2, 2, two},
        {two, 2, 3, 3, {}},              // a join the log did not show
        {two, 2, 0, 0, {}},              // the API knows better
        {{}, 0, 4, 4, {}},               // join lines filtered out of the log
        {two, 3, std::nullopt, 3, two},  // no answer: the log (with an unnamed player) is all there is
        {{}, 0, -1, 0, {}},              // never below 0
    };
    for (const auto& c : cases) {
        const PlayersShown shown = players_to_show(c.names, c.log_count, c.api);
        EXPECT_EQ(shown.count, c.count);
        EXPECT_EQ(shown.names, c.shown);
    }
}

TEST(CrashLoopBreaker, ThreeEndsWithinTenMinutesPauseUntilReset) {
    const QDateTime start(QDate(2025, 3, 14), QTime(2, 0));
    CrashLoopBreaker spread;
    for (const int minute : {0, 6, 12, 18, 24}) {  // never three within ten minutes
        EXPECT_FALSE(spread.record_end(start.addSecs(minute * 60))) << minute;
    }
    CrashLoopBreaker close;
    EXPECT_FALSE(close.record_end(start));
    EXPECT_FALSE(close.record_end(start.addSecs(300)));
    EXPECT_TRUE(close.record_end(start.addSecs(599)));
    EXPECT_TRUE(close.paused());
    EXPECT_TRUE(close.record_end(start.addSecs(3600)));  // stays paused until a start by hand
    close.reset();
    EXPECT_FALSE(close.paused());
    EXPECT_FALSE(close.record_end(start.addSecs(3700)));
}

TEST(LocalGameApi, StoredTokenFirstThenTheEntryForThisMachineWithItsCertificate) {
    const Json servers = Json::array({
        {{"name", "far"},
         {"host", "203.0.113.9"},
         {"port", 7777},
         {"token", "far-token"},
         {"cert_sha256", "F"}},
        {{"name", "other port"}, {"host", "localhost"}, {"port", 7000}, {"token", "t7000"}},
        {{"name", "this"},
         {"host", "127.0.0.1"},
         {"port", "7777"},
         {"token", "local-token"},
         {"cert_sha256", "L"}},
    });
    const struct {
        std::string api_token;
        int port;
        std::string token;
        std::string pin;
    } cases[] = {
        {"  stored  ", 7777, "stored", "L"},
        {"", 7777, "local-token", "L"},
        {"", 7000, "t7000", ""},
        {"", 8000, "", ""},
    };
    for (const auto& c : cases) {
        const GameApiEndpoint api =
            local_game_api(Json{{"api_token", c.api_token}, {"monitored_servers", servers}}, c.port);
        EXPECT_EQ(api.host, "127.0.0.1");
        EXPECT_EQ(api.port, c.port);
        EXPECT_EQ(api.token, c.token) << c.port;
        EXPECT_EQ(api.pinned_certificate_sha256, c.pin) << c.port;
    }
}
