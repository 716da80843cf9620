#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim_script.h"

namespace orvane::tools {

// What a token lets its holder do, as the real server names the levels.
enum class Privilege { Client, Administrator, InitialAdmin, APIToken };

// The parts of the server whose version the query port tells; each changes with what it covers.
enum class Part : std::uint8_t {
    GameState = 0,
    ServerOptions = 1,
    AdvancedGameSettings = 2,
    SaveCollection = 3
};

// What the timeline changes and the API reads; shared between the main thread and the API threads.
class GameState {
public:
    using Clock = std::chrono::steady_clock;
    using json = nlohmann::ordered_json;

    GameState(SimScript script, int player_limit, std::filesystem::path save_dir);

    const SimScript& script() const { return script_; }
    int player_limit() const { return player_limit_; }
    const std::filesystem::path& save_dir() const { return save_dir_; }

    // Epic ids count up from 1, one per join, as a fresh server hands them out.
    int join(const std::string& name);
    std::optional<int> leave(const std::string& name);
    int connected_players() const;

    void mark_engine_initialized();
    bool engine_initialized() const;
    long total_game_duration_seconds() const;

    // While hung the API threads block here, so requests time out instead of failing fast.
    void set_hung(bool hung);
    void wait_while_hung() const;
    bool hung() const;

    // While silent the API takes requests but never answers them. A waiting thread gives up after `bound`
    // or when the API stops, so no thread is held for ever; true when the silence is over.
    void set_silent(bool silent);
    bool wait_while_silent(std::chrono::seconds bound) const;
    void release_waiters();

    // The main thread ends the process once this time has come.
    void request_shutdown(Clock::time_point when);
    bool shutdown_due() const;

    // ---- claim, passwords and tokens ----
    bool claimed() const;
    std::string server_name() const;
    // False when the server was claimed already.
    bool claim(const std::string& name, const std::string& admin_password);
    void rename(const std::string& name);
    bool is_admin_password(const std::string& password) const;
    bool is_client_password(const std::string& password) const;
    bool has_client_password() const;
    // False when the password is the admin password (the server refuses that).
    bool set_client_password(const std::string& password);
    std::string issue_token(Privilege privilege);
    std::optional<Privilege> privilege_of(const std::string& token) const;
    void invalidate_api_tokens();

    // ---- sessions, options, loading ----
    std::string active_session() const;
    std::string auto_load_session() const;
    void set_auto_load_session(const std::string& session);
    void set_options(json options);
    json options() const;
    json pending_options() const;
    void apply_options(const json& updated);
    // The API goes down for `seconds`; then `session` is the one in play and pending options apply.
    void begin_loading(double seconds, std::optional<std::string> session = std::nullopt);
    bool loading() const;
    // Ends a load whose time has come; the main loop calls it often.
    void tick();

    // ---- the query port ----
    void bump(Part part);
    std::map<std::uint8_t, std::uint16_t> versions() const;

private:
    const SimScript script_;
    const int player_limit_;
    const std::filesystem::path save_dir_;

    mutable std::mutex mutex_;
    mutable std::condition_variable waits_changed_;
    std::vector<std::pair<std::string, int>> players_;
    int next_epic_id_ = 1;
    std::optional<Clock::time_point> initialized_at_;
    bool hung_ = false;
    bool silent_ = false;
    bool released_ = false;
    std::optional<Clock::time_point> shutdown_at_;

    bool claimed_;
    std::string server_name_;
    std::string admin_password_;
    std::string client_password_;
    std::map<std::string, Privilege> tokens_;
    std::string active_session_;
    std::string auto_load_session_;
    json options_ = json::object();
    json pending_ = json::object();
    std::optional<Clock::time_point> loading_until_;
    std::optional<std::string> loading_session_;
    std::map<std::uint8_t, std::uint16_t> versions_ = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
};

}  // namespace orvane::tools
