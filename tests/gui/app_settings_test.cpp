// The settings model: the global save, export and import, autostart at start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "core/game_ini.h"
#include "core/i18n.h"
#include "support/app_fixture.h"
#include "support/small_disk.h"

namespace orvane {
namespace {

using test::AppFixture;

// Drives the settings page of a real application window through a scripted user and checks what
// ends up on disk. A test seeds the settings file or queues chooser paths and answers in the
// script, opens the window, edits its variables, then saves, exports, imports or starts the
// server. The results are read back from the boxes the script collected, the settings file, the
// game's INI, the autostart folder and the log. Seeding has to come before open, and a queued path
// or answer before the call that will ask for it.
class AppSettings : public AppFixture {
protected:
    // Builds a second ConfigManager on the settings path, so the value comes from the file. The
    // fixture's own config object could hold a change that was not written yet.
    Json stored(const std::string& key) const { return ConfigManager(settings_path()).get(key); }
    std::string game_ini() const { return test::TempDir::read_file(game_ini_path(dir.file("install"))); }
    std::string settings_file() const { return dir.read("data/server_config.json"); }
    // Goes through the real button, so the error reporting around its callback is exercised too.
    // Tests that call save_settings directly skip that layer.
    void click_save(App& window) { QTest::mouseClick(window.header()->save_button(), Qt::LeftButton); }
};

// Exactly what the scheduler runs: a time it would skip is refused when it is saved.
TEST(TimeFormat, AcceptsWhatTheSchedulerRuns) {
    // The hour may have one or two digits and the minutes need two, so 7:05 passes and 7:5 fails.
    // The upper bounds are 23 and 59. Signs, surrounding spaces and full-width digits are listed
    // because lenient number parsing could let them through.
    const std::vector<std::pair<QString, bool>> cases = {
        {"7:05", true},    {"07:30", true},   {"23:59", true}, {"0:00", true},       {"24:00", false},
        {"12:60", false},  {"25:00", false},  {"12", false},   {"1:2:3", false},     {"a:b", false},
        {"-1:00", false},  {"", false},       {"12:", false},  {"7:5", false},       {" 17:00", false},
        {"+17:00", false}, {"17:00 ", false}, {"0:0", false},  {" 07 : 30 ", false}, {"１７:００", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(validate_time_format(text), valid) << text.toStdString();
    }
}

TEST_F(AppSettings, SaveStoresTheFieldsAndCarriesThemOut) {
    App& window = open();
    // The text is a decimal on purpose: the save cuts it to the whole number 12, which is what
    // both the settings file and the game's INI must show below.
    window.var("max_players").set_text("12.7");
    window.var("branch").set_text("experimental");
    window.var("schedule_enabled").set_flag(true);
    window.var("use_unified_schedule").set_flag(true);
    window.var("unified_start").set_text("7:05");
    window.var("unified_end").set_text("23:30");
    // Sunday is switched off while the unified schedule is on, so the save has to combine one
    // common pair of times with separate flags for the days.
    window.settings().day_vars.at("sunday")->set_flag(false);
    click_save(window);

    ASSERT_EQ(script->boxes.size(), 1u);
    EXPECT_EQ(script->boxes[0].kind, "info");
    EXPECT_EQ(script->boxes[0].title, "成功");
    EXPECT_EQ(script->boxes[0].text, "设置已保存并同步！");
    EXPECT_EQ(stored("max_players"), 12);
    EXPECT_EQ(stored("branch"), "experimental");
    EXPECT_EQ(stored("unified_start_time"), "7:05");
    const Json days = stored("custom_schedule_days");
    // In unified mode the common times are copied into the day's own entry, so Monday holds 7:05
    // and 23:30 although no field of Monday was edited.
    EXPECT_EQ(days["monday"], (Json{{"enabled", true}, {"start", "7:05"}, {"end", "23:30"}}));
    EXPECT_EQ(days["sunday"]["enabled"], false);
    // The section and its key are compared with their CRLF line ends, so a change of line ending
    // in the INI writer fails here as well.
    EXPECT_NE(game_ini().find("[/Script/Engine.GameSession]\r\nMaxPlayers=12\r\n"), std::string::npos);
    EXPECT_EQ(window.scheduler.jobs().size(), 12u);  // six days, a start and a stop each
}

TEST_F(AppSettings, PerDayModeChangesOnlyTheFlags) {
    // Friday gets times that differ from the unified ones. If the save copied the unified times in
    // per-day mode, they would be lost and the comparison at the end would fail.
    config->edit([](Json& data) {
        data["custom_schedule_days"]["friday"] = {{"enabled", true}, {"start", "18:00"}, {"end", "02:00"}};
    });
    config->save();
    App& window = open();
    window.var("use_unified_schedule").set_flag(false);
    window.settings().day_vars.at("friday")->set_flag(false);
    window.save_settings();
    // The end lies before the start, 02:00 against 18:00, and is kept as it stands. Just the flag
    // has changed.
    EXPECT_EQ(stored("custom_schedule_days")["friday"],
              (Json{{"enabled", false}, {"start", "18:00"}, {"end", "02:00"}}));
}

TEST_F(AppSettings, ABadTimeOrNumberStoresNothing) {
    App& window = open();
    const std::string before = settings_file();
    // A valid edit made next to the bad one. It shows that the save is all or nothing: the branch
    // must not reach the file when another field is refused.
    window.var("branch").set_text("edited-elsewhere");

    window.var("unified_start").set_text("25:00");
    click_save(window);
    ASSERT_EQ(script->boxes.size(), 1u);
    EXPECT_EQ(script->boxes[0].kind, "error");
    EXPECT_EQ(script->boxes[0].title, "格式错误");
    EXPECT_EQ(script->boxes[0].text, "时间请使用 HH:MM 格式");
    EXPECT_EQ(settings_file(), before);

    // The time is made valid again, so the failures in the loop can come from the player limit
    // alone.
    window.var("unified_start").set_text("08:00");
    for (const QString& bad : {QString("abc"), QString()}) {
        script->boxes.clear();
        window.var("max_players").set_text(bad);
        click_save(window);
        ASSERT_EQ(script->boxes.size(), 1u) << bad.toStdString();
        EXPECT_EQ(script->boxes[0].title, "错误");  // the callback error report
        EXPECT_EQ(settings_file(), before);
        // The settings in memory must be untouched too. Otherwise a later save for another reason
        // would write the half-accepted edit.
        EXPECT_EQ(config->get("branch"), "public");
        EXPECT_TRUE(game_ini().empty());
    }
}

TEST_F(AppSettings, ExportThenImportTheSameFileRebuildsAndChangesNothing) {
    App& window = open();
    // The chosen name has no extension. The export adds .json itself, which is why the file is
    // read back as exported.json.
    const QString target = QString::fromStdString(dir.file("exported"));
    script->paths.push_back(target);
    window.export_config();
    ASSERT_EQ(script->file_requests.size(), 1u);
    EXPECT_EQ(script->file_requests[0].proposed_name, "server_config_backup.json");
    EXPECT_EQ(script->file_requests[0].title, "导出配置文件");
    EXPECT_EQ(dir.read("exported.json"), settings_file());
    EXPECT_EQ(script->boxes.back().title, "导出成功");
    EXPECT_EQ(script->boxes.back().text, "配置已保存到:\n" + target + ".json");
    EXPECT_NE(window.recent_logs().back().find("✅ 配置已导出: exported.json"), std::string::npos);

    const std::string before = settings_file();
    // A QPointer turns null when its object is destroyed, so it can tell a rebuilt header from one
    // that was merely refreshed.
    QPointer<QPushButton> old_start = window.header()->start_button();
    script->paths.push_back(target + ".json");
    script->answers.push_back(true);
    window.import_config();
    // Widgets released with deleteLater go away when their deferred delete event is delivered. The
    // test does not return to an event loop here, so it sends those events itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(settings_file(), before);
    EXPECT_TRUE(old_start.isNull());
    EXPECT_TRUE(window.header()->start_button());
    EXPECT_EQ(script->boxes.back().title, "导入成功");
    EXPECT_EQ(script->boxes.back().text, "配置已导入，界面已刷新");
}

TEST_F(AppSettings, ImportMergesTopLevelKeysOnlyAndKeepsTheWindowLanguage) {
    config->save_theme(Json{{"layout_key", "top_nav"}});
    theme().load_from_section(config->get_theme());
    App& window = open();
    // The file carries two keys. The player limit must take effect in the window, the language
    // must be stored without switching the running window, and keys it lacks, such as branch, keep
    // their values.
    dir.write("partial.json", R"({"max_players": 8, "language": "en"})");
    script->paths.push_back(QString::fromStdString(dir.file("partial.json")));
    script->answers.push_back(true);
    window.import_config();
    EXPECT_EQ(window.var("max_players").text(), "8");
    EXPECT_EQ(stored("max_players"), 8);
    EXPECT_EQ(stored("language"), "en");
    EXPECT_EQ(get_language(), "zh-CN");
    EXPECT_EQ(window.engine.layout_key, "top_nav");
    EXPECT_EQ(stored("branch"), "public");
}

TEST_F(AppSettings, RefusedImportsChangeNothing) {
    App& window = open();
    dir.write("array.json", "[1, 2]");
    dir.write("broken.json", "{\"max_players\": ");
    dir.write("fine.json", R"({"max_players": 9})");
    const std::string before = settings_file();
    struct Case {
        const char* file;
        bool answer;
        QString message;  // empty: the question was answered no
    };
    // A question mark as the message means that the title alone is compared. An empty message
    // marks the case where the user declines a file that could have been imported.
    for (const Case& c : std::vector<Case>{{"array.json", true, "无效的配置文件格式"},
                                           {"broken.json", true, "文件不是有效的 JSON 格式"},
                                           {"missing.json", true, "?"},
                                           {"fine.json", false, ""}}) {
        script->boxes.clear();
        script->answers.clear();
        script->paths.push_back(QString::fromStdString(dir.file(c.file)));
        script->answers.push_back(c.answer);
        window.import_config();
        SCOPED_TRACE(c.file);
        if (c.message.isEmpty()) {
            EXPECT_EQ(script->boxes.back().kind, "question");
            EXPECT_EQ(script->boxes.back().title, "确认导入");
        } else {
            ASSERT_EQ(script->of_kind("error").size(), 1u);
            EXPECT_EQ(script->of_kind("error")[0].title, "导入失败");
            if (c.message != "?") {
                EXPECT_EQ(script->of_kind("error")[0].text, c.message);
            }
        }
        EXPECT_EQ(settings_file(), before);
        // The field still shows 4. The 9 from fine.json must not appear after the refusal, neither
        // here nor in the file.
        EXPECT_EQ(window.var("max_players").text(), "4");
    }
    script->boxes.clear();
    window.import_config();  // cancelled chooser
    EXPECT_EQ(script->boxes.size(), 1u);
}

TEST_F(AppSettings, AutostartFollowsTheSettingBothWays) {
    // An entry under another file name, with an old program path, is put in place before the
    // window opens. Opening must take it over: the old file goes and one under the program's
    // current name, with the current path, replaces it.
    dir.write("xdg/autostart/Orvane.desktop", "[Desktop Entry]\nExec=/old/installer/path\n");
    App& window = open();
    EXPECT_TRUE(window.var("auto_start").flag());  // the installer's entry counts as on
    EXPECT_FALSE(test::TempDir::exists(dir.file("xdg/autostart/Orvane.desktop")));
    EXPECT_NE(dir.read("xdg/autostart/ZuvuzudivoveRevori.desktop").find("Exec=/opt/orvane/orvane"),
              std::string::npos);

    window.var("auto_start").set_flag(false);
    window.save_settings();
    EXPECT_FALSE(test::TempDir::exists(dir.file("xdg/autostart/ZuvuzudivoveRevori.desktop")));
    EXPECT_EQ(stored("auto_start"), false);
}

TEST_F(AppSettings, ExportOntoTheSettingsFileItselfKeepsItAndOntoAFullDiskKeepsWhatWasThere) {
    App& window = open();
    const std::string before = settings_file();
    // Source and target are the same file here. An export that emptied its target before reading
    // the source would destroy the settings.
    script->paths.push_back(QString::fromStdString(settings_path()));
    window.export_config();
    EXPECT_EQ(script->boxes.back().title, "导出成功");
    EXPECT_EQ(settings_file(), before);

    test::SmallDisk disk;
    const std::string target = disk.file("backup.json");
    { std::ofstream(target) << "an older export"; }
    // The export runs out of space partway. The older backup has to survive, so the target may not
    // be truncated before the new content is completely written.
    disk.leave_room(1000);  // the settings file is larger
    script->paths.push_back(QString::fromStdString(target));
    window.export_config();
    EXPECT_EQ(script->boxes.back().kind, "error");
    EXPECT_EQ(script->boxes.back().title, "导出失败");
    EXPECT_EQ(test::TempDir::read_file(target), "an older export");
}

TEST_F(AppSettings, FilesThatAreNoSettingsAreRefusedOnImportWithoutHangingOrCrashing) {
    App& window = open();
    // Builds 100000 nested arrays, closed properly further down. The text is valid JSON, but a
    // parser that recurses without a depth limit could exhaust the stack on it.
    std::string deep = "{\"a\": ";
    for (int i = 0; i < 100000; ++i) {
        deep += "[";
    }
    dir.write("deep.json", deep + std::string(100000, ']') + "}");
    // Opening a FIFO for reading blocks until a writer appears, and none does here. The import
    // must therefore look at the file type before it opens the path.
    ASSERT_EQ(::mkfifo(dir.file("pipe.json").c_str(), 0600), 0);
    // 5 << 20 is 5242880 characters, above the limit of 4 MB that the expected message names.
    dir.write("huge.json", "{\"a\": \"" + std::string(5 << 20, 'x') + "\"}");
    const std::string before = settings_file();
    // A braced list in a range loop needs one common element type, so the first message is wrapped
    // in QString to match the two that are joined from strings.
    for (const auto& [file, message] :
         {std::pair{"deep.json", QString("无效的配置文件格式")},
          std::pair{"pipe.json", "不是普通文件: " + QString::fromStdString(dir.file("pipe.json"))},
          std::pair{"huge.json",
                    "文件过大（超过 4 MB）: " + QString::fromStdString(dir.file("huge.json"))}}) {
        script->boxes.clear();
        script->paths.push_back(QString::fromStdString(dir.file(file)));
        script->answers.push_back(true);
        window.import_config();
        ASSERT_EQ(script->of_kind("error").size(), 1u) << file;
        EXPECT_EQ(script->of_kind("error")[0].title, "导入失败") << file;
        EXPECT_EQ(script->of_kind("error")[0].text, message) << file;
    }
    EXPECT_EQ(settings_file(), before);
}

TEST_F(AppSettings, ASettingsFileThatCouldNotBeReadIsNotOverwrittenAndTheSaveSaysSo) {
    // Root reads through any mode, so a link that loops stands in for an unreadable file.
    std::filesystem::remove(settings_path());
    // The link points at its own name in the same folder, so resolving it fails with a loop error
    // for root as well.
    std::filesystem::create_symlink("server_config.json", settings_path());
    config->load();
    // The language comes from the command line because the settings file that would name it cannot
    // be read, and the expected texts below are Chinese.
    App& window = open({"--lang=zh-CN"});
    window.var("max_players").set_text("6");
    click_save(window);
    // A save that replaced the path with a new file would have removed the link, so its presence
    // shows that nothing was written over it.
    EXPECT_TRUE(std::filesystem::is_symlink(settings_path()));
    ASSERT_FALSE(script->of_kind("error").empty());
    const auto error = script->of_kind("error").back();
    EXPECT_EQ(error.title, "保存失败");
    EXPECT_TRUE(error.text.startsWith("保存配置失败: 设置文件无法读取，为免覆盖它而暂停保存: "))
        << error.text.toStdString();
    EXPECT_TRUE(script->of_kind("info").empty());  // no "saved" where nothing was
    const auto logs = window.recent_logs();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
        return line.find("保存配置失败: ") != std::string::npos;
    }));
}

TEST_F(AppSettings, PortsAndPlayerLimitsOutsideTheirRangeAreNotStarted) {
    App& window = open();
    for (const auto& [variable, value] :
         {std::pair{"game_port", "70000"}, std::pair{"beacon_port", "0"}, std::pair{"max_players", "-1"}}) {
        script->boxes.clear();
        // The three fields are reset to valid values before one is overwritten. Without this the
        // bad value of the previous round would remain and could be the one reported.
        window.var("game_port").set_text("7777");
        window.var("beacon_port").set_text("8888");
        window.var("max_players").set_text("4");
        window.var(variable).set_text(value);
        window.start_server();
        EXPECT_FALSE(window.server.is_running()) << variable;
        ASSERT_EQ(script->of_kind("error").size(), 1u) << variable;
        EXPECT_TRUE(script->of_kind("error")[0].text.contains(QString("数值 ") + value + " 超出范围"))
            << script->of_kind("error")[0].text.toStdString();
    }
    config->set("max_players", -1);
    EXPECT_EQ(window.max_players(), 4);  // stored as typed, shown within range
}

}  // namespace
}  // namespace orvane
