// The web console as the browser test meets it: the real module, loaded by name, on a host made
// of the real core services (supervisor, monitor, backups) with the server simulator as the
// dedicated server. Until the window implements the controller, this host stands in for it.
//
//     console_harness [module]   prints "READY {port, password, blueprints}", serves until its
//                                standard input closes, then stops the console and the server.
#include <signal.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>

#include "config/config_manager.h"
#include "core/backup_manager.h"
#include "core/blueprint_files.h"
#include "core/console_controller.h"
#include "core/events.h"
#include "core/i18n.h"
#include "core/monitor.h"
#include "core/server_manager.h"
#include "core/worker_threads.h"
#include "support/simulated_server.h"
#include "web/console_host.h"

using namespace orvane;

namespace {

// Used twice, as the simulator's api_token and as the token of the first monitored server, so that
// both sides hold the same text.
constexpr const char* kToken =
    "eyJwbCI6ICJBUElUb2tlbiJ9.9149B6A68A67CA4F625B0182B89E4BB9044CC0F2B624FA903CCACF6EA9347683";
// Stored as web_password and printed in the READY line, from which the test can take it.
constexpr const char* kPassword = "314159";

// Goes through milliseconds since the epoch, so the time zone of the QDateTime does not matter;
// finer parts are lost.
std::chrono::system_clock::time_point time_point_of(const QDateTime& when) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(when.toMSecsSinceEpoch()));
}

// Answers the console's questions from the monitor, the configuration and the backup service, and
// passes its commands on to them and to the server. Log messages arrive over the bus and are kept
// here for the console to fetch.
class SimulatorHost final : public ConsoleController {
public:
    SimulatorHost(const std::string& root, int game_port)
        : root_(root),
          game_port_(game_port),
          config_(root + "/server_config.json"),
          server_(bus_, config_, system_clock(), ServerManagerOptions{default_steamcmd_source()}),
          monitor_(bus_, config_),
          backup_(bus_, config_) {
        // Subscribed only in the body, when the members that log() uses exist. Messages published
        // while the services are being constructed are not collected.
        log_subscription_ = bus_.subscribe(
            EV::LOG, [this](const Payload& payload) { log(payload.get<std::string>("message")); });
    }
    ~SimulatorHost() override {
        // The order matters: worker tasks call server_ and backup_, so they are stopped first. The
        // server then gets an orderly stop before the processes left under root_ are killed.
        workers_.stop_all();
        monitor_.stop(true);
        server_.stop();
        test::kill_processes_under(root_);
    }

    ConfigManager& config() { return config_; }
    // Kept out of the constructor so that main can load and fill the configuration before the
    // services begin to work with it.
    void start_services() {
        monitor_.start();
        backup_.start();
    }

    std::optional<std::chrono::system_clock::time_point> next_backup_time() const override {
        const auto next = backup_.next_backup_time();
        return next ? std::optional(time_point_of(*next)) : std::nullopt;
    }
    int player_count() const override { return monitor_.player_count(); }
    int max_players() const override {
        // 0 stands for a limit the monitor does not know yet. The configured value is used then: 8
        // as main sets it, or 4 if the key is absent.
        const int detected = monitor_.max_players();
        return detected != 0 ? detected : int(config_.get("max_players", 4).get<long long>());
    }
    std::string server_name() const override { return monitor_.server_name(); }
    std::string save_name() const override { return monitor_.save_name(); }
    Json server_state() const override { return monitor_.state(); }
    bool server_running() const override { return server_.is_running(); }
    double cpu_usage() const override { return monitor_.cpu_usage(); }
    double memory_usage() const override { return monitor_.memory_usage(); }
    std::vector<double> cpu_history() const override { return monitor_.cpu_history(); }
    std::vector<double> mem_history() const override { return monitor_.mem_history(); }
    std::vector<ConsoleServerEntry> monitored_servers() const override {
        std::vector<ConsoleServerEntry> entries;
        // Keeps the order of the configuration, because active_server is an index into this same
        // list. The token is left out of what the console is given.
        for (const Json& entry : config_.get("monitored_servers", Json::array())) {
            entries.push_back({entry.value("name", ""), entry.value("host", ""), entry.value("port", 0)});
        }
        return entries;
    }
    int active_server() const override { return int(config_.get("active_server", 0).get<long long>()); }
    ConsoleLogLines log_lines_after(unsigned long long after) const override {
        const std::lock_guard lock(log_mutex_);
        ConsoleLogLines lines{logged_, {}};
        // Lines are numbered from 0 over the host's whole life, and this is the number of the
        // oldest one still kept. With 620 logged and 500 kept it is 120. A call with after = 600
        // then returns numbers 600 to 619, from positions 480 to 499; after = 50 starts at 120, as
        // the earlier ones are gone. The total returned with the lines serves as the next call's
        // after.
        const unsigned long long first = logged_ - lines_.size();
        for (unsigned long long number = std::max(after, first); number < logged_; ++number) {
            lines.lines.push_back(lines_[size_t(number - first)]);
        }
        return lines;
    }
    std::string language() const override { return get_language(); }
    ConsoleBackups backups() const override {
        // One snapshot serves the three settings and the list of backups, so they cannot come from
        // different states of the configuration.
        const Json settings = config_.snapshot();
        return {is_truthy(settings.value("enable_auto_backup", Json(false))),
                int(settings.value("backup_interval", Json(30)).get<long long>()),
                int(settings.value("backup_retain", Json(10)).get<long long>()),
                list_local_backups(settings)};
    }
    std::string blueprint_dir() const override {
        return blueprints::blueprint_dir({config_.get("blueprint_path", "").get<std::string>(), "", "",
                                          monitor_.state().value("activeSessionName", "")});
    }

