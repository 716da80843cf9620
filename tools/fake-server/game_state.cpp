/*
 * Holds the simulated server's state: players, claim and passwords, tokens, options, session
 * loading and shutdown time. Methods lock mutex_ for their whole access, and threads blocked in
 * the two wait methods sleep on waits_changed_ until a setter, tick() or release_waiters() wakes
 * them. Loading runs in two steps: begin_loading() sets a deadline, and a later tick() past it
 * switches the session and applies held-back options. The counters in versions_ go up as parts of
 * the state change, so a caller can compare two snapshots to see what moved.
 */
#include "game_state.h"

#include <algorithm>
#include <random>

namespace orvane::tools {

// The other members read script_, not the moved-from parameter, so script_ must be declared before
// them in the class. The scripted API token is registered only on a server that starts claimed.
GameState::GameState(SimScript script, int player_limit, std::filesystem::path save_dir)
    : script_(std::move(script)),
      player_limit_(player_limit),
      save_dir_(std::move(save_dir)),
      silent_(script_.silent_api),
      claimed_(script_.claimed),
      server_name_(script_.server_name),
      admin_password_(script_.admin_password),
      client_password_(script_.client_password),
      active_session_(script_.session_name),
      auto_load_session_(script_.session_name) {
    if (claimed_ && !script_.api_token.empty()) {
        tokens_[script_.api_token] = Privilege::APIToken;
    }
}

// Names are not checked for duplicates: joining twice under one name makes two entries with
// different ids, and leave() removes the earlier one first.
int GameState::join(const std::string& name) {
    std::lock_guard lock(mutex_);
    const int id = next_epic_id_++;
    players_.emplace_back(name, id);
    ++versions_[0];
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
    ++versions_[0];
    return id;
}

int GameState::connected_players() const {
    std::lock_guard lock(mutex_);
    return int(players_.size());
}

void GameState::mark_engine_initialized() {
    std::lock_guard lock(mutex_);
    initialized_at_ = Clock::now();
    ++versions_[0];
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
    // The cast drops fractions, so 2.9 seconds count as 2.
    return long(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *initialized_at_).count());
}

void GameState::set_hung(bool hung) {
    {
        std::lock_guard lock(mutex_);
        hung_ = hung;
    }
    waits_changed_.notify_all();
}

bool GameState::hung() const {
    std::lock_guard lock(mutex_);
    return hung_;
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

// Loading counts as silence too. Returns true once both are over, and false if bound runs out
// first or release_waiters() was called. A passed loading deadline is not enough by itself: tick()
// has to clear it.
bool GameState::wait_while_silent(std::chrono::seconds bound) const {
    std::unique_lock lock(mutex_);
    return waits_changed_.wait_for(lock, bound, [this] {
        // released_ ends the wait at once, and the check after it turns that outcome into false.
        return (!silent_ && !loading_until_) || released_;
    }) && !released_;
}

void GameState::release_waiters() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        // wait_while_hung() does not look at released_, so its waiters get free only through this
        // flag.
        hung_ = false;
    }
    waits_changed_.notify_all();
}

void GameState::request_shutdown(Clock::time_point when) {
    std::lock_guard lock(mutex_);
    // The earliest request wins: after one for 30 seconds from now, one for 10 moves the shutdown
    // forward, and one for 60 changes nothing.
    if (!shutdown_at_ || when < *shutdown_at_) {
        shutdown_at_ = when;
    }
}

bool GameState::shutdown_due() const {
    std::lock_guard lock(mutex_);
    return shutdown_at_ && *shutdown_at_ <= Clock::now();
}

namespace {

// Shaped like the real server's: base64 of {"pl": "<level>"}, a dot, 64 hex digits.
std::string random_token(Privilege privilege) {
    static const char* payloads[] = {"eyJwbCI6ICJDbGllbnQifQ==", "eyJwbCI6ICJBZG1pbmlzdHJhdG9yIn0=",
                                     "eyJwbCI6ICJJbml0aWFsQWRtaW4ifQ==", "eyJwbCI6ICJBUElUb2tlbiJ9"};
    static std::mt19937_64 random{std::random_device{}()};
    // The enum's value is the index, so payloads must keep the order of Privilege.
    std::string token = std::string(payloads[int(privilege)]) + ".";
    for (int digit = 0; digit < 64; ++digit) {
        token += "0123456789ABCDEF"[random() % 16];
    }
    return token;
}

}  // namespace

bool GameState::claimed() const {
    std::lock_guard lock(mutex_);
    return claimed_;
}

std::string GameState::server_name() const {
    std::lock_guard lock(mutex_);
    return server_name_;
}

