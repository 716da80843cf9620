// The version check against a loopback update server of two mirrors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "updater_test_support.h"

using namespace orvane;
using namespace orvane::test;
using testing::ElementsAre;

namespace {

// The helpers serve under /test/, the path asked when no channel is configured. A version record
// can go to either mirror, while a changelog goes to the primary.
class UpdateCheck : public UpdaterFixture {
protected:
    void serve_version(UpdateServer& server, const std::string& record) {
        server.put_json("/test/version.json", record);
    }
    void serve_changelog(const std::string& document) { primary.put_json("/test/changelog.json", document); }
    // Runs one check and returns the callbacks in order. The caller names an entry to wait for,
    // one that the run is sure to reach, and the list is read only after finish(). The wait uses
    // EXPECT because ASSERT cannot be used in a function that returns a value; a timeout thus
    // still hands back what was seen, for the caller's comparison to show.
    std::vector<std::string> check(bool silent, const std::string& last) {
        updater->run_check(silent, timeline.check_callbacks());
        EXPECT_TRUE(timeline.wait_for(last)) << last;
        finish();
        return timeline.entries();
    }
};

}  // namespace

TEST_F(UpdateCheck, VersionRecordDecidesUpdateAndManualRoute) {
    // Parts are compared as numbers and a leading "v" is ignored: 2.10.0 beats v2.9.9 because 10
    // is above 9, though as text it would sort lower. When the common parts are equal the longer
    // version wins, so v2.3.0 is newer than v2.3. The manual_below limit is exclusive: 1.9.5 is
    // below v2.0.0, but v2.0.0 itself updates the normal way. A record without a version reads as
    // "0.0" and is not an update.
    const struct {
        const char* name;
        const char* local;
        const char* record;
        bool has_update;
        const char* remote;
        bool manual;
    } cases[] = {
        {"no version", "v2.3.1", R"({"package_url": ""})", false, "0.0", false},
        {"same version with a word", "v2.3.1", R"({"version": "v2.3.1 beta"})", false, "v2.3.1 beta", false},
        {"newer", "v2.3.1", R"({"version": "v2.3.2"})", true, "v2.3.2", false},
        {"numbers, not text", "v2.9.9", R"({"version": "2.10.0"})", true, "2.10.0", false},
        {"longer is newer", "v2.3", R"({"version": "v2.3.0"})", true, "v2.3.0", false},
        {"below manual_below", "v1.9.5", R"({"version": "v2.3.0", "manual_below": "v2.0.0"})", true, "v2.3.0",
         true},
        {"at manual_below", "v2.0.0", R"({"version": "v2.3.0", "manual_below": "v2.0.0"})", true, "v2.3.0",
         false},
    };
    for (const auto& c : cases) {
        serve_version(primary, c.record);
        // Each case needs its own updater, since the local version is set when it is made.
        make(c.local);
        const auto [has_update, remote] = updater->check_remote_version();
        EXPECT_EQ(has_update, c.has_update) << c.name;
        EXPECT_EQ(remote, std::optional<std::string>(c.remote)) << c.name;
        EXPECT_EQ(updater->manual_update_required(), c.manual) << c.name;
    }
}

