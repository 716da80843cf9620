#include "game_state.h"

#include <algorithm>

namespace orvane::tools {

GameState::GameState(SimScript script, int player_limit, std::filesystem::path save_dir)
    : script_(std::move(script)),
      player_limit_(player_limit),
      save_dir_(std::move(save_dir)),
      silent_(script_.silent_api) {}

int GameState::join(const std::string& name) {
    std::lock_guard lock(mutex_);
    const int id = next_epic_id_++;
    players_.emplace_back(name, id);
    return id;
}

std::optional<int> GameState::leave(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(players_.begin(), players_.end(), [&](const auto& p) { return p.first == name; });
    if (it == players_.end()) {
        return std::nullopt;
    }
    const int id = it->second;
    players_.erase(it);
    return id;
}

int GameState::connected_players() const {
    std::lock_guard lock(mutex_);
    return int(players_.size());
}

void GameState::mark_engine_initialized() {
    std::lock_guard lock(mutex_);
    initialized_at_ = Clock::now();
}

bool GameState::engine_initialized() const {
    std::lock_guard lock(mutex_);
    return initialized_at_.has_value();
}

long GameState::total_game_duration_seconds() const {
    std::lock_guard lock(mutex_);
    if (!initialized_at_) {
        return 0;
    }
    return long(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *initialized_at_).count());
}

void GameState::set_hung(bool hung) {
    {
        std::lock_guard lock(mutex_);
        hung_ = hung;
    }
    waits_changed_.notify_all();
}

void GameState::wait_while_hung() const {
    std::unique_lock lock(mutex_);
    waits_changed_.wait(lock, [this] { return !hung_; });
}

void GameState::set_silent(bool silent) {
    {
        std::lock_guard lock(mutex_);
        silent_ = silent;
    }
    waits_changed_.notify_all();
}

bool GameState::wait_while_silent(std::chrono::seconds bound) const {
    std::unique_lock lock(mutex_);
    return waits_changed_.wait_for(lock, bound, [this] { return !silent_ || released_; }) && !released_;
}

void GameState::release_waiters() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        hung_ = false;
    }
    waits_changed_.notify_all();
}

void GameState::request_shutdown(Clock::time_point when) {
    std::lock_guard lock(mutex_);
    if (!shutdown_at_ || when < *shutdown_at_) {
        shutdown_at_ = when;
    }
}

bool GameState::shutdown_due() const {
    std::lock_guard lock(mutex_);
    return shutdown_at_ && *shutdown_at_ <= Clock::now();
}

}  // namespace orvane::tools
