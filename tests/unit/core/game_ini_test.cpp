/*
 * Checks how the player limit gets into the game's ini file, from the pure text functions up to
 * sync_game_ini. The text tests feed strings to with_game_session_section and utf8_error directly.
 * The fixture tests set up a config, a bus and a temporary install folder, run the sync, then
 * compare the bytes on disk and the events recorded. Common to the failure cases is that the
 * existing file keeps its content and exactly one failure message is logged.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/game_ini.h"
#include "platform/dedicated_server.h"
#include "support/event_recorder.h"
#include "support/temp_dir.h"

using namespace orvane;
using orvane::test::EventRecorder;
using orvane::test::TempDir;

namespace {

const std::string GS = GAME_SESSION_HEADER;
// Recorded events start with the event name, so a log message appears as "log:" followed by its
// text.
const std::string SYNCED = "log:✅ Game.ini 已同步";
const std::string FAILED = "log:❌ Game.ini 同步失败: ";

// The members are built in the order of declaration: config needs dir, and events needs bus.
// Moving them would use an object before it exists.
struct GameIniFixture : testing::Test {
    TempDir dir;
    ConfigManager config{dir.file("server_config.json")};
    EventBus bus;
    EventRecorder events{bus};
    std::string ini = "root/server/FactoryGame/Saved/Config/" +
                      std::string(platform::dedicated_server::CONFIG_PLATFORM_FOLDER) + "/Game.ini";

    GameIniFixture() {
        config.set("install_path", dir.file("root"));
        config.set("max_players", 16);
    }
};

}  // namespace

TEST(GameIniText, SectionIsReplacedOrAppendedWithCrLfLines) {
    struct Case {
        std::string in, out;
    };
    const std::string section = GS + "\r\nMaxPlayers=6\r\n";
    // The section is replaced as a whole, so other keys in it, such as ConnectionTimeout, and
    // blank lines up to the next header are dropped. If it is missing it is appended after a blank
    // line, even to empty text, and if it occurs twice both copies are rewritten. Lone \n and lone
    // \r both come out as \r\n, and text outside the section is otherwise kept.
    const Case cases[] = {
        {"", "\r\n" + section},
        {"[B]\ny=2\n", "[B]\r\ny=2\r\n\r\n" + section},
        {GS + "\nMaxPlayers=8\nConnectionTimeout=30\n", section},
        {GS + "\r\nMaxPlayers=8\r\n\r\n[/Script/Other]\r\nKey=1\r\n",
         section + "[/Script/Other]\r\nKey=1\r\n"},
        {GS + "\nMaxPlayers=2\n[A]\nx=1\n" + GS + "\nFoo=bar\n", section + "[A]\r\nx=1\r\n" + section},
        {"; note\n[B]\ny=2\n" + GS + "\nMaxPlayers=8", "; note\r\n[B]\r\ny=2\r\n" + section},
        {"a\rb\r\n" + GS, "a\r\nb\r\n" + section},
        {"名字=工厂\n" + GS + "\n", "名字=工厂\r\n" + section},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_game_session_section(c.in, "6"), c.out) << c.in;
    }
}

TEST(GameIniText, Utf8IsCheckedStrictly) {
    struct Case {
        std::string bytes;
        std::optional<std::string> error;
    };
    // After a valid text come a continuation byte in first place, overlong forms (c0 80, e0 80
    // 80), a surrogate (ed a0 80 would be U+D800), a value above U+10FFFF (f4 90 80 80 would be
    // U+110000) and cut-off sequences. One byte left over is named with its value, several as a
    // range of positions.
    const Case cases[] = {
        {"MaxPlayers=4 玩家 🎮", std::nullopt},
        {"ab\xb2\xe2", "'utf-8' codec can't decode byte 0xb2 in position 2: invalid start byte"},
        {"\xc0\x80", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
        {"\xe0\x80\x80", "'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte"},
        {"\xed\xa0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
        {"\xf4\x90\x80\x80", "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
        {"x\xe4", "'utf-8' codec can't decode byte 0xe4 in position 1: unexpected end of data"},
        {"x\xe4\xb8", "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_error(c.bytes), c.error) << c.bytes;
    }
}

TEST_F(GameIniFixture, SyncWritesTheFileAndLogs) {
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    const std::string section = GS + "\r\nMaxPlayers=16\r\n";
    const Case cases[] = {
        {std::nullopt, "\r\n" + section},  // the folder chain is created too
        {GS + "\r\nMaxPlayers=4\r\nOther=1\r\n\r\n[Next]\r\nk=v\r\n", section + "[Next]\r\nk=v\r\n"},
    };
    for (const Case& c : cases) {
        // Removing the file first keeps one case from seeing the result of the one before.
        QFile::remove(QString::fromStdString(dir.file(ini)));
        if (c.before) {
            dir.write(ini, *c.before);
        }
        events.clear();
        sync_game_ini(config, bus);
        EXPECT_EQ(dir.read(ini), c.after);
        EXPECT_EQ(events.events(), std::vector<std::string>{SYNCED});
    }
}

TEST_F(GameIniFixture, FileThatIsNotUtf8IsLeftUntouched) {
    const std::string gbk = GS + "\r\nMaxPlayers=4\r\n; \xb2\xe2\xca\xd4\r\n";
    dir.write(ini, gbk);
    sync_game_ini(config, bus);
    EXPECT_EQ(dir.read(ini), gbk);
    ASSERT_EQ(events.events().size(), 1u);
    // The position counts bytes from the start of the file: 28 for the header, 2 for the line end,
    // 12 for MaxPlayers=4, 2 for its line end and 2 for "; " give 46.
    EXPECT_EQ(events.events()[0],
              FAILED + "'utf-8' codec can't decode byte 0xb2 in position 46: invalid start byte");
}

TEST_F(GameIniFixture, FolderThatCannotBeCreatedIsReported) {
    // A plain file takes the name of a folder in the path, so creating the folders below it must
    // fail.
    dir.write("root/server", "a file where the server folder belongs");
    sync_game_ini(config, bus);
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_TRUE(events.has_prefix(FAILED)) << events.events()[0];
    EXPECT_GT(events.events()[0].size(), FAILED.size());
}

TEST_F(GameIniFixture, APlayerLimitNoServerCanHaveIsNotWritten) {
    dir.write(ini, GS + "\r\nMaxPlayers=4\r\n");
    // The last value is the largest unsigned 64-bit number, which would turn into -1 if forced
    // into a signed one. The message must show the number as it was stored.
    for (const Json& stored : {Json(-1), Json(0), Json(18446744073709551615ULL)}) {
        events.clear();
        config.set("max_players", stored);
        sync_game_ini(config, bus);
        EXPECT_EQ(dir.read(ini), GS + "\r\nMaxPlayers=4\r\n") << stored;
        EXPECT_EQ(events.events(),
                  std::vector<std::string>{FAILED + "数值 " + stored.dump() + " 超出范围（1 到 9999）"});
    }
    // A whole number stored as floating point is accepted and written without its fraction, as 12
    // and not 12.0.
    config.set("max_players", 12.0);
    sync_game_ini(config, bus);
    EXPECT_EQ(dir.read(ini), GS + "\r\nMaxPlayers=12\r\n");
}

TEST_F(GameIniFixture, NoInstallRootDoesNothingAndSaysNothing) {
    config.set("install_path", "");
    sync_game_ini(config, bus);
    EXPECT_TRUE(events.events().empty());
    // The fixture only stored the path of "root" and never created it, so finding the folder would
    // mean that the sync wrote to a place it was not given.
    EXPECT_FALSE(TempDir::exists(dir.file("root")));
    EXPECT_EQ(game_ini_path(""), "");
}

#include "support/small_disk.h"

TEST(GameIniOnAFullDisk, TheOldFileStaysAndTheFailureIsLogged) {
    orvane::test::SmallDisk disk;
    TempDir settings;
    ConfigManager config{settings.file("server_config.json")};
    EventBus bus;
    EventRecorder events{bus};
    config.set("install_path", disk.file("root"));
    config.set("max_players", 16);
    const std::string ini = game_ini_path(disk.file("root"));
    // The server's own settings fill the file; the new text, with the section added, is longer.
    // Small enough to sit in a write buffer until the end, where a failed flush is easily missed.
    const std::string before = "[Other]\r\n" + std::string(3000, 'o') + "\r\n";
    QDir().mkpath(QFileInfo(QString::fromStdString(ini)).absolutePath());
    {
        // The block closes the file, and so flushes it, before the free space is set below.
        QFile out(QString::fromStdString(ini));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(before.data(), qint64(before.size()));
    }
    // before is 9 + 3000 + 2 = 3011 bytes. The new text needs those plus a blank line and the
    // section.
    disk.leave_room(before.size());
    sync_game_ini(config, bus);
    // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of filler characters.
    EXPECT_TRUE(TempDir::read_file(ini) == before);
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_TRUE(events.has_prefix(FAILED)) << events.events()[0];
}
