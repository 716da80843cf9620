/*
 * Checks that settings written in older forms are brought to the current one on load, and that
 * doing so again changes nothing. The table holds one small file per rule; the parameterized test
 * writes it, opens it and compares both memory and disk with the expected members. The remaining
 * tests cover what a single load cannot show: choices made after a migration, settings that arrive
 * by import, and whole files from earlier releases.
 */
#include <gtest/gtest.h>

#include "config/config_manager.h"
#include "config_test_support.h"

using namespace orvane;
using orvane::test::SettingsFile;
using orvane::test::TempDir;

namespace {

// A row lists only the members its rule is about; others in the loaded settings are not compared.
// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct MigrationCase {
    const char* name;
    const char* file;      // what an earlier version left
    const char* expected;  // members the loaded settings must have
    // Keys that must be gone from the file on disk after loading.
    std::vector<const char*> absent = {};
};

// Theme members come from the theme section first, then from the flat keys, then from the
// defaults: partial_theme_is_completed takes right_sidebar from the section, System from the flat
// key and blue from the defaults. An entry in the server list is completed only where a member is
// missing, so {"host": "h"} gains a name, port 7777 and a token, while members that are present
// but empty stay. An active_server of 5 with two servers falls back to 0, and 1 is kept.
const MigrationCase MIGRATIONS[] = {
    {"set_up_install_skips_first_run", R"({"install_path": "D:/sf"})", R"({"first_run_completed": true})"},
    {"no_install_path_keeps_first_run", R"({"max_players": 4})", R"({"first_run_completed": false})"},
    {"explicit_first_run_is_kept", R"({"install_path": "D:/sf", "first_run_completed": false})",
     R"({"first_run_completed": false})"},
    {"single_server_becomes_list", R"({"monitor_host": "10.0.0.5", "game_port": 7780, "api_token": "tok"})",
     R"({"monitored_servers": [{"name": "本机服务器", "host": "10.0.0.5", "port": 7780, "token": "tok"}]})"},
    {"empty_host_becomes_localhost", R"({"monitor_host": ""})",
     R"({"monitored_servers": [{"name": "本机服务器", "host": "localhost", "port": 7777, "token": ""}]})"},
    {"junk_entries_are_dropped_and_completed", R"({"monitored_servers": ["x", 3, {"host": "h"}]})",
     R"({"monitored_servers": [{"host": "h", "name": "服务器", "port": 7777, "token": ""}]})"},
    {"empty_list_gets_default", R"({"monitored_servers": []})",
     R"({"monitored_servers": [{"name": "本机服务器", "host": "localhost", "port": 7777, "token": ""}]})"},
    {"only_junk_gets_default", R"({"monitored_servers": [1, "a"]})",
     R"({"monitored_servers": [{"name": "本机服务器", "host": "localhost", "port": 7777, "token": ""}]})"},
    {"present_empty_members_stay",
     R"({"monitored_servers": [{"name": "", "host": "", "port": 1, "token": ""}]})",
     R"({"monitored_servers": [{"name": "", "host": "", "port": 1, "token": ""}]})"},
    {"active_server_out_of_range",
     R"({"monitored_servers": [{"host": "a"}, {"host": "b"}], "active_server": 5})",
     R"({"active_server": 0})"},
    {"active_server_not_integer", R"({"active_server": "1"})", R"({"active_server": 0})"},
    {"active_server_in_range_stays",
     R"({"monitored_servers": [{"host": "a"}, {"host": "b"}], "active_server": 1})",
     R"({"active_server": 1})"},
    {"auto_check_reset_once", R"({"auto_check_update": true})",
     R"({"auto_check_update": false, "_auto_check_reset_done": true})"},
    {"auto_check_after_reset_stays", R"({"auto_check_update": true, "_auto_check_reset_done": true})",
     R"({"auto_check_update": true})"},
    {"baidu_becomes_aliyun",
     R"({"cloud_provider": "baidu", "baidu_client_id": "i", "baidu_client_secret": "s"})",
     R"({"cloud_provider": "aliyun"})",
     {"baidu_client_id", "baidu_client_secret"}},
    {"quark_stays", R"({"cloud_provider": "quark"})", R"({"cloud_provider": "quark"})"},
    {"theme_from_flat_keys",
     R"({"appearance_mode": "Dark", "layout_key": "top_nav", "custom_colors": {"a": "#000000"}})",
     R"({"theme": {"appearance_mode": "Dark", "color_theme": "blue", "layout_key": "top_nav", "custom_colors": {"a": "#000000"}}})"},
    {"partial_theme_is_completed",
     R"({"theme": {"layout_key": "right_sidebar"}, "appearance_mode": "System"})",
     R"({"theme": {"layout_key": "right_sidebar", "appearance_mode": "System", "color_theme": "blue", "custom_colors": {}}})"},
    {"theme_not_object_is_rebuilt", R"({"theme": "dark"})",
     R"({"theme": {"appearance_mode": "Light", "color_theme": "blue", "layout_key": "classic_sidebar", "custom_colors": {}}})"},
    {"later_keys_are_appended", R"({"max_players": 4})",
     R"({"aliyun_client_id": "", "aliyun_client_secret": "", "web_https_cert": "", "web_https_key": "", "stop_grace_seconds": 30, "watchdog_minutes": 5, "sftp_known_hosts": "", "webhooks": [], "server_update_check_hours": 6, "server_auto_update": false, "server_beta_password": ""})"},
    {"later_keys_keep_the_users_values",
     R"({"aliyun_client_id": "app-1", "aliyun_client_secret": "s3", "web_https_cert": "/etc/c.pem", "stop_grace_seconds": 0, "watchdog_minutes": 0, "sftp_known_hosts": "/home/me/.ssh/known_hosts", "webhooks": [{"url": "https://discord.com/api/webhooks/1/x", "kind": "discord"}], "server_update_check_hours": 0, "server_auto_update": true, "server_beta_password": "pw"})",
     R"({"aliyun_client_id": "app-1", "aliyun_client_secret": "s3", "web_https_cert": "/etc/c.pem", "web_https_key": "", "stop_grace_seconds": 0, "watchdog_minutes": 0, "sftp_known_hosts": "/home/me/.ssh/known_hosts", "webhooks": [{"url": "https://discord.com/api/webhooks/1/x", "kind": "discord"}], "server_update_check_hours": 0, "server_auto_update": true, "server_beta_password": "pw"})"},
    {"unknown_key_survives", R"({"my_own_note": [1, {"x": null}]})", R"({"my_own_note": [1, {"x": null}]})"},
};

class Migrations : public testing::TestWithParam<MigrationCase> {};

}  // namespace

TEST_P(Migrations, LoadBringsOldFileToCurrentForm) {
    const MigrationCase& c = GetParam();
    SettingsFile file;
    file.write(c.file);
    ConfigManager config = file.open();
    const Json disk = file.on_disk();
    const Json expected = Json::parse(c.expected);
    // Memory and disk are both compared, because a migration that is applied but not saved would
    // pass on memory alone.
    for (const auto& [key, value] : expected.items()) {
        EXPECT_EQ(config.get(key), value) << key;
        EXPECT_EQ(disk[key], value) << key;
    }
    for (const char* key : c.absent) {
        EXPECT_FALSE(disk.contains(key)) << key;
    }
    // A second load of the migrated file changes nothing.
    const std::string migrated = file.text();
    // The manager is not needed; opening is enough to run the migrations again. Comparing the
    // whole text also catches reordered members and entries appended twice.
    file.open();
    EXPECT_EQ(file.text(), migrated);
}

// Takes the test names from the rows, so a failure shows which rule broke and one row can be run
// by a filter.
INSTANTIATE_TEST_SUITE_P(Table, Migrations, testing::ValuesIn(MIGRATIONS),
                         [](const auto& info) { return std::string(info.param.name); });

// The reset of auto_check_update may happen only once, otherwise the user could never keep it on.
TEST(MigrationsOverRuns, AutoCheckTurnedOnLaterSurvivesRestarts) {
    SettingsFile file;
    file.write(R"({"auto_check_update": true})");
    // Opening resets the value to false and records _auto_check_reset_done; set then turns it on
    // again and saves. The two opens that follow must find the marker and leave the value alone.
    file.open().set("auto_check_update", true, true);
    EXPECT_EQ(file.open().get("auto_check_update"), true);
    EXPECT_EQ(file.open().get("auto_check_update"), true);
}

// Calls the cleaning step directly on a list put in after loading. The loaded file had a list, so
// the new one must be cleaned and completed, not replaced by a single server built from the flat
// keys.
TEST(MigrationsOverRuns, ImportCleaningKeepsAListOfALoadThatHadOne) {
    SettingsFile file;
    file.write(R"({"monitored_servers": [{"host": "a"}]})");
    ConfigManager config = file.open();
    // The string is dropped as junk, and the object keeps its host and gets the missing name, port
    // and token.
    config.set("monitored_servers", Json::array({"junk", {{"host", "b"}}}));
    config._migrate_monitored_servers();
    EXPECT_EQ(config.get("monitored_servers"),
              Json::parse(R"([{"host": "b", "name": "服务器", "port": 7777, "token": ""}])"));
}

// Settings files as earlier releases wrote them.
TEST(OlderReleases, FilesLoadAndKeepTheUsersChoices) {
    struct Release {
        const char* file;
        const char* expected;
    };
    // Only choices the user would notice are listed. In the first file active use is a single
    // server with its token; the second has two servers and active_server 1, which is in range and
    // must not be reset.
    const Release releases[] = {
        {"server_config_v1.json",
         R"({"install_path": "D:\\SatisfactoryServer", "first_run_completed": true, "max_players": 8,
             "cloud_provider": "aliyun", "auto_check_update": false,
             "monitored_servers": [{"name": "本机服务器", "host": "localhost", "port": 7777, "token": "ey.legacy"}],
             "theme": {"appearance_mode": "Dark", "color_theme": "blue", "layout_key": "classic_sidebar", "custom_colors": {}}})"},
        {"server_config_v2.json",
         R"({"install_path": "/srv/satisfactory", "first_run_completed": true, "active_server": 1,
             "monitored_servers": [{"name": "本机服务器", "host": "localhost", "port": 7777, "token": ""},
                                   {"name": "朋友的服", "host": "sf.example.org", "port": 7779, "token": "abc"}],
             "theme": {"appearance_mode": "System", "layout_key": "top_nav", "color_theme": "blue", "custom_colors": {"accent": "#ff8800"}},
             "language": "en", "auto_check_update": true})"},
    };
    for (const Release& release : releases) {
        SettingsFile file;
        // The release file is copied into a temporary folder because loading may rewrite it, and
        // the test data must stay as it is.
        file.write(TempDir::read_file(std::string(ORVANE_TEST_DATA_DIR "/") + release.file));
        ConfigManager config = file.open();
        const Json expected = Json::parse(release.expected);
        for (const auto& [key, value] : expected.items()) {
            EXPECT_EQ(config.get(key), value) << release.file << ": " << key;
        }
        // Every key of both default tables has to be there after loading, but only its presence is
        // checked, since its value may be the user's own.
        for (const Json& defaults : {DEFAULT_CONFIG(), LATER_DEFAULTS()}) {
            for (const auto& [key, value] : defaults.items()) {
                EXPECT_TRUE(config.contains(key)) << release.file << ": " << key;
            }
        }
    }
}

