#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/server_manager.h"
#include "core/server_updates.h"

namespace httplib {
class Server;
}

namespace orvane {
class App;

bool wants_demo(const std::vector<std::string>& args);

// `orvane --demo`: a throw-away data folder whose install root holds the server simulator and the
// SteamCMD stand-in of this build, so that a new user can press start and watch the program work.
// Nothing of the user's own is touched: settings, autostart entries and saves stay in that folder,
// stops end only servers started from it, and SteamCMD is fetched from this process, never online.
class Demo {
public:
    // The stand-ins are found in the build this program was compiled in; a build without them
    // (a packaged one, moved elsewhere) gets none and `error` says why.
    static std::unique_ptr<Demo> create(std::string& error);
    ~Demo();
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    // The data folder, which is also the install root.
    const std::string& data_dir() const { return root_; }
    // Installs the simulator and the stand-in and writes the settings file.
    bool prepare(std::string& error);
    ServerManagerOptions server_options() const;
    // The stand-in offers a newer server build, found when the first simulated player joins and
    // installed by itself once they have all left.
    static ServerUpdateOptions server_update_options();
    // Keeps the scripted crash to the first session; before the window subscribes, so that the
    // start that answers the automatic restart already reads the script without it.
    void watch(EventBus& bus);
    // Names the window as the demo's; the first player's join asks for the server update check.
    void attach(App& window);
    // Ends the demo's server and lets go of the bus; the folder goes with this object.
    void finish(App& window);

private:
    Demo() = default;
    bool _install_simulator(std::string& error) const;
    bool _install_steamcmd(std::string& error) const;
    void _write_script(bool with_crash) const;
    void _write_settings() const;
    bool _serve_steamcmd_archive(std::string& error);

    QTemporaryDir folder_{QDir::tempPath() + "/orvane-demo-XXXXXX"};
    std::string root_;
    std::string server_dir_;
    int game_port_ = 0;
    int beacon_port_ = 0;
    std::unique_ptr<httplib::Server> archive_server_;
    std::thread archive_thread_;
    int archive_port_ = 0;
    EventBus* bus_ = nullptr;
    EventBus::Subscription crash_watch_{};
    EventBus::Subscription first_join_{};
    std::atomic<bool> update_asked_{false};
};

}  // namespace orvane
