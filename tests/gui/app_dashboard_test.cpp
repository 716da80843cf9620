// The dashboard: its tiles, player list, schedule countdown and chart, fed by the monitor.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <map>
#include <set>

#include "core/i18n.h"
#include "support/app_fixture.h"
#include "support/fake_game_api.h"
#include "support/manual_clock.h"
#include "ui/qt_text.h"
#include "ui/views/perf_chart.h"

namespace orvane {
namespace {

using test::AppFixture;
using test::FakeGameApi;
using test::ManualClock;

// Light and dark shades are spelled out here, so the expected colours stay fixed if the window's
// own palette changes. The countdown test also searches style sheets for the light half.
const ColorPair kSuccess{"#16a34a", "#22C55E"};
const ColorPair kDanger{"#dc2626", "#EF4444"};
const ColorPair kWarning{"#d97706", "#F59E0B"};

// Both languages are tried here; the next test starts in Chinese again.
struct LanguageGuard {
    // A destructor also runs when a failed ASSERT_ returns early, so the process-wide language
    // cannot leak into the tests that follow.
    ~LanguageGuard() { set_language("zh-CN"); }
};

// The result is a list holding one server object, the shape the monitored_servers setting takes.
// The name is the Chinese default entry's, which the selector test expects back unchanged in a
// Chinese window.
Json monitored(int port, const std::string& token) {
    return Json::array({{{"name", "本机服务器"}, {"host", "127.0.0.1"}, {"port", port}, {"token", token}}});
}

// No window is needed: status_tile_values turns a reading into text and colour per tile key, and
// each case compares that map with the entries it names.
TEST(DashboardValues, TilesFollowTheServersAnswerNotItsProcess) {
    // 3661.7 seconds is 3600 + 60 + 1.7, so the duration tile reads one hour and one minute and
    // drops the rest. Schematic_3-2 in the path becomes T3-2, and Phase_2 in the other path
    // selects the phase name.
    const Json playing = {
        {"numConnectedPlayers", 2},
        {"gamePhase", "/Game/FactoryGame/GamePhases/GP_Project_Assembly_Phase_2.GP_Project_Assembly_Phase_2"},
        {"totalGameDuration", 3661.7},
        {"activeSchematic", "/Game/FactoryGame/Schematics/Progression/Schematic_3-2.Schematic_3-2_C"},
        {"techTier", 3}};
    // A case lists just the tiles it cares about; a key left out of texts or colors is covered
    // only by the total count.
    struct Case {
        const char* name;
        StatusReading reading;
        std::map<std::string, QString> texts;
        std::map<std::string, ColorPair> colors;
    };
    // The reading holds, in order, the API state, the server's JSON, players online, player limit,
    // session name, CPU and memory percent. Percentages show one decimal, so 40.04 becomes 40.0%.
    // In the case without figures, tier 0 counts as no tier and the number 5 given as gamePhase is
    // treated like an absent phase, not as an error.
    const std::vector<Case> cases = {
        {"answering",
         {ApiState::answering, playing, 2, 8, "Ficsit Base", 12.5, 40.04},
         {{"server", "运行中"},
          {"port", "开启"},
          {"players", "2 / 8"},
          {"cpu", "12.5%"},
          {"mem", "40.0%"},
          {"phase", "Phase 2 - 建造坞"},
          {"duration", "1小时1分"},
          {"milestone", "T3-2"},
          {"techtier", "T3"},
          {"savename", "Ficsit Base"}},
         {{"server", kSuccess}, {"port", kSuccess}}},
        // No answer: the machine's own load still shows.
        {"no answer",
         {ApiState::unreachable, Json::object(), 0, 4, "", 7, 0},
         {{"server", "已停止"},
          {"port", "关闭"},
          {"players", "0 / 4"},
          {"cpu", "7.0%"},
          {"mem", "0.0%"},
          {"phase", "--"},
          {"duration", "--"},
          {"milestone", "--"},
          {"techtier", "--"},
          {"savename", "--"}},
         {{"server", kDanger}, {"port", UI_TEXT2}}},
        {"answer without figures",
         {ApiState::answering, {{"techTier", 0}, {"gamePhase", 5}}, 0, 4, "", 0, 0},
         {{"server", "运行中"}, {"techtier", "--"}, {"phase", "--"}, {"duration", "--"}, {"milestone", "--"}},
         {{"server", kSuccess}}},
        // A server that answered but refused the token, or showed another certificate, is no stopped one.
        {"token refused",
         {ApiState::token_refused, Json::object(), 0, 4, "", 3, 50},
         {{"server", "Token 被拒绝"}, {"port", "开启"}, {"phase", "--"}},
         {{"server", kWarning}, {"port", kSuccess}}},
        {"certificate changed",
         {ApiState::certificate_changed, Json::object(), 0, 4, "", 3, 50},
         {{"server", "证书已更改 — 请在 ⚙️ 管理 中信任"}, {"port", "开启"}},
         {{"server", kWarning}, {"port", kSuccess}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tiles = status_tile_values(c.reading);
        // All ten tiles must be present whatever the state, so a reading without data yields
        // placeholders, not missing keys.
        EXPECT_EQ(tiles.size(), 10u);
        for (const auto& [key, text] : c.texts) {
            EXPECT_EQ(tiles.at(key).text, text) << key;
        }
        for (const auto& [key, color] : c.colors) {
            EXPECT_EQ(tiles.at(key).color, color) << key;
        }
    }
}

// The English window reads English throughout: the port state, and the default entry's name
// (which the settings file keeps as it is).
TEST(DashboardValues, EnglishWindowHasNoChineseStatesOrDefaultNames) {
    LanguageGuard restore;
    set_language("en");
    // A default reading counts as no answer, so its port tile shows the closed state.
    EXPECT_EQ(status_tile_values({}).at("port").text, "Closed");
    // The three entries cover the default name, which is translated, a user's own name, which is
    // left alone, and an entry without a name, which gets its position counted from one: #3.
    const Json servers = Json::array({{{"name", "本机服务器"}}, {{"name", "Mine"}}, Json::object()});
    EXPECT_EQ(monitored_server_names(servers), (QStringList{"Local Server", "Mine", "#3"}));
    set_language("zh-CN");
    // The same values are read again after switching back, which shows that the translation
    // happens at each call and is not stored.
    EXPECT_EQ(status_tile_values({}).at("port").text, "关闭");
    EXPECT_EQ(monitored_server_names(servers).first(), "本机服务器");
}

// The text depends on both arguments: usable names win, then the count, and an empty state object
// means no data, which differs from an empty player list.
TEST(DashboardValues, PlayerListNamesCountsOrSaysWhy) {
    LanguageGuard restore;
    struct Case {
        Json state;
        int count;
        const char* language;
        QString expected;
    };
    // An empty name falls back to playerName, and an entry with neither is skipped without using
    // up a number: C, nothing, D gives 1 and 2. When no entry has a usable name, the message takes
    // its number from the count argument, so one nameless entry with a count of 3 still says 3. A
    // connectedPlayers value that is not a list is handled the same way.
    const std::vector<Case> cases = {
        {{{"connectedPlayers", {{{"name", "A"}}, {{"playerName", "B"}}}}}, 2, "zh-CN", "  1. A\n  2. B"},
        {{{"connectedPlayers", {{{"name", ""}, {"playerName", "C"}}, Json::object(), {{"name", "D"}}}}},
         3,
         "zh-CN",
         "  1. C\n  2. D"},
        {{{"connectedPlayers", {Json::object(), {{"name", ""}}, 7}}},
         3,
         "zh-CN",
         "  3 名玩家在线（API未返回名称）"},
        {{{"connectedPlayers", {Json::object()}}}, 3, "en", "  3 player(s) online (names unavailable)"},
        {{{"connectedPlayers", "?"}, {"numConnectedPlayers", 2}},
         2,
         "zh-CN",
         "  2 名玩家在线（API未返回名称）"},
        {{{"connectedPlayers", Json::array()}, {"numConnectedPlayers", 0}}, 0, "zh-CN", "  暂无在线玩家"},
        {Json::object(), 0, "zh-CN", "  暂无数据"},
        {Json::object(), 0, "en", "  No data"},
    };
    for (const Case& c : cases) {
        set_language(c.language);
        EXPECT_EQ(player_list_text(c.state, c.count), c.expected) << c.state.dump();
    }
}

// SetUp prepares the settings but opens no window. A test that needs other settings from the first
// monitor pass on must set them before it calls open().
class DashboardPage : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // The base SetUp has to run first, and the clock must be swapped before open(), so the
        // window never starts on real time.
        clock = &manual_clock;
        config->set("monitored_servers", monitored(1, ""));  // nothing listens on port 1: refused at once
        config->set("active_server", 0);
        config->save();
    }

    // The window's time runs on the manual clock: each step lets the waiting loops make one pass.
    bool tick_until(const std::function<bool()>& done) {
        // The condition is tested before the clock moves, so time stops advancing once it holds.
        // How many seconds pass depends on how often wait_until polls, so tests should not expect
        // an exact number of passes afterwards.
        return wait_until([&] {
            if (!done()) {
                manual_clock.advance(std::chrono::seconds(1));
            }
            return done();
        });
    }
    QString tile(const char* key) const { return app->dashboard()->tile(key)->text(); }
    // The cast gives null if the dashboard holds another kind of widget, so check the result
    // before the first use.
    PerfChart* chart() const { return qobject_cast<PerfChart*>(app->dashboard()->chart()); }

    // This start time appears in expected results: the next backup at 12:30 and the backup folder
    // stamped 20250314_120000. Changing it means changing those too.
    ManualClock manual_clock{QDateTime(QDate(2025, 3, 14), QTime(12, 0))};
};

// One window serves all cases. Each case rewrites the schedule settings, sets the clock and
// recalculates directly, so no monitor pass or timer is involved.
TEST_F(DashboardPage, CountdownToTheNextScheduledStart) {
    LanguageGuard restore;
    App& window = open();
    // Days not given are written out as disabled, because a day absent from the settings counts as
    // a running day. left_out removes one day entirely to test exactly that.
    const auto week = [](std::map<std::string, Json> given, const char* left_out = nullptr) {
        Json days = Json::object();
        for (const char* day : WEEK_DAYS) {
            if (left_out == nullptr || std::string(day) != left_out) {
                days[day] = given.count(day) ? given[day]
                                             : Json{{"enabled", false}, {"start", "17:00"}, {"end", "02:00"}};
            }
        }
        return days;
    };
    const Json monday_only = week({{"monday", {{"enabled", true}, {"start", "09:00"}, {"end", "02:00"}}}});
    // These dates must really fall on a Monday and a Sunday, since the schedule is looked up by
    // weekday name.
    const QDate monday(2025, 3, 17);
    const QDate sunday(2025, 3, 16);
    const QString secondary = QString::fromStdString(UI_TEXT2.light);
    const QString primary = "#0284c7";
    const QString success = QString::fromStdString(kSuccess.light);
    // next_color does double duty: the primary colour marks a case in which a start is planned,
    // and the loop derives its last checks from it.
    struct Case {
        const char* name;
        bool enabled;
        bool unified;
        Json days;
        QDateTime now;
        const char* language;
        QString next;
        QString countdown;
        QString next_color;
        QString countdown_color;
    };
    // Monday 18:00 is past the 17:00 start, so the next one is a week on: 6 days and 23 hours.
    // 24.5 hours still print as 24:30:00, while 25 hours switch to a day count. At 16:59:29.600
    // there are 30.4 seconds left, shown as 30. In per-day mode 9:15 is accepted and shown as
    // 09:15, but 18:5 is not a valid time, so an hour may have one digit and a minute may not.
    const std::vector<Case> cases = {
        {"off", false, true, monday_only, QDateTime(monday, QTime(12, 0)), "zh-CN", "--:--", "未启用定时任务",
         secondary, secondary},
        {"off, English", false, true, monday_only, QDateTime(monday, QTime(12, 0)), "en", "--:--",
         "Schedule disabled", secondary, secondary},
        // Unified mode: the day's own 09:00 does not count, the unified 17:00 does.
        {"passed today, found a week on", true, true, monday_only, QDateTime(monday, QTime(18, 0)), "zh-CN",
         "03-24 17:00", "6天 23:00:00", primary, success},
        {"passed today, English", true, true, monday_only, QDateTime(monday, QTime(18, 0)), "en",
         "03-24 17:00", "6d 23:00:00", primary, success},
        {"24 hours and a half", true, true, monday_only, QDateTime(sunday, QTime(16, 30)), "zh-CN",
         "03-17 17:00", "24:30:00", primary, success},
        {"25 hours", true, true, monday_only, QDateTime(sunday, QTime(16, 0)), "zh-CN", "03-17 17:00",
         "1天 01:00:00", primary, success},
        {"fraction cut off", true, true, monday_only, QDateTime(monday, QTime(16, 59, 29, 600)), "zh-CN",
         "03-17 17:00", "00:00:30", primary, success},
        {"every day off", true, true, week({}), QDateTime(monday, QTime(12, 0)), "zh-CN", "无有效计划", "--",
         secondary, secondary},
        {"per-day, a day with no time is skipped", true, false,
         week({{"tuesday", {{"enabled", true}, {"start", "late"}}},
               {"wednesday", {{"enabled", true}, {"start", "9:15"}}}}),
         QDateTime(monday, QTime(12, 0)), "zh-CN", "03-19 09:15", "1天 21:15:00", primary, success},
        // The scheduler starts the server on a day the settings lack, so the countdown counts it too.
        {"a day the settings lack runs", true, false, week({}, "friday"), QDateTime(monday, QTime(12, 0)),
         "zh-CN", "03-21 17:00", "4天 05:00:00", primary, success},
        {"a time the scheduler skips", true, false,
         week({{"monday", {{"enabled", true}, {"start", "18:5"}}}, {"tuesday", {{"start", "24:00"}}}}),
         QDateTime(monday, QTime(12, 0)), "zh-CN", "无有效计划", "--", secondary, secondary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_language(c.language);
        config->set("schedule_enabled", c.enabled);
        config->set("use_unified_schedule", c.unified);
        config->set("unified_start_time", "17:00");
        config->set("custom_schedule_days", c.days);
        manual_clock.set(c.now);
        // The labels are read straight after this call, so it has to update them before it
        // returns.
        window.calculate_next_restart_info();
        EXPECT_EQ(window.dashboard()->next_restart_label()->text(), c.next);
        EXPECT_EQ(window.dashboard()->restart_countdown_label()->text(), c.countdown);
        EXPECT_TRUE(window.dashboard()->next_restart_label()->styleSheet().contains(c.next_color,
                                                                                    Qt::CaseInsensitive));
        EXPECT_TRUE(window.dashboard()->restart_countdown_label()->styleSheet().contains(
            c.countdown_color, Qt::CaseInsensitive));
        const bool planned = c.next_color == primary;
        // The stored time must be cleared as well as the label: the case with every day off
        // follows planned ones and would otherwise keep their time. ASSERT_ is needed because the
        // value is dereferenced below.
        ASSERT_EQ(window.next_scheduled_restart_time.has_value(), planned);
        if (planned) {
            EXPECT_EQ(window.next_scheduled_restart_time->toString("MM-dd HH:mm"), c.next);
        }
    }
}

// The test runs two phases against one fake server: a full answer first, then a refused token,
// checking which values are dropped and which are kept.
TEST_F(DashboardPage, BuildsItsCardsAndFollowsTheMonitorTickByTick) {
    FakeGameApi api;
    // The replies are in place before open(), because the monitor makes its first request as soon
    // as it starts. 90061 seconds is 86400 + 3600 + 60 + 1, hence one day, one hour and one minute
    // below.
    api.reply("QueryServerState", {{"serverGameState",
                                    {{"numConnectedPlayers", 2},
                                     {"maxPlayers", 8},
                                     {"connectedPlayers", {{{"name", "Ada"}}, {{"playerName", "Grace"}}}},
                                     {"techTier", 4},
                                     {"totalGameDuration", 90061}}}});
    api.reply("EnumerateSessions",
              {{"sessions", {{{"sessionName", "Ficsit Base"}, {"numConnectedPlayers", 2}}}}});
    // This replaces the entry from SetUp that points at port 1, so the window talks to the fake
    // server.
    config->set("monitored_servers", monitored(api.port(), "tok"));
    config->set("enable_auto_backup", true);
    config->set("backup_interval", 30);
    App& window = open();

    for (const char* key : {"server", "cpu", "mem", "port", "players", "phase", "duration", "milestone",
                            "techtier", "savename"}) {
        EXPECT_NE(window.dashboard()->tile(key), nullptr) << key;
    }
    EXPECT_EQ(window.dashboard()->server_info()->text(), QString("127.0.0.1:%1").arg(api.port()));
    EXPECT_EQ(window.dashboard()->server_select()->currentText(), "本机服务器");
    EXPECT_EQ(window.dashboard()->schedule_status_label()->text(), "已禁用");
    for (const char* key : {"install", "steamcmd", "console"}) {
        ASSERT_TRUE(window.busy().button(key)) << key;
        // The buttons may sit at any depth inside the page; what matters is that the busy tracker
        // holds the ones shown on the dashboard.
        EXPECT_TRUE(window.page("dashboard")->isAncestorOf(window.busy().button(key)));
    }

    // The first pass runs as the monitor starts.
    ASSERT_TRUE(wait_until([&] { return tile("server") == "运行中"; }));
    // Only the server tile was waited for. Reading the rest at once relies on a single pass
    // filling all of them, including the session name from the second request.
    EXPECT_EQ(tile("port"), "开启");
    EXPECT_EQ(tile("players"), "2 / 8");  // the server's own limit, not the setting's 4
    EXPECT_EQ(tile("techtier"), "T4");
    EXPECT_EQ(tile("duration"), "1天1小时1分");
    EXPECT_EQ(tile("savename"), "Ficsit Base");
    EXPECT_EQ(window.dashboard()->player_list()->text(), "  1. Ada\n  2. Grace");
    window.draw_perf_chart();
    ASSERT_NE(chart(), nullptr);
    // The manual clock has not moved yet, so the monitor has made exactly one pass and recorded
    // one sample.
    EXPECT_EQ(chart()->cpu_series().size(), 1u);

    // The token is refused now, while the server itself goes on: the tile says so, rather than
    // showing a stopped server.
    ASSERT_TRUE(wait_until([&] { return window.backup.next_backup_time().has_value(); }));
    // Changing the reply affects later requests only. The monitor waits on the manual clock, so
    // the next check needs tick_until to move time on.
    api.set("QueryServerState", {401, R"({"errorCode":"invalid_token","errorMessage":"no"})"});
    ASSERT_TRUE(tick_until([&] { return tile("server") == "Token 被拒绝"; }));
    EXPECT_EQ(tile("port"), "开启");
    EXPECT_EQ(window.dashboard()->player_list()->text(), "  暂无数据");
    // The player count falls to zero, but the limit of 8 learned from the earlier answer stays
    // instead of going back to the setting's 4.
    EXPECT_EQ(tile("players"), "0 / 8");
    // The wait for next_backup_time came before any tick, so the time was fixed at 12:00 plus the
    // 30 minute interval. Ticking first would shift it by an unknown number of seconds.
    EXPECT_EQ(window.dashboard()->next_backup_label()->text(), "2025-03-14 12:30");
    window.draw_perf_chart();
    // Ticks may have caused more than one further pass, so only a lower bound holds here; the
    // exact content is compared with the monitor's history.
    EXPECT_GE(chart()->cpu_series().size(), 2u);
    EXPECT_EQ(chart()->cpu_series(), window.monitor.cpu_history());
    EXPECT_EQ(chart()->memory_series(), window.monitor.mem_history());
}

// Quitting during a long backup: the window goes at once, the copy stops at its next file and
// leaves neither a half backup nor a partial folder.
TEST_F(DashboardPage, QuittingDuringABackupEndsItAtOnceAndLeavesNothingHalf) {
    dir.write("install/server/FactoryGame/Saved/Config/LinuxServer/Game.ini",
              "[/Script/Engine.GameSession]\n");
    // Many small files keep the copy running long enough to be interrupted and give it thousands
    // of points between files at which to stop.
    for (int i = 0; i < 4000; ++i) {
        dir.write("saves/server/part_" + std::to_string(i) + ".sav", std::string(1024, 'x'));
    }
    config->set("save_game_path", dir.file("saves"));
    config->set("backup_locations",
                Json::array({{{"type", "local"}, {"path", dir.file("backups")}, {"enabled", true}}}));
    App& window = open();
    window.manual_backup();
    // The folder's existence shows that the backup has begun. Without this wait the final check
    // could pass merely because nothing had been written, as listing a folder that does not exist
    // also gives an empty list.
    ASSERT_TRUE(wait_until([&] { return QDir(QString::fromStdString(dir.file("backups"))).exists(); }));
    app.reset();  // the window ends; its workers are stopped and joined
    // Hidden entries are included so that a partial folder whose name starts with a dot would be
    // found too.
    const QStringList left = QDir(QString::fromStdString(dir.file("backups")))
                                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
}

// Both states are driven by bus events alone; no server is started or crashed. The label may
// change some time after emit returns, hence the waits.
TEST_F(DashboardPage, ACrashLoopShowsUntilAStartByHand) {
    App& window = open();
    EXPECT_EQ(window.dashboard()->restart_state_label()->text(), "正常");
    bus.emit(EV::CRASH_LOOP, {{"paused", true}});
    ASSERT_TRUE(wait_until(
        [&] { return window.dashboard()->restart_state_label()->text() == "崩溃循环：已暂停自动重启"; }));
    bus.emit(EV::CRASH_LOOP, {{"paused", false}});
    EXPECT_TRUE(wait_until([&] { return window.dashboard()->restart_state_label()->text() == "正常"; }));
}

TEST_F(DashboardPage, ManualBackupRunsBesideTheWindowAndReportsInTheLog) {
    dir.write("install/server/FactoryGame/Saved/Config/LinuxServer/Game.ini",
              "[/Script/Engine.GameSession]\n");
    dir.write("saves/1234/world.sav", "save");
    config->set("save_game_path", dir.file("saves"));
    config->set("backup_locations",
                Json::array({{{"type", "local"}, {"path", dir.file("backups")}, {"enabled", true}}}));
    App& window = open();
    // The button is found by its object name, so renaming it in the page breaks this lookup.
    auto* button = window.page("dashboard")->findChild<QAbstractButton*>("quick_backup");
    ASSERT_NE(button, nullptr);
    button->click();
    // Matching is by substring, because each log line carries a prefix before its message.
    const auto logged = [&](const std::string& text) {
        for (const std::string& line : window.recent_logs()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    // The log entry and the notice are checked right after the click with no wait, so the click
    // handler must write both before the copy finishes in the background.
    EXPECT_TRUE(logged("] >>> 手动备份"));
    // The result shows where the user is looking, not only in the log below the fold.
    QLabel* notice = window.dashboard()->notice();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), "⏳ 正在备份…");
    // The log line alone is not enough: the button must be usable again as well, which shows that
    // the window has handled the end of the job.
    ASSERT_TRUE(wait_until([&] { return logged("✅ 备份完成") && button->isEnabled(); }));
    EXPECT_TRUE(notice->text().startsWith("✅ 备份完成（")) << notice->text().toStdString();
    const QStringList made =
        QDir(QString::fromStdString(dir.file("backups"))).entryList({"satisfactory_backup_*"});
    // The clock has not advanced, so the folder carries the exact start time. Comparing the whole
    // list also catches a second backup made by the same click.
    ASSERT_EQ(made, QStringList{"satisfactory_backup_20250314_120000"});
}

TEST_F(DashboardPage, ScreenshotsInBothAppearancesAndLanguages) {
    LanguageGuard restore;
    FakeGameApi api;
    api.reply(
        "QueryServerState",
        {{"serverGameState",
          {{"numConnectedPlayers", 1},
           {"connectedPlayers", {{{"name", "Pioneer"}}}},
           {"gamePhase",
            "/Game/FactoryGame/GamePhases/GP_Project_Assembly_Phase_1.GP_Project_Assembly_Phase_1"},
           {"activeSchematic", "/Game/FactoryGame/Schematics/Progression/Schematic_2-1.Schematic_2-1_C"},
           {"techTier", 2},
           {"totalGameDuration", 7260}}}});
    config->set("monitored_servers", monitored(api.port(), ""));
    config->set("schedule_enabled", true);
    App& window = open();
    // At least three samples give the chart real lines to draw; with fewer than two it would show
    // the no-data message.
    ASSERT_TRUE(tick_until([&] { return window.monitor.cpu_history().size() >= 3; }));
    struct Step {
        const char* appearance;
        const char* language;
        const char* chart_background;
    };
    // Neighbouring steps differ in either appearance or language, not both, so a failure points to
    // the switch that caused it.
    for (const Step& step : {Step{"Light", "zh-CN", "#ffffff"}, Step{"Dark", "zh-CN", "#16202e"},
                             Step{"Dark", "en", "#16202e"}, Step{"Light", "en", "#ffffff"}}) {
        SCOPED_TRACE(std::string(step.appearance) + " " + step.language);
        window.switch_appearance(step.appearance);
        window.switch_language(step.language);
        settle();  // a rebuilt page is laid out before its chart can draw
        // The rebuilt page needs its tiles and chart filled again, so status and chart are
        // refreshed after each switch. The widgets are also fetched anew below, not kept from the
        // previous step.
        window.safe_update_status();
        window.draw_perf_chart();
        // _q yields the text in the current language, so one expectation serves both the Chinese
        // and the English steps.
        EXPECT_EQ(tile("server"), _q("运行中"));
        EXPECT_EQ(window.dashboard()->player_list()->text(), "  1. Pioneer");
        // The sampled pixel lies in the bottom left corner, outside the plot, where no grid or
        // data line can cover the background.
        const QImage drawn = chart()->grab().toImage();
        EXPECT_EQ(drawn.pixelColor(2, drawn.height() - 2).name(), step.chart_background);
        // The cast is unchecked and relies on the page being a scroll area. Taking its inner
        // widget captures the whole page, including what is scrolled out of view.
        auto* page = static_cast<QScrollArea*>(window.page("dashboard"));
        // The std::string conversions matter: comparing two const char pointers with == would
        // compare addresses, not text.
        screenshot(std::string("dashboard_") + (std::string(step.appearance) == "Dark" ? "dark" : "light") +
                       "_" + (std::string(step.language) == "en" ? "en" : "zh"),
                   page->widget());
    }
}

// The chart drawn on its own: grid, legend, lines across the whole width, or the no-data message.
TEST(PerfChartDrawing, NoDataAndTwoSamplesInBothAppearances) {
    struct Restore {
        // The theme is global, so the defaults of a fresh ThemeEngine are loaded back when the
        // test ends, even after a failure.
        ~Restore() { theme().load_from_section(ThemeEngine().to_dict()); }
    } restore;
    // 400 x 222 gives a plot 354 wide and 200 high: grid lines at y 14, 64, 114, 164, 214.
    const QSize size(400, 222);
    const QString cpu = "#38bdf8";
    const QString memory = "#f59e0b";
    struct Case {
        const char* name;
        std::vector<double> cpu;
        std::vector<double> memory;
        bool dark;
        std::vector<std::pair<QPoint, QString>> pixels;
        bool message;
    };
    // The plot runs from 100% at y 14 to 0% at y 214, two pixels per percent: 50 lands on 114 and
    // 20 on 174. Lines are two pixels thick, so rows 113 and 114 both carry the colour. 150 and
    // 120 are clamped to the top line, -5 and -10 to the bottom one. One sample cannot form a
    // line, so it gets the message, while grid and legend are still drawn.
    const std::vector<Case> cases = {
        {"one sample, light",
         {30},
         {},
         false,
         {{{2, 220}, "#ffffff"},
          {{200, 14}, "#d8e2ec"},
          {{200, 214}, "#d8e2ec"},
          {{50, 7}, cpu},
          {{112, 7}, memory}},
         true},
        {"nothing, dark",
         {},
         {},
         true,
         {{{2, 220}, "#16202e"}, {{200, 64}, "#243447"}, {{50, 7}, cpu}, {{112, 7}, memory}},
         true},
        {"two samples span the width",
         {50, 50},
         {20, 20},
         false,
         {{{37, 113}, cpu},
          {{388, 114}, cpu},
          {{37, 173}, memory},
          {{388, 174}, memory},
          {{200, 64}, "#d8e2ec"}},
         false},
        {"values clamped to the grid",
         {150, 120},
         {-5, -10},
         true,
         {{{300, 13}, cpu},
          {{300, 14}, cpu},
          {{300, 213}, memory},
          {{300, 214}, memory},
          {{2, 100}, "#16202e"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting the mode has to be followed by apply(), and both come before the chart is built
        // so that it paints in the right colours.
        theme().appearance_mode = c.dark ? "Dark" : "Light";
        theme().apply();
        PerfChart chart;
        chart.resize(size);
        chart.set_series(c.cpu, c.memory);
        QImage image(size, QImage::Format_ARGB32);
        // Black is not one of the expected colours, so an area the chart fails to paint shows up
        // as a mismatch.
        image.fill(Qt::black);
        chart.render(&image);
        for (const auto& [point, color] : c.pixels) {
            EXPECT_EQ(image.pixelColor(point).name(), color) << point.x() << "," << point.y();
        }
        // Anything in the middle band that is neither background, grid nor a line is the message.
        const std::set<QString> known = {c.dark ? "#16202e" : "#ffffff", c.dark ? "#243447" : "#d8e2ec", cpu,
                                         memory};
        int other = 0;
        // The band covers rows 103 to 119 and columns 100 to 299, so it includes the grid line and
        // the 50% line at y 114. The samples in each two-value case end up level; a sloping line
        // could blend colours at its edges and be counted as message text.
        for (int y = size.height() / 2 - 8; y <= size.height() / 2 + 8; ++y) {
            for (int x = size.width() / 4; x < size.width() * 3 / 4; ++x) {
                other += known.count(image.pixelColor(x, y).name()) ? 0 : 1;
            }
        }
        EXPECT_EQ(other > 0, c.message) << other;
    }
}

}  // namespace
}  // namespace orvane
