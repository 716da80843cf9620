#pragma once

#include <gtest/gtest.h>

#include <QThread>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/server_manager.h"
#include "platform/folder_processes.h"
#include "support/event_recorder.h"
#include "support/manual_clock.h"
#include "support/service_fixture.h"
#include "support/simulated_server.h"
#include "support/temp_dir.h"

namespace orvane::test {

// The simulator's own token (base64 of {"pl": "APIToken"}, a dot, a fixed fingerprint).
inline constexpr const char* SIM_TOKEN =
    "eyJwbCI6ICJBUElUb2tlbiJ9.9149B6A68A67CA4F625B0182B89E4BB9044CC0F2B624FA903CCACF6EA9347683";
inline constexpr const char* SIM_SESSION = "Orvane Sim World";

// The supervisor against real launches of the simulator installed under a test's own install
// root, with the API token stored and every API call the simulator answered on record.
class Supervision : public ServiceFixture {
protected:
    std::string server_dir = root + "/server";
    ManualClock clock;
    int port = free_port();
    int reliable_port = free_port();  // a start refuses a taken one: port + 1 may be another test's
    std::unique_ptr<ServerManager> manager;

    void SetUp() override {
        ASSERT_TRUE(install_simulator(server_dir));
        config.set("install_path", root);
        config.set("game_port", port);
        config.set("api_token", SIM_TOKEN);
        script();
        manager = make_manager();
    }
    void TearDown() override {
        manager.reset();
        kill_processes_under(root);
    }
    std::unique_ptr<ServerManager> make_manager() {
        ServerManagerOptions options;
        options.api_timeout = std::chrono::milliseconds(500);
        options.save_timeout = std::chrono::seconds(5);
        return std::make_unique<ServerManager>(bus, config, clock, options);
    }
    // The session the next start plays: quiet unless told otherwise, saves in the test's folder.
    void script(Json session = Json::object()) const {
        Json whole = {{"startup_seconds", 0.1}, {"save_dir", root + "/saves"}, {"call_log", calls_file()}};
        whole.update(session);
        dir.write("server/fake-server.json", whole.dump());
    }
    std::string calls_file() const { return root + "/calls.jsonl"; }
    // "Function status" for every call the simulator answered, in order.
    std::vector<std::string> calls(bool with_health = false) const {
        std::vector<std::string> found;
        std::istringstream lines(TempDir::read_file(calls_file()));
        for (std::string line; std::getline(lines, line);) {
            const Json call = Json::parse(line);
            const std::string function = call["function"].get<std::string>();
            if (with_health || function != "HealthCheck") {
                found.push_back(function + " " + std::to_string(call["status"].get<int>()));
            }
        }
        return found;
    }
    ServerManager::Result start(const std::string& custom = "") {
        return manager->start(root, port, reliable_port, 6, custom);
    }
    // Both the launch script and the binary it starts, with the API of the `launch`th run listening.
    bool wait_running(int launch = 1) const {
        return events.wait_for("state:true") && events.wait_until([&] { return manager->is_running(); }) &&
               events.wait_until([&] { return processes_under(root).size() == 2; }) &&
               events.wait_until([&] { return lines_containing("Server API listening on") >= launch; });
    }
    int lines_containing(const std::string& text) const {
        int found = 0;
        for (const std::string& event : events.events()) {
            found += event.rfind("log:", 0) == 0 && event.find(text) != std::string::npos;
        }
        return found;
    }
    bool logged_containing(const std::string& text) const { return lines_containing(text) > 0; }
    long server_binary() const {
        for (const platform::FolderProcess& process : platform::processes_under(server_dir)) {
            if (!process.script) {
                return process.pid;
            }
        }
        return 0;
    }
    std::vector<std::string> logs_from(const std::string& first) const {
        std::vector<std::string> logs;
        bool on = false;
        for (const std::string& event : events.events()) {
            on = on || event == "log:" + first;
            if (on && event.rfind("log:", 0) == 0) {
                logs.push_back(event.substr(4));
            }
        }
        return logs;
    }
    // Advances the manager's clock by `step` once something sleeps for that long, until `event`.
    bool advance_until(const std::string& event, std::chrono::milliseconds step, int tries = 5) {
        for (int i = 0; i < tries && !events.wait_for(event, 1, 300); ++i) {
            if (!clock.wait_for_sleeper(step)) {
                return false;
            }
            clock.advance(step);
        }
        return events.wait_for(event);
    }
};

}  // namespace orvane::test