TEST(MigrationsOverRuns, AnImportJudgesItsOwnFileForTheOlderSingleServerKeys) {
    // The running settings came from an old file without a list of servers.
    SettingsFile file;
    file.write(R"({"monitor_host": "old.example", "api_token": "old"})");
    ConfigManager config = file.open();
    // Confirms the starting point: the running list was built from the flat keys, so the import
    // below meets settings that still come from the old form.
    ASSERT_EQ(config.get("monitored_servers")[0]["host"], "old.example");

    // This import has its own list, which must be taken as it is. Judging by the running settings
    // instead would rebuild the list from old.example and lose both servers.
    const Json with_list =
        Json::parse(R"({"monitored_servers": [{"name": "A", "host": "a", "port": 1, "token": "t"},
                                                                {"name": "B", "host": "b", "port": 2, "token": ""}],
                                          "active_server": 1})");
    config.merge_imported(with_list);
    EXPECT_EQ(config.get("monitored_servers"), with_list["monitored_servers"]);
    EXPECT_EQ(config.get("active_server"), 1);

    // An old file imported brings its single server in the flat keys.
    config.merge_imported(
        Json::parse(R"({"monitor_host": "10.1.1.1", "game_port": 7001, "api_token": "x"})"));
    // This import has no list, so its flat keys become a single server that replaces A and B.
    EXPECT_EQ(config.get("monitored_servers"),
              Json::parse(R"([{"name": "本机服务器", "host": "10.1.1.1", "port": 7001, "token": "x"}])"));
    // The index 1 from the previous import no longer points at an entry in a list of one, so it
    // goes back to 0.
    EXPECT_EQ(config.get("active_server"), 0);
}
