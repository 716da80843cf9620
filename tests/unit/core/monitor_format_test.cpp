/*
 * Turns raw values from the game server and the settings into what the monitor works with: asset
 * paths into phase and milestone names, seconds into durations, settings JSON into the one server
 * to poll. The Monitor functions are called without an instance, so no server or bus is needed.
 * Their words follow the process-wide language, expected to be zh-CN unless a test switches it.
 */
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/monitor.h"

using orvane::Monitor;

// The name is the last path part without the text after the dot, the GP_ prefix and a _C ending.
// Known names get a fixed text; others are split before capitals, so MyPhase gives My Phase.
TEST(MonitorFormat, GamePhases) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "--"},
        {"/Game/FactoryGame/GamePhases/GP_Project_Assembly_Phase_1.GP_Project_Assembly_Phase_1",
         "Phase 1 - 发射平台"},
        {"/Game/FactoryGame/GamePhases/GP_Project_Assembly_Phase_2.GP_Project_Assembly_Phase_2",
         "Phase 2 - 建造坞"},
        {"/Game/FactoryGame/GamePhases/GP_Project_Assembly_Phase_3.GP_Project_Assembly_Phase_3",
         "Phase 3 - 太空电梯"},
        {"/Game/FactoryGame/GamePhases/GP_GrassFields.GP_GrassFields_C", "草原"},
        {"/Game/Custom/MyPhase.MyPhase", "My Phase"},
        {"/Game/X/GP_Rocky_Desert.GP_Rocky_Desert_C", "岩石荒漠"},
        {"/Game/X/GP_FutureForUs2", "Future For Us2"},
        {"None", "None"},
    };
    for (const auto& [phase, shown] : cases) {
        EXPECT_EQ(Monitor::format_game_phase(phase), shown) << phase;
    }
}

TEST(MonitorFormat, Durations) {
    // Units of zero are left out, and seconds appear only below a minute: 90061 is 86400 + 3600 +
    // 60 + 1 and loses its last second. Fractions are cut, so 59.9 gives 59.
    const std::pair<double, std::string> cases[] = {
        {0, "--"},       {59, "59秒"},       {61, "1分"},
        {3600, "1小时"}, {3661, "1小时1分"}, {90061, "1天1小时1分"},
        {86400, "1天"},  {59.9, "59秒"},     {172800 + 120, "2天2分"},
    };
    for (const auto& [seconds, shown] : cases) {
        EXPECT_EQ(Monitor::format_duration(seconds), shown) << seconds;
    }
}

TEST(MonitorFormat, EnglishWindowGetsEnglishPhasesAndDurations) {
    orvane::set_language("en");
    EXPECT_EQ(Monitor::format_game_phase(
                  "/Game/FactoryGame/GamePhases/GP_Project_Assembly_Phase_2.GP_Project_Assembly_Phase_2"),
              "Phase 2 - Construction Dock");
    EXPECT_EQ(Monitor::format_game_phase("/Game/FactoryGame/GamePhases/GP_Project_Assembly_Phase_5"),
              "Phase 5 - Assembly");
    EXPECT_EQ(Monitor::format_game_phase("/Game/FactoryGame/GamePhases/GP_GrassFields.GP_GrassFields_C"),
              "Grass Fields");
    EXPECT_EQ(Monitor::format_duration(29), "29s");
    EXPECT_EQ(Monitor::format_duration(90061), "1d 1h 1m");
    // Zero is shown as --, but half a second is cut to 0s.
    EXPECT_EQ(Monitor::format_duration(0.5), "0s");
    // No fixture restores the language here, and other tests in the process expect Chinese.
    orvane::set_language("zh-CN");
}

TEST(MonitorFormat, Milestones) {
    // A path whose name is empty once _C is cut gives -- like an empty path.
    const std::pair<std::string, std::string> cases[] = {
        {"", "--"},
        {"/Game/FactoryGame/Schematics/Progression/Schematic_3-2.Schematic_3-2_C", "T3-2"},
        {"/Game/FactoryGame/Schematics/Tutorial/Schematic_Tutorial1.Schematic_Tutorial1_C",
         "Schematic Tutorial1Tutorial1"},
        {"/Game/X/_C", "--"},
        {"None", "None"},
    };
    for (const auto& [schematic, shown] : cases) {
        EXPECT_EQ(Monitor::format_schematic(schematic), shown) << schematic;
    }
}

TEST(ActiveServer, EntryOrOlderKeys) {
    using orvane::Json;
    struct Case {
        const char* settings;
        std::string host;
        int port;
        std::string token, name;
        int index;
    };
    // An index inside the list counts even when its entry is null: host and port take their
    // defaults but the index stays 1. Index 3 in a list of one uses the older keys and reports -1.
    // A port that does not parse gives -1, not the default 7777.
    const Case cases[] = {
        {R"({"monitored_servers": [{"name": "a", "host": "h", "port": 7780, "token": "t"}], "active_server": 0})",
         "h", 7780, "t", "a", 0},
        {R"({"monitored_servers": [{"host": ""}, null], "active_server": 1})", "127.0.0.1", 7777, "", "", 1},
        {R"({"monitored_servers": [{"host": "h", "port": "7781"}], "active_server": 0})", "h", 7781, "", "",
         0},
        {R"({"monitored_servers": [{"host": "h", "port": "abc"}], "active_server": 0})", "h", -1, "", "", 0},
        {R"({"monitored_servers": [{"host": "h"}], "active_server": 3, "monitor_host": "old", "game_port": 7000,
             "api_token": "x"})",
         "old", 7000, "x", "", -1},
        {R"({"monitored_servers": [], "monitor_host": ""})", "127.0.0.1", 7777, "", "", -1},
    };
    for (const Case& c : cases) {
        const orvane::ActiveServer server = orvane::get_active_server(Json::parse(c.settings));
        EXPECT_EQ(server.host, c.host) << c.settings;
        EXPECT_EQ(server.port, c.port) << c.settings;
        EXPECT_EQ(server.token, c.token) << c.settings;
        EXPECT_EQ(server.name, c.name) << c.settings;
        EXPECT_EQ(server.index, c.index) << c.settings;
    }
}