    void start_server(ConsoleDone done) override {
        // A server that already runs counts as success, and no second one is started.
        if (server_.is_running()) {
            done(true, "");
            return;
        }
        // The second port and the 8 players repeat what main writes to the configuration as
        // beacon_port and max_players; change them together.
        const auto [ok, error] = server_.start(root_, game_port_, game_port_ + 1, 8, "");
        done(ok, error);
    }
    void stop_server(ConsoleDone done) override {
        // Runs on a worker so that the caller need not wait for the server to end. done is
        // therefore called on the worker's thread, and is captured by value because this call has
        // returned by then.
        workers_.spawn([this, done](std::stop_token) {
            server_.stop();
            done(true, "");
        });
    }
    void restart_server(ConsoleDone done) override {
        // done gets true as soon as this call returns; it says nothing about whether the server
        // came up again.
        server_.restart({root_, game_port_, game_port_ + 1, 8, ""});
        done(true, "");
    }
    void select_monitored_server(int index, ConsoleDone done) override {
        // The index is stored before the monitor is cleared. In the other order the monitor could
        // fill up again from the former server in between.
        config_.set("active_server", index);
        monitor_.clear_for_new_server();
        done(true, "");
    }
    void backup_now(ConsoleDone done) override {
        // On a worker like stop_server, as copying the saves can take a while; done reports the
        // backup's own result from that thread.
        workers_.spawn([this, done](std::stop_token) {
            const bool ok = backup_.perform_backup();
            done(ok, "");
        });
    }
    void check_update(std::function<void(const ConsoleUpdateCheck&)> done) override {
        // No update server here: the answer of one that has nothing newer.
        done({true, false, "v2.3.1", "v2.3.1", "测试版"});
    }
    std::optional<GameApiEndpoint> watched_game_api() const override {
        // The qualification is needed: inside the class the plain name means this method, which
        // hides the free function.
        return orvane::watched_game_api(config_.snapshot());
    }
    std::string watched_server_label() const override { return "本机服务器 (127.0.0.1)"; }
    void store_watched_token(const std::string& token, ConsoleDone done) override {
        // The token goes to the entry that is active at the time of the call.
        done(store_entry_token(config_, active_server(), token), "");
    }
    // Called by the bus subscription as well as directly, possibly from several threads, hence the
    // lock. The line and the count change under the same lock, because log_lines_after computes
    // line numbers from both.
    void log(const std::string& message) override {
        const std::lock_guard lock(log_mutex_);
        lines_.push_back(QDateTime::currentDateTime().toString("[HH:mm:ss] ").toStdString() + message);
        ++logged_;
        // Beyond 500 lines the oldest is dropped, but logged_ does not go down, so the numbers of
        // the remaining lines stay the same.
        if (lines_.size() > 500) {
            lines_.pop_front();
        }
    }

private:
    std::string root_;
    int game_port_;
    // Before the services: a stop still under way logs while they are destroyed.
    mutable std::mutex log_mutex_;
    std::deque<std::string> lines_;
    // Lines logged so far, including those already dropped from lines_.
    unsigned long long logged_ = 0;
    // Declared before the services, which are constructed with references to the bus and the
    // configuration, so these two are also destroyed after them.
    EventBus bus_;
    ConfigManager config_;
    ServerManager server_;
    Monitor monitor_;
    BackupService backup_;
    EventBus::Subscription log_subscription_;
    // Last, so it is destroyed first: its tasks use the members above.
    WorkerThreads workers_;
};

