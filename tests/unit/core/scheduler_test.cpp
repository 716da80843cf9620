// The weekly start/stop timetable and the job scheduler under it, on a hand-moved clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

#include "core/i18n.h"
#include "core/scheduler_service.h"
#include "support/event_recorder.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// A plain June week: no clock change near it in any zone the tests may run in.
const QDate MONDAY(2025, 6, 2);
const QDate NEXT_MONDAY = MONDAY.addDays(7);

QDateTime at(QDate day, int hour, int minute, int second = 0) {
    return QDateTime(day, QTime(hour, minute, second));
}

Json day(bool enabled, const Json& start = "17:00", const Json& end = "02:00") {
    return {{"enabled", enabled}, {"start", start}, {"end", end}};
}

// Every weekday disabled except the ones given.
Json only(std::initializer_list<std::pair<const char*, Json>> entries) {
    Json days = Json::object();
    for (const char* key : WEEK_DAYS) {
        days[key] = day(false);
    }
    for (const auto& [key, entry] : entries) {
        days[key] = entry;
    }
    return days;
}

using Week = std::array<std::string, 7>;

Week every_day(const std::string& jobs) {
    Week week;
    week.fill(jobs);
    return week;
}

// What each weekday holds, by the moment every job is next due: "start 17:00 stop 02:00".
Week by_due_day(const std::vector<JobScheduler::JobInfo>& jobs) {
    Week week;
    for (const auto& job : jobs) {
        std::string& line = week[size_t(job.next_due.date().dayOfWeek() - 1)];
        line +=
            (line.empty() ? "" : " ") + job.label + " " + job.next_due.time().toString("HH:mm").toStdString();
    }
    return week;
}

class Schedule : public testing::Test {
protected:
    TempDir dir;
    ConfigManager config{dir.file("server_config.json")};
    EventBus bus;
    EventRecorder events{bus};
    ManualClock clock{at(MONDAY, 12, 0)};
    SchedulerService service{bus, config, clock};
};

struct TimetableCase {
    const char* name;
    Json settings;
    int count;
    std::vector<std::string> logs;  // of apply
    Week week;
};

class Timetables : public Schedule, public testing::WithParamInterface<TimetableCase> {};

const Week DEFAULT_WEEK = every_day("start 17:00 stop 02:00");

Week with(Week week, std::initializer_list<std::pair<int, const char*>> days) {
    for (const auto& [index, jobs] : days) {
        week[size_t(index)] = jobs;
    }
    return week;
}

const TimetableCase TIMETABLES[] = {
    {"Off", {{"schedule_enabled", false}}, 0, {}, every_day("")},
    {"OffWhenMissing", Json::object(), 0, {}, every_day("")},
    {"EveryDayDisabled",
     {{"schedule_enabled", true},
      {"use_unified_schedule", true},
      {"unified_start_time", "08:00"},
      {"unified_end_time", "20:00"},
      {"custom_schedule_days", only({})}},
     0,  // the days' own switches still choose the days in unified mode
     {"log:✅ 定时任务已启用 (0 个)"},
     every_day("")},
    {"UnifiedAllDays",
     {{"schedule_enabled", true},
      {"unified_start_time", "08:00"},
      {"unified_end_time", "20:00"},
      {"custom_schedule_days", Json::object()}},
     14,
     {"log:✅ 定时任务已启用 (14 个)"},
     every_day("start 08:00 stop 20:00")},
    {"PerDayMondayAndTuesdayOff",
     {{"schedule_enabled", true},
      {"use_unified_schedule", false},
      {"custom_schedule_days", {{"monday", day(true, "09:00", "18:00")}, {"tuesday", day(false)}}}},
     12,
     {"log:✅ 定时任务已启用 (12 个)"},
     with(DEFAULT_WEEK, {{0, "start 09:00 stop 18:00"}, {1, ""}})},
    {"SaturdayOnly",
     {{"schedule_enabled", true}, {"custom_schedule_days", only({{"saturday", day(true)}})}},
     2,
     {"log:✅ 定时任务已启用 (2 个)"},
     with(every_day(""), {{5, "start 17:00 stop 02:00"}})},
    {"NoFridayEntry",
     {{"schedule_enabled", true},
      {"use_unified_schedule", false},
      {"custom_schedule_days",
       [] {
           Json days = only({});
           days.erase("friday");
           return days;
       }()}},
     2,
     {"log:✅ 定时任务已启用 (2 个)"},
     with(every_day(""), {{4, "start 17:00 stop 02:00"}})},
    {"MalformedTimesSkipOnlyTheirJob",
     {{"schedule_enabled", true},
      {"use_unified_schedule", false},
      {"custom_schedule_days",
       {{"monday", day(true, "25:00")},
        {"tuesday", day(true, "8:00")},
        {"wednesday", day(true, "17:00", 200)}}}},
     12,
     {"log:⚠️ Monday 的定时启动时间 \"25:00\" 不是有效的 "
      "HH:MM，已跳过当天的定时启动",
      "log:⚠️ Wednesday 的定时停止时间 \"200\" 不是有效的 "
      "HH:MM，已跳过当天的定时停止",
      "log:✅ 定时任务已启用 (12 个)"},
     with(DEFAULT_WEEK, {{0, "stop 02:00"}, {1, "start 08:00 stop 02:00"}, {2, "start 17:00"}})},
};

}  // namespace

