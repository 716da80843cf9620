// Server updates against the SteamCMD stand-in and the simulator: a newer build found, the
// automatic update waiting for players and running once they left, a failed update bringing the
// old build back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>

#include "core/archive.h"
#include "core/server_updates.h"
#include "integration/supervision_fixture.h"

using namespace orvane;
using namespace orvane::test;
using testing::HasSubstr;

namespace {

constexpr const char* kInstalled = "15684116";  // what the simulator installs on public
constexpr const char* kNewer = "15851372";

// The service holds on to the manager, the backup service, the bus, the config and the clock, so
// it has to be the first to go. It is declared after the backup service and is also reset
// explicitly in TearDown().
class ServerUpdates : public Supervision {
protected:
    int reliable = free_port();
    BackupService backup{bus, config, clock};
    std::unique_ptr<ServerUpdateService> updates;
    std::mutex ended_mutex;
    std::vector<std::pair<bool, std::string>> ended;  // every "server_updated"
    EventBus::Subscription ended_subscription;

    // The base comes first because it provides the root and config used here. The offer is written
    // after the archive is unpacked, into the folder that the unpacking fills.
    void SetUp() override {
        Supervision::SetUp();
        ASSERT_TRUE(extract_archive(ORVANE_FAKE_STEAMCMD_ARCHIVE, root + "/steamcmd").ok);
        offer({{"builds", {{"public", kNewer}}}});
        config.set("beacon_port", reliable);
        config.set("save_game_path", root + "/saves");
        config.set("backup_locations",
                   Json::array({{{"type", "local"}, {"path", root + "/backups"}, {"enabled", true}}}));
        QDir().mkpath(QString::fromStdString(root + "/saves"));
        ended_subscription = bus.subscribe(EV::SERVER_UPDATED, [this](const Payload& p) {
            std::lock_guard lock(ended_mutex);
            ended.emplace_back(p.get<bool>("ok"), p.get<std::string>("message"));
        });
    }
    // The service ends while the manager it refers to still exists. The subscription goes before
    // the base is torn down, since its handler writes into this fixture.
    void TearDown() override {
        updates.reset();
        bus.unsubscribe(EV::SERVER_UPDATED, ended_subscription);
        Supervision::TearDown();
    }
    // What Steam offers, as the stand-in tells it.
    void offer(const Json& script) const { dir.write("steamcmd/linux32/fake-steamcmd.json", script.dump()); }
    // Called by each test rather than from SetUp(), so that the config, the offer and a running
    // server can be in place before the service starts.
    void open_updates() {
        ServerUpdateOptions options;
        options.api_timeout = std::chrono::milliseconds(1000);
        options.mods_look = std::chrono::hours(24);  // the waits below are told apart by their length
        updates = std::make_unique<ServerUpdateService>(bus, config, clock, *manager, backup, options);
        updates->start();
    }
    // True means that the check ended, not that it found anything or succeeded. The flag is shared
    // with the callback because the callback may still come after a timeout has made this method
    // return.
    bool check() {
        auto checked = std::make_shared<std::atomic<bool>>(false);
        updates->check_now([checked] { *checked = true; });
        return events.wait_until([&] { return checked->load(); }, 30000);
    }
    std::string installed_build() const {
        const std::optional<ServerBuild> build = read_installed_build(server_dir);
        return build ? build->build_id : std::string();
    }
    // Returns the first outcome, or nothing on a timeout. The result of the wait can be dropped
    // because the list is read again under the lock.
    std::optional<std::pair<bool, std::string>> wait_ended(int timeout_ms = 60000) {
        events.wait_until(
            [&] {
                std::lock_guard lock(ended_mutex);
                return !ended.empty();
            },
            timeout_ms);
        std::lock_guard lock(ended_mutex);
        return ended.empty() ? std::nullopt : std::optional(ended.front());
    }
    int backups_made() const {
        return int(QDir(QString::fromStdString(root + "/backups"))
                       .entryList({"satisfactory_backup_*"}, QDir::Dirs)
                       .size());
    }
    // The port is the one stored as beacon_port in SetUp(), not the base fixture's reliable_port.
    ServerManager::Result start_server() { return manager->start(root, port, reliable, 4, ""); }
};

}  // namespace

