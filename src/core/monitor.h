#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/config_manager.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/game_api.h"
#include "core/machine_load.h"

namespace orvane {

// The watched server, looked up anew for every request.
struct ActiveServer {
    std::string host;
    int port = 7777;  // -1 when the entry's port is not a number: every request then fails
    std::string token;
    std::string name;
    int index = -1;  // the entry of `monitored_servers`, or -1 for the older single-server keys
};
ActiveServer get_active_server(const Json& settings);
ActiveServer get_active_server(const ConfigManager& config);
// The watched server's API as the monitor calls it: its address, token and remembered certificate.
GameApiEndpoint watched_game_api(const Json& settings);

// How the watched server's API met the last request.
enum class ApiState {
    waiting,              // no pass yet
    answering,            // it answered
    unreachable,          // no answer: stopped, loading, or out of reach
    token_refused,        // it answered 401 or 403: the token is wrong or lacks the privilege
    certificate_changed,  // it presented another certificate than the one remembered
};

// What one pass of the monitor saw, taken as a whole so that nothing shown mixes two passes.
struct MonitorReading {
    ApiState api = ApiState::waiting;
    Json state = Json::object();  // the game state; empty unless it answered
    int player_count = 0;
    int max_players = 0;  // the server's own limit when it told one, else 0
    std::string server_name;
    std::string save_name;
    double cpu_usage = 0.0;  // this machine's load, sampled every pass
    double memory_usage = 0.0;
};

// Forgets the certificate remembered for an entry, so that the next answer is trusted anew.
void forget_server_certificate(ConfigManager& config, int index);

// A live picture of the watched server (through its HTTPS API) and of this machine.
class Monitor {
public:
    static constexpr size_t HISTORY_LENGTH = 900;

    Monitor(EventBus& bus, ConfigManager& config, Clock& clock = system_clock());
    ~Monitor();

    void start();
    // With join, waits for the loop at most 6 seconds.
    void stop(bool join = false);
    bool running() const { return running_.load(); }

    // Everything the last pass published, under one lock.
    MonitorReading reading() const;
    // Published values: copies taken under the monitor's lock.
    Json state() const;
    int player_count() const;
    int max_players() const;
    std::string server_name() const;
    std::string save_name() const;
    double cpu_usage() const;
    double memory_usage() const;
    std::vector<double> cpu_history() const;
    std::vector<double> mem_history() const;
    // When the user switches the watched server: histories and state emptied, no players.
    void clear_for_new_server();

    // The server's API (run on the monitor's thread).
    Json query_server_state();  // the answer's `data`, or null when there was none
    Json query_api_function(const std::string& function, const Json& args = Json::object(),
                            double timeout_seconds = 2);
    void refresh_server_meta();
    int detect_max_players(const Json& state) const;

    // One pass of the loop.
    void _pass();

    static std::string format_game_phase(const std::string& phase);
    static std::string format_duration(double seconds);
    static std::string format_schematic(const std::string& schematic);

private:
    struct Answer {
        bool answered = false;
        Json data;
        ApiState api = ApiState::unreachable;
    };
    Answer _call(const std::string& function, const Json& args, double timeout_seconds);
    void _loop(std::stop_token stop);
    std::string _save_name_from_sessions(const Json& sessions_result, const Json& state) const;
    std::string _install_root() const;

    EventBus& bus_;
    ConfigManager& config_;
    Clock& clock_;
    MachineLoad machine_;

    mutable std::mutex mutex_;
    Json state_ = Json::object();
    int player_count_ = 0;
    int max_players_ = 0;
    std::string server_name_;
    std::string save_name_;
    ApiState api_ = ApiState::waiting;
    MonitorReading published_;  // the whole of the last finished pass
    double cpu_usage_ = 0.0;
    double memory_usage_ = 0.0;
    std::deque<double> cpu_history_;
    std::deque<double> mem_history_;

    int _meta_tick = 0;               // the loop's alone
    std::string certificate_warned_;  // the last changed certificate that was reported
    std::atomic<bool> running_{false};
    std::stop_source stop_source_;
    std::mutex thread_mutex_;
    std::mutex loop_mutex_;
    std::condition_variable loop_ended_;
    bool loop_running_ = false;
    std::jthread _thread;
};

}  // namespace orvane