// Only the first claim succeeds; later ones return false and leave name, password and tokens as
// they were.
bool GameState::claim(const std::string& name, const std::string& admin_password) {
    std::lock_guard lock(mutex_);
    if (claimed_) {
        return false;
    }
    claimed_ = true;
    server_name_ = name;
    admin_password_ = admin_password;
    // The InitialAdmin tokens had one use.
    std::erase_if(tokens_, [](const auto& entry) { return entry.second == Privilege::InitialAdmin; });
    ++versions_[0];
    return true;
}

void GameState::rename(const std::string& name) {
    std::lock_guard lock(mutex_);
    server_name_ = name;
}

// Before the claim no password matches, not even one set by the script, and an empty stored
// password matches nothing.
bool GameState::is_admin_password(const std::string& password) const {
    std::lock_guard lock(mutex_);
    return claimed_ && !admin_password_.empty() && password == admin_password_;
}

bool GameState::is_client_password(const std::string& password) const {
    std::lock_guard lock(mutex_);
    return !client_password_.empty() && password == client_password_;
}

bool GameState::has_client_password() const {
    std::lock_guard lock(mutex_);
    return !client_password_.empty();
}

// Refuses the admin password, so that one password does not stand for two privileges here. An
// empty one is accepted and removes client access by password, since is_client_password() then
// matches nothing.
bool GameState::set_client_password(const std::string& password) {
    std::lock_guard lock(mutex_);
    if (!password.empty() && password == admin_password_) {
        return false;
    }
    client_password_ = password;
    return true;
}

std::string GameState::issue_token(Privilege privilege) {
    const std::string token = random_token(privilege);
    std::lock_guard lock(mutex_);
    tokens_[token] = privilege;
    return token;
}

std::optional<Privilege> GameState::privilege_of(const std::string& token) const {
    std::lock_guard lock(mutex_);
    const auto found = tokens_.find(token);
    return found == tokens_.end() ? std::nullopt : std::optional(found->second);
}

// Tokens of other privileges stay valid.
void GameState::invalidate_api_tokens() {
    std::lock_guard lock(mutex_);
    std::erase_if(tokens_, [](const auto& entry) { return entry.second == Privilege::APIToken; });
}

std::string GameState::active_session() const {
    std::lock_guard lock(mutex_);
    return active_session_;
}

std::string GameState::auto_load_session() const {
    std::lock_guard lock(mutex_);
    return auto_load_session_;
}

void GameState::set_auto_load_session(const std::string& session) {
    std::lock_guard lock(mutex_);
    auto_load_session_ = session;
    ++versions_[0];
}

void GameState::set_options(json options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
}

GameState::json GameState::options() const {
    std::lock_guard lock(mutex_);
    return options_;
}

GameState::json GameState::pending_options() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

// Splits an update by key: those listed in script_.pending_options wait in pending_ until tick()
// finishes a load, the rest apply now. With "a" listed, {"a": 1, "b": 2} changes b at once and
// holds a back.
void GameState::apply_options(const json& updated) {
    std::lock_guard lock(mutex_);
    const auto& later = script_.pending_options;
    for (const auto& [key, value] : updated.items()) {
        if (std::find(later.begin(), later.end(), key) != later.end()) {
            pending_[key] = value;
        } else {
            options_[key] = value;
        }
    }
    ++versions_[1];
}

// A call during a load replaces both its deadline and its session. Without a session, the active
// one stays in place when loading ends.
void GameState::begin_loading(double seconds, std::optional<std::string> session) {
    {
        std::lock_guard lock(mutex_);
        loading_until_ = Clock::now() +
                         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        loading_session_ = std::move(session);
        ++versions_[0];
    }
    waits_changed_.notify_all();
}

// Stays true after the deadline has passed until tick() handles it.
bool GameState::loading() const {
    std::lock_guard lock(mutex_);
    return loading_until_.has_value();
}

// Has to be called repeatedly, since nothing else completes a load. It does nothing while no load
// is running or the deadline is still ahead.
void GameState::tick() {
    {
        std::lock_guard lock(mutex_);
        if (!loading_until_ || *loading_until_ > Clock::now()) {
            return;
        }
        loading_until_.reset();
        if (loading_session_) {
            active_session_ = *loading_session_;
            loading_session_.reset();
        }
        for (const auto& [key, value] : pending_.items()) {
            options_[key] = value;
        }
        // The options counter rises only if held-back values were really applied; the two below
        // rise after each finished load.
        if (!pending_.empty()) {
            pending_ = json::object();
            ++versions_[1];
        }
        ++versions_[0];
        ++versions_[3];
    }
    // Clearing loading_until_ may let wait_while_silent() return, so its waiters must check again.
    waits_changed_.notify_all();
}

void GameState::bump(Part part) {
    std::lock_guard lock(mutex_);
    // The numeric value of Part is the key in versions_, the same numbering as the literal indexes
    // used above.
    ++versions_[static_cast<std::uint8_t>(part)];
}

std::map<std::uint8_t, std::uint16_t> GameState::versions() const {
    std::lock_guard lock(mutex_);
    return versions_;
}

}  // namespace orvane::tools