TEST_F(UpdateCheck, ManualAddressFallsBackToPackageThenChannel) {
    const struct {
        std::string record;
        std::string manual;
        std::string package;
    } cases[] = {
        {R"({"version": "v3", "manual_url": "https://m", "package_url": "https://p.zip"})", "https://m",
         "https://p.zip"},
        {R"({"version": "v3", "package_url": "https://p.zip"})", "https://p.zip", "https://p.zip"},
        {R"({"version": "v3"})", primary.url("/test/Orvane.zip"), ""},
    };
    // One updater serves all three cases on purpose of the last: its package address must be empty
    // again after the second case had set one, so each check has to replace what the former left.
    make();
    for (const auto& c : cases) {
        serve_version(primary, c.record);
        updater->check_remote_version();
        EXPECT_EQ(updater->manual_update_url(), c.manual) << c.record;
        EXPECT_EQ(updater->remote_pkg_url(), c.package) << c.record;
    }
}

TEST_F(UpdateCheck, NewerVersionFetchesChangelogsAndOpensTheDialog) {
    serve_version(primary, R"({"version": "v2.4.0"})");
    serve_changelog(R"({"v2.4.0": "new things", "v2.3.1": "old things", "default": "d"})");
    // The record's header carries version and time; the text below it is what the history should
    // return for v2.3.1.
    dir.write("update_history.txt", "=== v2.3.1 @ 2025-01-01 10:00:00 ===\nlocal record\n\n");
    make();
    // The button is usable again before the dialog opens. Only a check the user asked for writes
    // the two labels; the silent run below has the same entries without them.
    EXPECT_THAT(check(false, "dialog:v2.4.0"),
                ElementsAre("btn:disabled", "label:检查中...", "result:true:v2.4.0", "btn:normal",
                            "label:最新(测试版): v2.4.0", "dialog:v2.4.0"));
    EXPECT_TRUE(events.has("log:检查管理器更新（测试版通道）..."));

    make();
    // The timeline outlives the updater, so the first run's entries have to go before the second
    // list is compared.
    timeline.clear();
    EXPECT_THAT(check(true, "dialog:v2.4.0"),
                ElementsAre("btn:disabled", "result:true:v2.4.0", "btn:normal", "dialog:v2.4.0"));
}

TEST_F(UpdateCheck, FieldsKeepWhatTheCheckFound) {
    serve_version(primary, R"({"version": "v2.4.0", "package_url": "https://p/Orvane.zip"})");
    serve_changelog(R"({"v2.4.0": "new things", "v2.3.1": "old things", "default": "d"})");
    dir.write("update_history.txt", "=== v2.3.1 @ 2025-01-01 10:00:00 ===\nlocal record\n\n");
    make();
    updater->run_check(true, timeline.check_callbacks());
    // The fields are read only once the dialog entry has arrived, as the check reports through
    // callbacks while it runs.
    ASSERT_TRUE(timeline.wait_for("dialog:v2.4.0"));
    EXPECT_EQ(updater->latest_changelog(), "new things");
    // The "default" text is no version and is not counted, which leaves two of the three keys.
    EXPECT_EQ(updater->all_remote_changelogs().size(), 2u);
    // The blank lines that end a record in the file are not part of its text.
    EXPECT_EQ(*updater->local_update_history().find("v2.3.1"), "local record");
    EXPECT_EQ(updater->remote_pkg_url(), "https://p/Orvane.zip");
}

TEST_F(UpdateCheck, UpToDateIsShownOnlyWhenAsked) {
    serve_version(primary, R"({"version": "v2.3.1"})");
    make();
    EXPECT_THAT(check(false, "latest:v2.3.1"),
                ElementsAre("btn:disabled", "label:检查中...", "result:false:v2.3.1", "btn:normal",
                            "label:最新(测试版): v2.3.1", "latest:v2.3.1"));
    make();
    timeline.clear();
    // A silent check that finds nothing newer has no closing message, so the button's return is
    // the last entry there is to wait for.
    EXPECT_THAT(check(true, "btn:normal"), ElementsAre("btn:disabled", "result:false:v2.3.1", "btn:normal"));
}

// Below the limit, the callback gets the version and the address to open in place of the dialog,
// so the changelog would have no use and is never requested.
TEST_F(UpdateCheck, ManualUpdateSkipsTheChangelog) {
    serve_version(primary, R"({"version": "v2.3.0", "manual_below": "v2.0.0", "manual_url": "https://m"})");
    serve_changelog(R"({"v2.3.0": "x"})");
    make("v1.9.5");
    EXPECT_THAT(check(true, "manual:v2.3.0:https://m"),
                ElementsAre("btn:disabled", "result:true:v2.3.0", "btn:normal", "manual:v2.3.0:https://m"));
    EXPECT_EQ(primary.count("/test/changelog.json"), 0);

    // manual_below with nothing newer: nothing manual happens.
    serve_version(primary, R"({"version": "v1.9.5", "manual_below": "v2.0.0"})");
    make("v1.9.5");
    timeline.clear();
    // The local v1.9.5 is below the limit here too, but the remote version is the same, and the
    // limit counts only together with an update.
    EXPECT_THAT(check(false, "latest:v1.9.5"),
                testing::Not(testing::Contains(testing::StartsWith("manual:"))));
}

TEST_F(UpdateCheck, PrimaryDownFallbackUpCostsTheRetriesAndOneLine) {
    serve_version(fallback, R"({"version": "v2.4.0"})");
    UpdaterOptions with = options();
    with.base_url = unreachable_base_url();
    make("v2.3.1", with);
    EXPECT_EQ(updater->check_remote_version(), std::pair(true, std::optional<std::string>("v2.4.0")));
    EXPECT_THAT(logs_with("更新入口不可用"),
                ElementsAre("⚠️ 更新入口不可用，尝试备用入口: " + with.base_url +
                            "/test/version.json (ConnectionError)"));
    // Three waits, each 600 longer than the one before, are spent on the dead primary. The
    // fallback answers without adding any, and the retries together leave a single log line.
    EXPECT_THAT(clock.waits(), ElementsAre(1000, 1600, 2200));
}

TEST_F(UpdateCheck, BothDownReportsTheFailure) {
    UpdaterOptions with = options();
    with.base_url = unreachable_base_url();
    with.fallback_url = unreachable_base_url();
    // A silent check still puts the failure on the label; what it leaves out is the "checking"
    // label and the warning.
    for (const bool silent : {false, true}) {
        make("v2.3.1", with);
        timeline.clear();
        // The log lines are counted exactly in each round, so those of the first must not remain
        // for the second.
        events.clear();
        // In the round the user asked for, the warning follows the label waited for here.
        const std::vector<std::string> seen = check(silent, "label:检查失败");
        if (silent) {
            EXPECT_THAT(seen,
                        ElementsAre("btn:disabled", "result:false:null", "btn:normal", "label:检查失败"));
        } else {
            EXPECT_THAT(seen,
                        ElementsAre("btn:disabled", "label:检查中...", "result:false:null", "btn:normal",
                                    "label:检查失败", "warn:无法连接到更新服务器，请检查网络连接"));
        }
        EXPECT_EQ(logs_with("更新入口不可用").size(), 2u);
        EXPECT_THAT(logs_with("更新检查失败"),
                    ElementsAre("更新检查失败: " + with.base_url + "/test/version.json (ConnectionError)"));
    }
}

TEST_F(UpdateCheck, AnswerThatIsNoDocumentMovesOnAtOnce) {
    primary.put("/test/version.json", {.body = "<html>maintenance</html>", .content_type = "text/html"});
    serve_version(fallback, R"({"version": "v2.4.0"})");
    make();
    EXPECT_TRUE(updater->check_remote_version().first);
    // A reply that is not JSON is not worth asking for again: one request and no waits, unlike a
    // refused connection, which is retried before the fallback gets its turn.
    EXPECT_EQ(primary.count("/test/version.json"), 1);
    EXPECT_THAT(logs_with("更新入口不可用"), ElementsAre(testing::EndsWith("(JSONDecodeError)")));
    EXPECT_TRUE(clock.waits().empty());
}

TEST_F(UpdateCheck, NoAddressAtAllFailsTheCheck) {
    UpdaterOptions with = options();
    with.base_url = "";
    with.fallback_url = "";
    make("v2.3.1", with);
    // The warning comes after the failure label, so waiting for it ensures that the label is
    // already in the list.
    EXPECT_THAT(check(false, "warn:无法连接到更新服务器，请检查网络连接"),
                testing::Contains("label:检查失败"));
    // The two blanks after the colon are right: the address that stands between them in other
    // failures is empty here.
    EXPECT_THAT(logs_with("更新检查失败"), ElementsAre("更新检查失败:  (RuntimeError)"));
}

TEST_F(UpdateCheck, ChannelSettingAndAddressesChooseWhereToAsk) {
    // A second server at its own address shows whether the setting really redirects the request,
    // since the primary would answer the same path.
    UpdateServer other(HttpsTestServer::Scheme::http);
    const struct {
        Json channel;
        std::string base_setting;
        UpdateServer* asked;
        const char* path;
    } cases[] = {
        {"stable", "", &primary, "/version.json"},
        {"test", "", &primary, "/test/version.json"},
        {"nightly", "", &primary, "/test/version.json"},  // unknown: the test channel
        {42, "", &primary, "/test/version.json"},
        {"stable", other.base_url() + "/", &other, "/version.json"},  // the setting wins; no "//"
    };
    // Settings are put in place before make(), so the new updater works with them. This test
    // serves no version record; only the path that was asked for counts.
    for (const auto& c : cases) {
        config.set("update_channel", c.channel);
        config.set("update_base_url", c.base_setting);
        make();
        // Several cases ask the primary for the same path and its count keeps growing, so each
        // case compares with the count just before its own request.
        const int before = c.asked->count(c.path);
        updater->check_remote_version();
        EXPECT_EQ(c.asked->count(c.path), before + 1) << c.channel << " " << c.path;
    }
}

TEST_F(UpdateCheck, ChangelogKeysAndFallbackTexts) {
    // Keys are kept as written, with or without the "v". "default" and "notes" are not versions,
    // and v2.2 is dropped because its value is a number and not a text.
    serve_changelog(R"({"default": "for all", "v2.3.1": "A", "2.3.0": "B", "notes": "N", "v2.2": 7})");
    make();
    VersionTexts expected;
    expected.set("v2.3.1", "A");
    expected.set("2.3.0", "B");
    EXPECT_EQ(updater->fetch_all_changelogs(), expected);
    EXPECT_EQ(updater->fetch_changelog("v2.3.1"), "A");
    // A version that is not listed gets the default text.
    EXPECT_EQ(updater->fetch_changelog("v9.9.9"), "for all");

    // The same updater has to see this new document, so changelogs are fetched afresh on each
    // call. With no default in it, an unlisted version gets a fixed text, which differs from the
    // one for a document that could not be fetched.
    serve_changelog(R"({"v2.3.1": "A"})");
    EXPECT_EQ(updater->fetch_changelog("v9.9.9"), "暂无更新日志");

    primary.remove("/test/changelog.json");  // a 404 page on both mirrors
    EXPECT_EQ(updater->fetch_changelog("v2.3.1"), "无法获取更新日志");
    EXPECT_TRUE(updater->fetch_all_changelogs().empty());
}

TEST_F(UpdateCheck, HistoryKeepsTheLaterOfTwoRecordsOfAVersion) {
    make();
    updater->save_update_log("v2.3.0", "first\nsecond line");
    updater->save_update_log("v2.3.1", "other");
    updater->save_update_log("v2.3.0", "replaced");
    // Saving only appends: the first v2.3.0 record stays in the file, and it is the reading that
    // lets the later one win.
    EXPECT_EQ(dir.read("update_history.txt"),
              "=== v2.3.0 @ 2025-03-14 12:30:05 ===\nfirst\nsecond line\n\n"
              "=== v2.3.1 @ 2025-03-14 12:30:05 ===\nother\n\n"
              "=== v2.3.0 @ 2025-03-14 12:30:05 ===\nreplaced\n\n");
    VersionTexts expected;
    expected.set("v2.3.0", "replaced");
    expected.set("v2.3.1", "other");
    EXPECT_EQ(updater->load_local_update_history(), expected);
}

TEST_F(UpdateCheck, HistoryWithoutHeadersOrReadableTextIsEmpty) {
    make();
    EXPECT_TRUE(updater->load_local_update_history().empty());  // no file
    // The three texts fail in different ways: no header at all, bytes that are not UTF-8 below a
    // good header, and a good header with only blanks below it.
    for (const std::string content :
         {"just some notes\nwithout a header\n", "=== v2.3.0 @ 2025 ===\n\xff\xfe bad\n",
          "=== v2.3.0 @ 2025-03-14 12:30:05 ===\n   \n"}) {
        dir.write("update_history.txt", content);
        EXPECT_TRUE(updater->load_local_update_history().empty()) << content;
    }
    // Text before the first header is no record.
    dir.write("update_history.txt", "notes\n=== 2.3.0 beta @ x ===\nB\n");
    // The version is all that stands before the "@", blanks included, and the time after it is not
    // checked: "x" will do.
    EXPECT_EQ(*updater->load_local_update_history().find("2.3.0 beta"), "B");
}

TEST_F(UpdateCheck, HistoryThatCannotBeWrittenIsOnlyLogged) {
    // A folder of the history file's name, itself not empty, makes opening that path for writing
    // fail on any system.
    QDir().mkpath(QString::fromStdString(root + "/update_history.txt/in-the-way"));
    make();
    updater->save_update_log("v2.3.0", "x");
    // The failure must not escape save_update_log, and it leaves exactly one line in the log.
    EXPECT_EQ(logs_with("保存更新日志失败").size(), 1u);
}