TEST_P(Timetables, RebuildMakesTheWeek) {
    const TimetableCase& c = GetParam();
    config.update(c.settings);
    EXPECT_EQ(service.rebuild(), c.count);
    events.clear();
    service.apply();  // a second rebuild replaces the jobs rather than adding to them
    EXPECT_EQ(int(service.jobs().size()), c.count);
    EXPECT_THAT(events.events(), ElementsAreArray(c.logs));
    EXPECT_THAT(by_due_day(service.jobs()), ElementsAreArray(c.week));
}

INSTANTIATE_TEST_SUITE_P(Schedule, Timetables, testing::ValuesIn(TIMETABLES),
                         [](const auto& info) { return std::string(info.param.name); });

struct RhythmCase {
    const char* name;
    QDateTime saved_at;
    std::vector<std::pair<QDateTime, int>> polls;  // starts published so far after each poll
};

class Rhythms : public Schedule, public testing::WithParamInterface<RhythmCase> {};

const RhythmCase RHYTHMS[] = {
    {"SavedBeforeTheStart",
     at(MONDAY, 16, 59),
     {{at(MONDAY, 16, 59, 59), 0},
      {at(MONDAY, 17, 0), 1},
      {at(MONDAY, 17, 0, 1), 1},
      {at(NEXT_MONDAY, 17, 0), 2}}},
    {"SavedAtTheStartWaitsAWeek",
     at(MONDAY, 17, 0),
     {{at(MONDAY, 17, 0), 0}, {at(NEXT_MONDAY, 16, 59), 0}, {at(NEXT_MONDAY, 17, 0), 1}}},
    {"SavedAfterTheStartWaitsAWeek",
     at(MONDAY, 17, 1),
     {{at(MONDAY, 17, 2), 0}, {at(NEXT_MONDAY, 16, 59), 0}, {at(NEXT_MONDAY, 17, 0), 1}}},
    {"WokeAfterTheStartRunsOnce",
     at(MONDAY, 16, 0),
     {{at(MONDAY, 17, 30), 1},
      {at(MONDAY, 17, 31), 1},
      {at(NEXT_MONDAY, 16, 59), 1},
      {at(NEXT_MONDAY, 17, 0), 2}}},
    {"SleptThreeWeeksRunsOnce",
     at(MONDAY, 16, 0),
     {{at(MONDAY.addDays(23), 10, 0), 1},
      {at(MONDAY.addDays(23), 10, 1), 1},
      {at(MONDAY.addDays(28), 17, 0), 2}}},
};