TEST_F(ServerUpdates, ANewerBuildIsFoundWithBothNumbersAndACheckThatGetsNoneKeepsIt) {
    open_updates();
    ASSERT_TRUE(check());
    ServerUpdateStatus status = updates->status();
    ASSERT_TRUE(status.installed);
    EXPECT_EQ(status.installed->build_id, kInstalled);
    EXPECT_EQ(status.installed->branch, "public");
    EXPECT_EQ(status.newest, kNewer);
    EXPECT_TRUE(status.update_available());
    EXPECT_TRUE(events.has("log:🆕 服务器有更新：已安装 build 15684116，最新 build 15851372（public）"));
    EXPECT_FALSE(events.has_prefix("log:\t"));  // SteamCMD's app info is read, not logged

    // SteamCMD printing nothing is a failed check, which forgets nothing it knew.
    offer({{"builds", {{"public", kNewer}}}, {"app_info_silent", true}});
    // The check counts as ended although it failed. The error is then set beside the newest build
    // from the check before, which stays.
    ASSERT_TRUE(check());
    status = updates->status();
    EXPECT_EQ(status.newest, kNewer);
    EXPECT_EQ(status.check_error, "SteamCMD 未给出分支 public 的版本号");
    EXPECT_TRUE(
        events.has("log:⚠️ 检查服务器更新失败: SteamCMD 未给出分支 public 的版本号"));

    offer(Json::object());  // nothing newer than what is installed
    ASSERT_TRUE(check());
    EXPECT_FALSE(updates->status().update_available());
    EXPECT_TRUE(events.has("log:✅ 服务器已是最新版本（build 15684116，public）"));
    // Three checks ran, and only the first announced an update: the failed one kept the known
    // build without announcing it again.
    EXPECT_EQ(events.count("log:🆕 服务器有更新：已安装 build 15684116，最新 build 15851372（public）"), 1);
}

TEST_F(ServerUpdates, TheAutomaticUpdateWaitsWhileAPlayerIsOnAndRunsOnceTheyLeft) {
    // Alice is on from 0.2 to 2.5 seconds of the simulator's real time, not the fixture's clock.
    // The check has to find her within that span.
    script({{"events", Json::array({{{"at", 0.2}, {"join", "Alice"}}, {{"at", 2.5}, {"leave", "Alice"}}})}});
    config.set("server_auto_update", true);
    ASSERT_TRUE(start_server().first);
    ASSERT_TRUE(wait_running());
    ASSERT_TRUE(events.wait_for("join:1"));

    open_updates();
    ASSERT_TRUE(check());
    // The end of the check does not promise that the automatic part has already decided, so its
    // state is polled.
    ASSERT_TRUE(events.wait_until(
        [&] { return updates->status().automatic == ServerUpdateStatus::Automatic::waiting_for_players; }));
    ServerUpdateStatus status = updates->status();
    EXPECT_EQ(status.players_online, 1);
    EXPECT_TRUE(events.has("log:⏳ 有 1 名玩家在线：服务器更新等他们离开，每 10 分钟看一次"));
    EXPECT_EQ(installed_build(), kInstalled);
    EXPECT_TRUE(manager->is_running());

    ASSERT_TRUE(events.wait_for("leave:0"));
    // Her leaving does not set off the update by itself. The service looks again after ten minutes
    // on the fixture's clock, and the length of the wait tells it from other sleepers.
    ASSERT_TRUE(clock.wait_for_sleeper(std::chrono::minutes(10)));
    clock.advance(std::chrono::minutes(10));
    const auto result = wait_ended();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->first) << result->second;
    EXPECT_EQ(result->second, "✅ 服务器已自动更新：build 15684116 → 15851372，服务器已重新启动");
    EXPECT_EQ(installed_build(), kNewer);
    EXPECT_EQ(backups_made(), 1);
    ASSERT_TRUE(wait_running(2));
    EXPECT_FALSE(updates->status().update_available());

    // Each step in the log, in order: the stop saved the world before the backup took it.
    const std::vector<std::string> steps =
        logs_from("⬆️ 自动更新服务器：build 15684116 → 15851372（public）");
    std::vector<std::string> wanted = {"⏹ 自动更新：先安全停止服务器",
                                       "💾 已保存存档 Orvane Sim World_stop 并关闭服务器",
                                       "💾 自动更新：备份存档",
                                       "分支: public | 目录: " + server_dir,
                                       "Success! App '1690800' fully installed.",
                                       ">>> 正在启动服务器...",
                                       result->second};
    // Each search begins where the last one matched, so the steps must come in this order, while
    // other lines may stand between them. A missing step leaves the position at the end, and the
    // steps after it fail too.
    auto at = steps.begin();
    for (const std::string& step : wanted) {
        at = std::find(at, steps.end(), step);
        EXPECT_NE(at, steps.end()) << step;
    }
}

