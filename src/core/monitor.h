#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/config_manager.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/game_api.h"
#include "core/machine_load.h"
#include "core/server_query.h"
#include "net/http_client.h"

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
    token_missing,        // it answered 401 to a call without a token: one is to be obtained
    certificate_changed,  // it presented another certificate than the one remembered
};

// What one pass of the monitor saw, taken as a whole so that nothing shown mixes two passes.
struct MonitorReading {
    ApiState api = ApiState::waiting;
    // The server's own state from its query port; none when that port did not answer (a firewall,
    // an older server, a stopped one). Loading explains a silent HTTPS API.
    std::optional<ServerQueryState> query_state;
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

// A live picture of the watched server and of this machine. Each second it polls the server's
// query port (UDP, no TLS, no token) and calls the HTTPS API only when the part it asks about has
// changed, or every 30 seconds at the latest; where the query port does not answer it polls the
// HTTPS API every second instead. A server that answers neither is asked less and less often.
class Monitor {
public:
    static constexpr size_t HISTORY_LENGTH = 900;
    static constexpr std::chrono::seconds STATE_REFRESH{30};
    // How long a poll of the query port waits for its answer.
    static constexpr std::chrono::milliseconds QUERY_WAIT{700};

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
    // Something changed that the server may now answer to (it was started, a token was stored):
    // the next pass asks it whatever the pauses of an unanswered server say.
    void poke();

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
        bool transferred = false;  // an HTTP answer came, whatever it said
    };
    // What the loop knows of the watched server between passes; forgotten when it changes.
    struct Pacing {
        std::string server;   // host:port
        std::string api_key;  // host:port, token and certificate of the last state fetch
        std::optional<std::uint16_t> state_version;  // of the last state fetch
        std::optional<std::uint16_t> saves_version;  // of the last save-name refresh
        std::optional<QDateTime> state_fetched;      // when the state was last fetched
        bool state_transferred = false;              // whether that fetch reached the server
        int query_misses = 0;                        // polls of the query port in a row that got no answer
        bool https_only = false;               // the query port stays silent: the HTTPS API is polled instead
        std::optional<QDateTime> query_retry;  // when the query port is tried again meanwhile
        int dead_passes = 0;                   // passes in a row that reached nothing at all
        std::optional<QDateTime> next_contact;  // no contact before this (an unanswered server)
    };
    Answer _call(const std::string& function, const Json& args, double timeout_seconds);
    // One poll of the query port; none when it did not answer.
    std::optional<ServerQueryAnswer> _poll_query(const ActiveServer& server);
    // A pass that knows the server's state from its query port.
    void _pass_with_query(const ServerQueryAnswer& query, const std::string& api_key);
    // A pass as without a query port: the state from the HTTPS API every time.
    void _pass_over_https(const ActiveServer& server, const std::string& api_key);
    void _store_state(const Json& answer);
    void _refresh_limits();
    void _pace_unanswered();
    Json _published_state() const;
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
    Pacing pacing_;                   // the loop's alone
    ServerQueryClient query_;
    HttpSession https_;  // the loop's kept connection to the watched server
    std::optional<ServerQueryState> query_state_;
    std::string query_name_;  // the name the query port told; first of all names
    QDateTime state_time_;    // when state_ came, for the running game duration
    std::atomic<bool> poked_{false};
    EventBus::Subscription server_state_subscription_;
    std::atomic<bool> running_{false};
    std::stop_source stop_source_;
    std::mutex thread_mutex_;
    std::mutex loop_mutex_;
    std::condition_variable loop_ended_;
    bool loop_running_ = false;
    std::jthread _thread;
};

}  // namespace orvane