// Writes the simulator's script beside its program, so it must run before the server is started.
// The session name is also the name of the blueprint folder in main, and save_dir lies within the
// configured save_game_path.
void write_script(const std::string& server_dir, const std::string& root) {
    const Json script = {
        {"api_token", kToken},
        {"startup_seconds", 0.5},
        {"session_name", "Orvane Sim World"},
        {"tech_tier", 4},
        {"game_phase",
         "/Game/FactoryGame/GamePhases/GP_Project_Assembly_Phase_2.GP_Project_Assembly_Phase_2"},
        {"active_schematic", "/Game/FactoryGame/Schematics/Progression/Schematic_4-2.Schematic_4-2_C"},
        {"save_dir", root + "/SaveGames/server"},
        {"certificate_dir", "FactoryGame/Certificates"},
        {"state",
         {{"connectedPlayers", Json::array({{{"name", "Pioneer_Ada"}}, {{"name", "Pioneer_Linus"}}})}}},
        {"events",
         Json::array({{{"at", 0.6}, {"join", "Pioneer_Ada"}}, {{"at", 0.7}, {"join", "Pioneer_Linus"}}})},
        {"server_name", "Orvane Phone Test"},
        {"commands", {{"stat fps", "FPS: 30.0"}}},
    };
    QFile file(QString::fromStdString(server_dir + "/fake-server.json"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray::fromStdString(script.dump(4)));
}

}  // namespace

// Builds the files first, then the configuration, the services and the console, and takes them
// down in reverse. Exit codes: 2 when the simulator cannot be installed, 1 when the console
// reports a failure, otherwise 0.
int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    set_language("zh-CN");
    // Removes the folder with its contents when main returns, which is after the host and its
    // server are gone.
    QTemporaryDir folder(QDir::tempPath() + "/orvane-web-XXXXXX");
    // The temporary folder may be reached through a symbolic link, as on macOS. With the link
    // resolved once here, the paths built from root share one form.
    const std::string root = QFileInfo(folder.path()).canonicalFilePath().toStdString();
    if (!test::install_simulator(root + "/server")) {
        std::cerr << "console_harness: cannot install the simulator\n";
        return 2;
    }
    write_script(root + "/server", root);
    const int game_port = test::free_port();
    // The last part must equal session_name in the script.
    const std::string blueprints = root + "/SaveGames/blueprints/Orvane Sim World";
    QDir().mkpath(QString::fromStdString(blueprints));
    QDir().mkpath(QString::fromStdString(root + "/backups"));
    // A backup that exists from the start, so the console has one to list before any has been
    // made.
    QDir().mkpath(QString::fromStdString(root + "/backups/satisfactory_backup_20250314_093000/SaveGames"));
    QFile old_save(
        QString::fromStdString(root + "/backups/satisfactory_backup_20250314_093000/SaveGames/a.sav"));
    old_save.open(QIODevice::WriteOnly);
    old_save.write(QByteArray(180 * 1024, 'x'));
    // Closing writes out the buffered data, so the full 184320 bytes are on disk when the backup
    // is looked at. The braces below do the same for the blueprint.
    old_save.close();
    {
        QFile blueprint(QString::fromStdString(blueprints + "/Smelter Line.sbp"));
        blueprint.open(QIODevice::WriteOnly);
        blueprint.write(QByteArray(3584, 'b'));
    }

    auto host = std::make_unique<SimulatorHost>(root, game_port);
    host->config().load();
    host->config().update({
        {"install_path", root},
        {"first_run_completed", true},
        {"game_port", game_port},
        {"beacon_port", game_port + 1},
        {"max_players", 8},
        {"web_password", kPassword},
        {"web_port", 0},
        {"blueprint_path", blueprints},
        {"blueprint_upload_enabled", true},
        {"save_game_path", root + "/SaveGames"},
        {"enable_auto_backup", true},
        {"backup_interval", 30},
        {"backup_locations",
         Json::array({{{"type", "local"}, {"path", root + "/backups"}, {"enabled", true}}})},
        {"monitored_servers",
         Json::array(
             {{{"name", "本机服务器"}, {"host", "127.0.0.1"}, {"port", game_port}, {"token", kToken}},
              {{"name", "Friends' Factory"}, {"host", "192.0.2.10"}, {"port", 7777}, {"token", ""}}})},
        {"active_server", 0},
    });
    // Saved before the console starts, because the console is given the path of this file.
    host->config().save();
    host->start_services();

    // Chosen right before its use, to keep short the time in which another program could take the
    // port. This number goes to the console directly, while web_port in the configuration stays 0.
    const int port = test::free_port();
    test::ConsoleHost console(argc > 1 ? argv[1] : ORVANE_WEB_MODULE);
    console.start(port, root + "/server_config.json", *host);
    // One line of JSON, printed only after the start call has returned. The endl flushes it; in a
    // pipe it would otherwise stay in the buffer while the test waits for it.
    std::cout << "READY " << Json{{"port", port}, {"password", kPassword}, {"blueprints", blueprints}}.dump()
              << std::endl;

    // Until the test lets go of us.
    std::string line;
    // What is read is ignored; only the end of the input counts. The main thread blocks here
    // without running Qt's event loop, so timers and queued calls belonging to this thread would
    // not run.
    while (std::getline(std::cin, line)) {
    }
    // The console goes first because it works on a reference to the host. Resetting the host then
    // stops the services and the server while the folder still exists.
    console.stop();
    host.reset();
    return console.result() == 0 ? 0 : 1;
}