TEST_P(Rhythms, StartsRunOnTheirMomentAndThenWeekly) {
    config.update({{"schedule_enabled", true},
                   {"use_unified_schedule", false},
                   {"custom_schedule_days", only({{"monday", day(true)}})}});
    clock.set(GetParam().saved_at);
    service.rebuild();
    for (const auto& [when, starts] : GetParam().polls) {
        clock.set(when);
        service._poll();
        EXPECT_EQ(events.count("schedule_start"), starts) << when.toString(Qt::ISODate).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Schedule, Rhythms, testing::ValuesIn(RHYTHMS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Schedule, LoopPublishesWhenTheTimesCome) {
    config.set("schedule_enabled", true);
    clock.set(at(MONDAY, 16, 59));
    service.start();
    service.start();  // already running: no second loop, no second report
    // The loop sleeps until the first job is due (a minute at most), not a second at a time.
    ASSERT_TRUE(clock.wait_for_sleeper(1min));
    clock.advance(1min);
    ASSERT_TRUE(events.wait_for("schedule_start"));

    ASSERT_TRUE(clock.wait_for_sleeper(1min));
    clock.set(at(MONDAY.addDays(1), 1, 59, 59));
    ASSERT_TRUE(clock.wait_for_sleeper(1s));
    clock.advance(1s);
    ASSERT_TRUE(events.wait_for("schedule_stop"));
    EXPECT_THAT(events.events(),
                ElementsAre("log:✅ 定时任务已启用 (14 个)", "log:⏰ 定时启动 (Monday 17:00)", "schedule_start",
                            "log:⏰ 定时停止 (Tuesday 02:00)", "schedule_stop"));

    service.stop();
    EXPECT_FALSE(service.running());
    EXPECT_TRUE(service.jobs().empty());
}

// A new timetable wakes the sleeping loop, which then sleeps until the new first job.
TEST_F(Schedule, ANewTimetableIsWaitedForAtOnce) {
    clock.set(at(MONDAY, 16, 59, 30));
    service.start();
    ASSERT_TRUE(clock.wait_for_sleeper(1min));  // nothing planned: a minute
    config.set("schedule_enabled", true);
    service.apply();
    ASSERT_TRUE(clock.wait_for_sleeper(30s));  // until Monday 17:00
    clock.advance(30s);
    ASSERT_TRUE(events.wait_for("schedule_start"));
    service.stop();
}

TEST_F(Schedule, ActionsNameTheMomentInEnglishInBothLanguages) {
    clock.set(at(MONDAY.addDays(6), 9, 5));
    set_language("en");
    service._on_start();
    service._on_stop();
    set_language("zh-CN");
    EXPECT_THAT(events.events(), ElementsAre("log:⏰ Scheduled start (Sunday 09:05)", "schedule_start",
                                             "log:⏰ Scheduled stop (Sunday 09:05)", "schedule_stop"));
}

struct FirstDueCase {
    QDateTime created;
    int weekday;
    QTime time;
    QDateTime due;
};

TEST(JobScheduler, FirstDueIsTheNextMatchingMomentStrictlyAhead) {
    const FirstDueCase cases[] = {
        {at(MONDAY, 16, 59), 1, QTime(17, 0), at(MONDAY, 17, 0)},
        {at(MONDAY, 17, 0), 1, QTime(17, 0), at(NEXT_MONDAY, 17, 0)},
        {at(MONDAY, 17, 0, 30), 1, QTime(17, 0), at(NEXT_MONDAY, 17, 0)},
        {at(MONDAY.addDays(-1), 23, 0), 1, QTime(0, 30), at(MONDAY, 0, 30)},
        {at(MONDAY.addDays(1), 9, 0), 1, QTime(17, 0), at(NEXT_MONDAY, 17, 0)},
        {at(MONDAY, 12, 0), 7, QTime(2, 0), at(MONDAY.addDays(6), 2, 0)},
    };
    for (const auto& c : cases) {
        ManualClock clock{c.created};
        JobScheduler jobs{clock};
        jobs.add("g", c.weekday, c.time, [] {});
        EXPECT_EQ(jobs.jobs_in("g").at(0).next_due, c.due) << c.created.toString(Qt::ISODate).toStdString();
    }
}

TEST(JobScheduler, GroupsAndFailingActions) {
    ManualClock clock{at(MONDAY, 16, 0)};
    JobScheduler jobs{clock};
    int ran = 0;
    jobs.add("other", 1, QTime(17, 0), [&] { ++ran; });
    jobs.add("g", 1, QTime(9, 0), [&] { ++ran; });
    jobs.replace_group("g", {{1, QTime(17, 0), [] { throw std::runtime_error("boom"); }, "bad"},
                             {1, QTime(17, 0), [&] { ++ran; }, "good"}});
    EXPECT_THROW(jobs.add("g", 8, QTime(17, 0), [] {}), std::invalid_argument);
    EXPECT_EQ(jobs.jobs_in("g").size(), 2u);
    EXPECT_EQ(jobs.jobs_in("other").size(), 1u);

    clock.set(at(MONDAY, 17, 0));
    EXPECT_EQ(jobs.run_pending(), 3);
    EXPECT_EQ(ran, 2);
    jobs.remove_group("g");
    EXPECT_TRUE(jobs.jobs_in("g").empty());
    EXPECT_EQ(jobs.jobs_in("other").size(), 1u);
}

namespace {

QDateTime utc(QDate day, int hour, int minute) {
    return QDateTime(day, QTime(hour, minute), Qt::UTC);
}

// Runs the case in a zone with clock changes, and gives the process its own zone back afterwards.
class BerlinTime : public testing::Test {
protected:
    void SetUp() override {
        had_zone_ = qEnvironmentVariableIsSet("TZ");
        old_zone_ = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
        if (at(QDate(2025, 1, 15), 12, 0).offsetFromUtc() != 3600 ||
            at(QDate(2025, 7, 15), 12, 0).offsetFromUtc() != 7200) {
            GTEST_SKIP() << "no zone data for Europe/Berlin";
        }
    }
    void TearDown() override {
        if (had_zone_) {
            qputenv("TZ", old_zone_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    bool had_zone_ = false;
    QByteArray old_zone_;
};

struct ClockChangeCase {
    const char* name;
    QDateTime created;
    QDateTime due;    // a Sunday 02:30 job's first run
    QDateTime later;  // the same night, when nothing more may run
    QDateTime next;   // local
};

}  // namespace

TEST_F(BerlinTime, ClockChangesRunTheJobOnce) {
    const QDate spring(2025, 3, 30), autumn(2025, 10, 26);
    const ClockChangeCase cases[] = {
        // 02:30 never happens: the job runs when the clock jumps to 03:00.
        {"skipped", utc(spring.addDays(-1), 11, 0), utc(spring, 1, 0), utc(spring, 1, 30),
         at(spring.addDays(7), 2, 30)},
        // 02:30 happens twice: the first reading runs it, the second does not.
        {"repeated", utc(autumn.addDays(-1), 10, 0), utc(autumn, 0, 30), utc(autumn, 1, 30),
         at(autumn.addDays(7), 2, 30)},
        // Made between the two readings: the second one is still ahead.
        {"made in the repeated hour", utc(autumn, 0, 45), utc(autumn, 1, 30), utc(autumn, 2, 30),
         at(autumn.addDays(7), 2, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock{c.created};
        JobScheduler jobs{clock};
        jobs.add("g", 7, QTime(2, 30), [] {});
        EXPECT_EQ(jobs.jobs_in("g").at(0).next_due, c.due);
        clock.set(c.due.addSecs(-1));
        EXPECT_EQ(jobs.run_pending(), 0);
        clock.set(c.due);
        EXPECT_EQ(jobs.run_pending(), 1);
        clock.set(c.later);
        EXPECT_EQ(jobs.run_pending(), 0);
        EXPECT_EQ(jobs.jobs_in("g").at(0).next_due, c.next);
    }
}
