#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim_script.h"

namespace orvane::tools {

// What the timeline changes and the API reads; shared between the main thread and the API threads.
class GameState {
public:
    using Clock = std::chrono::steady_clock;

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

    // While silent the API takes requests but never answers them. A waiting thread gives up after `bound`
    // or when the API stops, so no thread is held for ever; true when the silence is over.
    void set_silent(bool silent);
    bool wait_while_silent(std::chrono::seconds bound) const;
    void release_waiters();

    // The main thread ends the process once this time has come.
    void request_shutdown(Clock::time_point when);
    bool shutdown_due() const;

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
};

}  // namespace orvane::tools