TEST_F(ServerUpdates, AFailedUpdateStartsTheOldBuildAgainAndSaysSo) {
    offer({{"builds", {{"public", kNewer}}},
           {"exit_code", 8},
           {"message", "Error! App '1690800' state is 0x606 after update job."}});
    config.set("server_auto_update", true);
    ASSERT_TRUE(start_server().first);
    ASSERT_TRUE(wait_running());

    open_updates();
    ASSERT_TRUE(check());
    const auto result = wait_ended();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->first);
    EXPECT_EQ(result->second, "❌ 服务器更新失败（退出码: 8）：已重新启动旧版本 build 15684116");
    EXPECT_TRUE(events.has("log:Error! App '1690800' state is 0x606 after update job."));
    EXPECT_EQ(installed_build(), kInstalled);
    // The second launch is the old build coming back: the server was stopped for the update and
    // must not stay down because it failed.
    ASSERT_TRUE(wait_running(2));
    // Not tried again at once: the next check decides.
    EXPECT_EQ(updates->status().automatic, ServerUpdateStatus::Automatic::idle);
    EXPECT_EQ(events.count("log:⬆️ 自动更新服务器：build 15684116 → 15851372（public）"), 1);
}

TEST_F(ServerUpdates, AStoppedServerIsUpdatedAndLeftStopped) {
    config.set("server_auto_update", true);
    open_updates();
    ASSERT_TRUE(check());
    const auto result = wait_ended();
    ASSERT_TRUE(result);
    // The part about the server being started again is missing from this message, since nothing
    // was running before the update.
    EXPECT_EQ(result->second, "✅ 服务器已自动更新：build 15684116 → 15851372");
    EXPECT_EQ(installed_build(), kNewer);
    EXPECT_FALSE(manager->is_running());
    EXPECT_FALSE(events.has_prefix("log:>>> 正在启动服务器"));
}

TEST_F(ServerUpdates, AModdedServerWaitsForTheGoAheadAndIsUpdatedOnceGiven) {
    script({{"modded", true}});
    config.set("server_auto_update", true);
    ASSERT_TRUE(start_server().first);
    ASSERT_TRUE(wait_running());
    ASSERT_TRUE(events.wait_until(
        [&] { return events.has_prefix("log:LogServer: Display: Server API listening on"); }));

    open_updates();
    ASSERT_TRUE(check());
    ASSERT_TRUE(events.wait_until(
        [&] { return updates->status().automatic == ServerUpdateStatus::Automatic::waiting_for_go_ahead; }));
    EXPECT_TRUE(updates->status().modded);
    EXPECT_TRUE(
        events.has("log:🧩 "
                   "服务器装有模组：新版本的游戏可能使模组失效，自动更新等你在「运行概览」中确认"));
    // Another check does not go ahead by itself either.
    ASSERT_TRUE(check());
    EXPECT_EQ(updates->status().automatic, ServerUpdateStatus::Automatic::waiting_for_go_ahead);
    EXPECT_EQ(installed_build(), kInstalled);
    EXPECT_FALSE(events.has_prefix("log:⬆️ 自动更新服务器"));

    // The go-ahead alone sets the update off; no further check is made here.
    updates->allow_modded_update();
    const auto result = wait_ended();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->second, "✅ 服务器已自动更新：build 15684116 → 15851372，服务器已重新启动");
    EXPECT_EQ(installed_build(), kNewer);
    const std::vector<std::string> steps =
        logs_from("🧩 服务器装有模组：已确认更新，新版本的游戏可能使模组失效");
    // The list begins at the confirmation, so finding the update line in it also proves that the
    // update came after it.
    EXPECT_NE(std::find(steps.begin(), steps.end(),
                        "⬆️ 自动更新服务器：build 15684116 → 15851372（public）"),
              steps.end());
}
