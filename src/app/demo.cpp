#include "app/demo.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <algorithm>
#include <chrono>
#include <tuple>

#include "config/config_manager.h"
#include "core/archive.h"
#include "core/i18n.h"
#include "core/utils.h"
#include "platform/dedicated_server.h"
#include "platform/safe_file.h"
#include "platform/version.h"
#include "ui/app.h"
#include "ui/qt_text.h"

namespace orvane {
namespace {

namespace server = platform::dedicated_server;

// The simulator's own default token: base64 of {"pl": "APIToken"}, a dot, a fixed fingerprint.
constexpr const char* kDemoToken =
    "eyJwbCI6ICJBUElUb2tlbiJ9.9149B6A68A67CA4F625B0182B89E4BB9044CC0F2B624FA903CCACF6EA9347683";
// Long enough to watch players come and go, short enough that the automatic restart is seen soon.
constexpr double kCrashAfterSeconds = 48.0;
// What the SteamCMD stand-in offers: newer than the build the simulator installs, so that the demo
// finds a server update and installs it by itself once the simulated players have left.
constexpr const char* kNewerBuild = "15851372";

QString tools_dir() {
    return QStringLiteral(ORVANE_BUILD_TOOLS_DIR);
}
QString simulator_program() {
    return QDir(tools_dir()).filePath("factory-server-sim");
}
QString steamcmd_archive() {
    return QDir(tools_dir()).filePath(server::STEAMCMD_ARCHIVE);
}

// Two loopback TCP ports nobody listens on now: the demo's server must never meet a real one.
std::pair<int, int> free_ports() {
    QTcpServer first;
    QTcpServer second;
    if (!first.listen(QHostAddress::LocalHost, 0) || !second.listen(QHostAddress::LocalHost, 0)) {
        return {0, 0};
    }
    return {first.serverPort(), second.serverPort()};
}

bool write_atomically(const QString& path, const std::string& content) {
    return platform::write_file_atomically(path.toStdString(), content).empty();
}

}  // namespace

bool wants_demo(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--demo") != args.end();
}

std::unique_ptr<Demo> Demo::create(std::string& error) {
    for (const QString& needed : {simulator_program(), steamcmd_archive()}) {
        if (!QFileInfo(needed).isFile()) {
            error =
                "The demo needs the server simulator and the SteamCMD stand-in of the build this program "
                "was made in, and " +
                needed.toStdString() +
                " is missing. A packaged build has no demo; run it from a development build "
                "(`make run` or build/bin/orvane --demo).";
            return nullptr;
        }
    }
    std::unique_ptr<Demo> demo(new Demo);
    if (!demo->folder_.isValid()) {
        error = "Cannot create the demo folder: " + demo->folder_.errorString().toStdString();
        return nullptr;
    }
    // Canonical, as /proc names the programs that a stop may end.
    demo->root_ = QFileInfo(demo->folder_.path()).canonicalFilePath().toStdString();
    demo->server_dir_ = get_paths(demo->root_).server_dir;
    // Autostart entries go where the demo's own settings are, never among the user's.
    qputenv("XDG_CONFIG_HOME", QDir(QString::fromStdString(demo->root_)).filePath("xdg").toUtf8());
    return demo;
}

Demo::~Demo() {
    if (archive_server_) {
        archive_server_->stop();
    }
    if (archive_thread_.joinable()) {
        archive_thread_.join();
    }
}

bool Demo::prepare(std::string& error) {
    std::tie(game_port_, beacon_port_) = free_ports();
    if (game_port_ <= 0 || beacon_port_ <= 0) {
        error = "No free loopback port for the demo's server";
        return false;
    }
    if (!_install_simulator(error) || !_install_steamcmd(error) || !_serve_steamcmd_archive(error)) {
        return false;
    }
    _write_script(true);
    _write_settings();
    return true;
}

bool Demo::_install_simulator(std::string& error) const {
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(simulator_program(), {"--install", QString::fromStdString(server_dir_)});
    if (!install.waitForFinished(60000) || install.exitStatus() != QProcess::NormalExit ||
        install.exitCode() != 0) {
        error = "Installing the server simulator failed: " + install.readAll().toStdString() +
                install.errorString().toStdString();
        return false;
    }
    return true;
}

bool Demo::_install_steamcmd(std::string& error) const {
    // Unpacked as SteamCMD's own archive would be, so "Update SteamCMD" and "Install/Update" work.
    const std::string steamcmd_dir = get_paths(root_).steamcmd_dir;
    const ExtractResult extracted = extract_archive(steamcmd_archive().toStdString(), steamcmd_dir);
    if (!extracted.ok) {
        error = "Unpacking the SteamCMD stand-in failed: " + extracted.error;
        return false;
    }
    // A little time per progress line, so that the update's progress can be watched in the log.
    const Json offer = {{"builds", {{"public", kNewerBuild}}}, {"delay_seconds", 0.4}};
    if (!write_atomically(QDir(QString::fromStdString(steamcmd_dir)).filePath("linux32/fake-steamcmd.json"),
                          offer.dump(4))) {
        error = "Cannot write the SteamCMD stand-in's offer in " + steamcmd_dir;
        return false;
    }
    return true;
}

bool Demo::_serve_steamcmd_archive(std::string& error) {
    // A deleted demo installation fetches SteamCMD again: from here, not from Valve.
    archive_server_ = std::make_unique<httplib::Server>();
    const std::string archive = steamcmd_archive().toStdString();
    archive_server_->Get("/" + std::string(server::STEAMCMD_ARCHIVE),
                         [archive](const httplib::Request&, httplib::Response& response) {
                             QFile file(QString::fromStdString(archive));
                             if (!file.open(QIODevice::ReadOnly)) {
                                 response.status = 404;
                                 return;
                             }
                             response.set_content(file.readAll().toStdString(), "application/octet-stream");
                         });
    archive_server_->set_keep_alive_timeout(1);  // so that the end of the demo never waits for a client
    archive_port_ = archive_server_->bind_to_any_port("127.0.0.1");
    if (archive_port_ <= 0) {
        error = "No free loopback port to serve the SteamCMD stand-in";
        return false;
    }
    archive_thread_ = std::thread([server = archive_server_.get()] { server->listen_after_bind(); });
    // A stop that comes before the listen would be lost, and the thread never joined.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!archive_server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void Demo::_write_script(bool with_crash) const {
    Json events = Json::array({
        {{"at", 6}, {"join", "Pioneer_Ada"}},
        {{"at", 12}, {"join", "Pioneer_Linus"}},
        {{"at", 20}, {"say", "LogGame: World Serialization (save): 0.4 seconds"}},
        {{"at", 20.5}, {"say", "LogGame: Total Save Time took 0.9 seconds"}},
        {{"at", 27}, {"join", "Pioneer_Grace"}},
        {{"at", 36}, {"leave", "Pioneer_Linus"}},
    });
    if (with_crash) {
        events.push_back({{"at", kCrashAfterSeconds}, {"crash", true}});  // SIGSEGV: 139 through the script
    }
    // The session after the crash empties, and the server update found meanwhile goes ahead.
    events.push_back({{"at", kCrashAfterSeconds + 4}, {"leave", "Pioneer_Ada"}});
    events.push_back({{"at", kCrashAfterSeconds + 8}, {"leave", "Pioneer_Grace"}});
    const Json script = {
        {"api_token", kDemoToken},
        {"startup_seconds", 3},
        {"session_name", "Orvane Demo World"},
        {"tech_tier", 4},
        {"game_phase",
         "/Game/FactoryGame/GamePhases/GP_Project_Assembly_Phase_2.GP_Project_Assembly_Phase_2"},
        {"active_schematic", "/Game/FactoryGame/Schematics/Progression/Schematic_4-2.Schematic_4-2_C"},
        {"save_dir", QDir(QString::fromStdString(root_)).filePath("SaveGames/server").toStdString()},
        // One certificate for every start: the monitor trusts the first it meets and no other.
        {"certificate_dir", "FactoryGame/Certificates"},
        {"events", events},
    };
    write_atomically(QDir(QString::fromStdString(server_dir_)).filePath("fake-server.json"), script.dump(4));
}

void Demo::_write_settings() const {
    const QDir root(QString::fromStdString(root_));
    ConfigManager settings(root.filePath("server_config.json").toStdString());
    settings.update({
        {"install_path", root_},
        {"first_run_completed", true},
        {"game_port", game_port_},
        {"beacon_port", beacon_port_},
        {"auto_restart", true},
        {"auto_start", false},
        {"auto_start_server", false},
        {"auto_check_update", false},
        {"enable_auto_backup", false},
        {"schedule_enabled", false},
        {"web_enabled", false},
        {"server_auto_update", true},
        {"monitor_host", "127.0.0.1"},
        {"api_token", kDemoToken},
        {"save_game_path", root.filePath("SaveGames").toStdString()},
        {"backup_locations",
         Json::array({{{"type", "local"}, {"path", get_paths(root_).backup_dir}, {"enabled", true}}})},
        {"monitored_servers", Json::array({{{"name", "Orvane Demo"},
                                            {"host", "127.0.0.1"},
                                            {"port", game_port_},
                                            {"token", kDemoToken}}})},
        {"active_server", 0},
    });
    settings.save();
}

ServerUpdateOptions Demo::server_update_options() {
    ServerUpdateOptions options;
    // The demo asks when the first simulated player joins (see attach): a look before the server
    // runs would update the stopped server at once, with nobody to wait for.
    options.first_check_delay = std::chrono::hours(24);
    options.players_recheck = std::chrono::minutes(1);
    return options;
}

ServerManagerOptions Demo::server_options() const {
    ServerManagerOptions options;
    options.steamcmd = {"http://127.0.0.1:" + std::to_string(archive_port_) + "/", {}};
    return options;
}

void Demo::watch(EventBus& bus) {
    bus_ = &bus;
    // Before the window's own handler, so the new start already reads the session without a crash.
    crash_watch_ = bus.subscribe(EV::AUTO_RESTART, [this](const Payload&) { _write_script(false); });
}

void Demo::attach(App& window) {
    window.set_title_note("演示");
    window.log_message(
        _("🧪 演示模式：服务器是模拟器，数据目录 {}（退出时删除）", root_));
    if (bus_) {
        ServerUpdateService* updates = &window.server_updates;
        first_join_ = bus_->subscribe(EV::PLAYER_JOIN, [this, updates](const Payload&) {
            if (!update_asked_.exchange(true)) {
                updates->check_now();
            }
        });
    }
}

void Demo::finish(App& window) {
    if (bus_ && crash_watch_) {
        bus_->unsubscribe(EV::AUTO_RESTART, crash_watch_);  // the bus goes before this object
        if (first_join_) {
            bus_->unsubscribe(EV::PLAYER_JOIN, first_join_);
        }
        bus_ = nullptr;
    }
    // The safe stop, waited for: the folder goes right after, and with it the server's files.
    window.server.stop_and_wait();
}

}  // namespace orvane
