/*
 * Exercises ConfigManager against real files: creating and completing the settings file, setting
 * damaged ones aside, refusing or failing to save, and the operations on the values in memory.
 * Most tests put a starting text into a SettingsFile, call open() to get a loaded manager, then
 * compare what get() returns with what is on disk. Keeping those two views apart matters, because
 * set, update and edit can change memory while the file stays as it was. Failed saves are also
 * checked through captured standard output, where the manager prints its message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <regex>
#include <thread>

#include "config/config_manager.h"
#include "config_test_support.h"

using namespace orvane;
using orvane::test::SettingsFile;
using orvane::test::TempDir;

namespace {

// A new file gets a generated six-digit web password, so it is masked before the text is compared
// with the fixture. A password of any other shape is left as it is and makes the comparison fail.
std::string with_fixed_password(const std::string& text) {
    return std::regex_replace(text, std::regex(R"("web_password": "\d{6}")"), R"("web_password": "000000")");
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

}  // namespace

TEST(ConfigFile, NewFileMatchesTheFormatByteForByte) {
    SettingsFile file;
    file.open();
    const std::string expected = TempDir::read_file(ORVANE_FIXTURES_DIR "/default_server_config.json");
    // Stops here when the fixture cannot be read, so that the cause is clear and not buried in a
    // long text difference.
    ASSERT_FALSE(expected.empty());
    // The fixture ends without a line feed, like the file.
    EXPECT_EQ(with_fixed_password(file.text()), expected);
    EXPECT_NE(file.text().back(), '\n');
    EXPECT_TRUE(std::regex_search(file.text(), std::regex(R"("web_password": "\d{6}")")));
    EXPECT_EQ(file.on_disk()["first_run_completed"], false);
}

TEST(ConfigFile, IsReadableByTheUserOnly) {
    SettingsFile file;
    // The file exists beforehand with mode 0644, so this covers tightening the mode of an existing
    // file, not just creating one with the right mode.
    file.write("{\"max_players\": 8}");
    ::chmod(file.path().c_str(), 0644);
    file.open();
    struct stat info {};
    ASSERT_EQ(::stat(file.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST(ConfigFile, PasswordsDifferBetweenNewFiles) {
    std::set<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        seen.insert(DEFAULT_CONFIG()["web_password"].get<std::string>());
    }
    // Two of the five passwords may be equal by chance, so only more than one distinct value is
    // required.
    EXPECT_GT(seen.size(), 1u);
}

TEST(ConfigFile, ExistingFileKeepsItsOrderUnknownKeysAndNonAscii) {
    SettingsFile file;
    file.write(R"({"zz_custom": {"a": [1, 2]}, "cloud_remote_dir": "/云盘/存档 🎮", "max_players": 12})");
    ConfigManager config = file.open();
    const std::vector<std::string> keys = keys_of(file.on_disk());
    // Guards the range of three keys taken from the front just below.
    ASSERT_GE(keys.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(keys.begin(), keys.begin() + 3),
                testing::ElementsAre("zz_custom", "cloud_remote_dir", "max_players"));
    EXPECT_EQ(keys[3], "install_path");  // missing defaults follow, in table order
    EXPECT_NE(file.text().find("\"/云盘/存档 🎮\""), std::string::npos);
    // The third argument saves at once; without it set changes memory only.
    config.set("max_players", 16, true);
    EXPECT_EQ(keys_of(file.on_disk()), keys);  // overwriting keeps the member's place
    EXPECT_EQ(file.on_disk()["zz_custom"], Json::parse(R"({"a": [1, 2]})"));
}

TEST(ConfigFile, UnusableFileIsSetAsideBeforeDefaultsAreWritten) {
    // In turn: malformed JSON, an array and a string at the top level, an object with bytes that
    // are not UTF-8, and an empty file. For each one the defaults must be in use, a new file
    // written and the old bytes kept under another name.
    for (const std::string bad : {"{not json", "[1, 2, 3]", "\"text\"", "{\"a\": \"\xff\xfe\"}", ""}) {
        // Each text gets a fresh folder, so the count of set-aside files starts from zero.
        SettingsFile file;
        file.write(bad);
        ConfigManager config = file.open();
        EXPECT_EQ(config.get("max_players"), 4) << bad;
        EXPECT_EQ(file.on_disk()["first_run_completed"], false);
        const QStringList aside = QDir(QString::fromStdString(file.dir.path()))
                                      .entryList({"server_config.json.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << bad;
        EXPECT_TRUE(std::regex_match(aside[0].toStdString(),
                                     std::regex(R"(server_config\.json\.corrupt-\d{8}-\d{6})")));
        EXPECT_EQ(file.dir.read(aside[0].toStdString()), bad);
    }
}

TEST(ConfigFile, FailedSaveReportsKeepsMemoryAndRetries) {
    TempDir dir;
    const std::string folder = dir.file("not-yet");
    // The folder does not exist yet, which makes the first save fail. The same manager must save
    // the value it kept once the folder is there.
    ConfigManager config(folder + "/server_config.json");
    config.set("max_players", 9);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(config.save());
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(out.rfind("保存配置失败: ", 0), 0u) << out;
    EXPECT_EQ(config.get("max_players"), 9);

    QDir().mkpath(QString::fromStdString(folder));
    EXPECT_TRUE(config.save());
    EXPECT_EQ(Json::parse(TempDir::read_file(folder + "/server_config.json"))["max_players"], 9);
}

TEST(ConfigStore, OperationsFollowTheirContracts) {
    SettingsFile file;
    ConfigManager config = file.open();
    EXPECT_EQ(config.get("nope"), nullptr);
    EXPECT_EQ(config.get("nope", 5), 5);
    EXPECT_THROW(config.at("nope"), std::out_of_range);
    EXPECT_FALSE(config.contains("nope"));

    EXPECT_EQ(config.setdefault("nope", "first"), "first");
    // The second call returns the stored value and ignores its own, since setdefault stores only
    // when the key is missing.
    EXPECT_EQ(config.setdefault("nope", "second"), "first");

    const std::string before = file.text();
    config.update({{"max_players", 20}, {"monitored_servers", Json::array()}});
    config.set("game_port", 7000);
    EXPECT_EQ(file.text(), before);  // memory only
    EXPECT_EQ(config.get("max_players"), 20);
    EXPECT_EQ(config.get("monitored_servers"), Json::array());

    // edit hands the whole document to the function, so a deeply nested member can be changed in
    // place.
    config.edit([](Json& data) { data["custom_schedule_days"]["monday"]["start"] = "08:00"; });
    EXPECT_EQ(config.get("custom_schedule_days")["monday"]["start"], "08:00");
}

// save_theme writes to disk without a separate save. The theme section holds just the members
// passed in, so color_theme is absent there while the flat key still reads "blue".
TEST(ConfigStore, SaveThemeStoresSectionAndFlatCopies) {
    SettingsFile file;
    ConfigManager config = file.open();
    config.save_theme(
        {{"appearance_mode", "Dark"}, {"layout_key", "top_nav"}, {"custom_colors", {{"accent", "#112233"}}}});
    const Json disk = file.on_disk();
    EXPECT_EQ(disk["theme"]["appearance_mode"], "Dark");
    EXPECT_FALSE(disk["theme"].contains("color_theme"));
    EXPECT_EQ(disk["appearance_mode"], "Dark");
    EXPECT_EQ(disk["color_theme"], "blue");
    EXPECT_EQ(disk["layout_key"], "top_nav");
    EXPECT_EQ(disk["custom_colors"]["accent"], "#112233");
    EXPECT_EQ(config.get_theme()["layout_key"], "top_nav");
}

TEST(ConfigStore, ConcurrentReadersAndEditorsSeeWholeValues) {
    SettingsFile file;
    ConfigManager config = file.open();
    // Declared after config, so it is destroyed first: the jthread asks for a stop and joins
    // before config goes away, also when a failed ASSERT leaves the test early.
    std::jthread editor([&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested() && i < 2000; ++i) {
            config.edit([i](Json& data) {
                data["backup_locations"] = Json::array({{{"path", std::to_string(i)}}});
            });
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const Json locations = config.get("backup_locations");
        // The first reads may come before any edit, so the default value has to be a list of one
        // entry with a path as well.
        ASSERT_EQ(locations.size(), 1u);
        ASSERT_TRUE(locations[0].contains("path"));
    }
}

#include <unistd.h>

#include <filesystem>

#include "support/small_disk.h"

namespace {

// Builds text nested depth levels deep around the number 1: "[", "]" and 3 give [[[1]]].
std::string nested(const std::string& open, const std::string& close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += open;
    }
    text += "1";
    for (int i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

std::vector<std::string> set_aside_in(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("server_config.json.corrupt-", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace

TEST(ConfigFile, AFullDiskFailsTheSaveLoudlyAndKeepsTheFileAsItWas) {
    orvane::test::SmallDisk disk;
    ConfigManager config(disk.file("server_config.json"));
    config.set("max_players", 8, true);
    const std::string before = TempDir::read_file(disk.file("server_config.json"));
    ASSERT_EQ(Json::parse(before)["max_players"], 8);
    // The notes set below are 8000 bytes long, so the new text cannot fit into the 4096 bytes
    // left.
    disk.leave_room(4096);

    // Small enough to sit in a write buffer until the end, where a failed flush is easily missed.
    config.set("my_notes", std::string(8000, 'n'));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(config.save());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("保存配置失败: ", 0), 0u) << out;
    EXPECT_NE(config.last_save_error(), "");
    EXPECT_EQ(TempDir::read_file(disk.file("server_config.json")), before);

    // The short text must fit into the room that is left, so a partial file left behind by the
    // failed save would make this one fail too.
    config.set("my_notes", "short");
    EXPECT_TRUE(config.save());
    EXPECT_EQ(config.last_save_error(), "");
    EXPECT_EQ(Json::parse(TempDir::read_file(disk.file("server_config.json")))["my_notes"], "short");
}

// An unreadable file is not treated as a corrupt one. It stays in place, the manager runs on
// defaults and refuses to save, and only a load that succeeds lifts the block.
TEST(ConfigFile, AFileThatCannotBeReadIsNeverReplacedUntilALoadReadsIt) {
    SettingsFile file;
    const std::string good = R"({"max_players": 12, "api_token": "keep-me"})";
    // Root reads through any mode, so a link that loops stands in for an unreadable file there.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        // The relative target resolves to the link itself, so opening it fails even for root.
        std::filesystem::create_symlink("server_config.json", file.path());
    } else {
        file.write(good);
        ::chmod(file.path().c_str(), 0);
    }
    testing::internal::CaptureStdout();
    ConfigManager config = file.open();
    EXPECT_EQ(config.get("max_players"), 4);  // the defaults, for this run only
    EXPECT_NE(config.save_blocked_by(), "");
    config.set("max_players", 5);
    EXPECT_FALSE(config.save());
    // save_theme writes the file on its own, so it has to respect the block as well.
    config.save_theme(Json::object());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("保存配置失败: ") + std::string(SAVE_BLOCKED).substr(0, 12)),
              std::string::npos)
        << out;
    EXPECT_TRUE(set_aside_in(file.dir).empty());
    if (as_root) {
        EXPECT_TRUE(std::filesystem::is_symlink(file.path()));
        std::filesystem::remove(file.path());
        file.write(good);
    } else {
        ::chmod(file.path().c_str(), 0600);
        EXPECT_EQ(file.text(), good);
    }

    // Loading drops the 5 set while saving was blocked: the file's 12 wins, and the token that was
    // never in memory survives the next save.
    config.load();
    EXPECT_EQ(config.save_blocked_by(), "");
    EXPECT_EQ(config.get("max_players"), 12);
    EXPECT_TRUE(config.save());
    EXPECT_EQ(file.on_disk()["api_token"], "keep-me");
}

TEST(ConfigFile, PipesDevicesHugeAndDeeplyNestedFilesAreSetAsideAsCorrupt) {
    struct Case {
        const char* name;
        std::function<void(const SettingsFile&)> make;
    };
    // The large file exceeds the limit by the nine characters around its value. The deep objects
    // open two levels per repeat, so 3000 repeats and the outer object make 6001 levels. The last
    // case has 65 levels, one more than is accepted.
    const Case cases[] = {
        {"a pipe", [](const SettingsFile& f) { ASSERT_EQ(::mkfifo(f.path().c_str(), 0600), 0); }},
        {"a link to an endless device",
         [](const SettingsFile& f) { std::filesystem::create_symlink("/dev/zero", f.path()); }},
        {"a folder", [](const SettingsFile& f) { std::filesystem::create_directory(f.path()); }},
        {"larger than a settings file can be",
         [](const SettingsFile& f) { f.write("{\"a\": \"" + std::string(MAX_SETTINGS_BYTES, 'a') + "\"}"); }},
        {"100000 nested arrays", [](const SettingsFile& f) { f.write(nested("[", "]", 100000)); }},
        {"deep objects",
         [](const SettingsFile& f) { f.write("{\"x\": " + nested("{\"a\": [", "]}", 3000) + "}"); }},
        {"one level too deep", [](const SettingsFile& f) { f.write(nested("{\"a\": ", "}", 65)); }},
    };
    for (const Case& c : cases) {
        SettingsFile file;
        c.make(file);
        ConfigManager config = file.open();
        EXPECT_EQ(config.get("max_players"), 4) << c.name;
        // These files are moved away and replaced, so saving stays possible, unlike with a file
        // that cannot be read.
        EXPECT_EQ(config.save_blocked_by(), "") << c.name;
        EXPECT_EQ(set_aside_in(file.dir).size(), 1u) << c.name;
        EXPECT_TRUE(std::filesystem::is_regular_file(file.path())) << c.name;
        // The new file holds the defaults and must not have taken over any of the oversized
        // content.
        EXPECT_LT(file.text().size(), 10000u) << c.name;
    }
    // Sixty-four levels are still settings.
    SettingsFile deepest;
    // The outer object is one level and the arrays are 63, which makes exactly 64.
    deepest.write("{\"my_tree\": " + nested("[", "]", 63) + "}");
    EXPECT_EQ(deepest.open().get("my_tree"), Json::parse(nested("[", "]", 63)));
    EXPECT_TRUE(set_aside_in(deepest.dir).empty());
}
