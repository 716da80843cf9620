#include "core/monitor.h"

#include "core/i18n.h"
#include "core/setting_numbers.h"

namespace orvane {
namespace {

template <typename T>
std::vector<T> copied(const std::deque<T>& values) {
    return std::vector<T>(values.begin(), values.end());
}

void append_bounded(std::deque<double>& history, double value) {
    history.push_back(value);
    while (history.size() > Monitor::HISTORY_LENGTH) {
        history.pop_front();
    }
}

}  // namespace

Monitor::Monitor(EventBus& bus, ConfigManager& config, Clock& clock)
    : bus_(bus), config_(config), clock_(clock) {
    // The first processor sample only marks the start of the first interval.
    machine_.sample_cpu();
    // A server just started answers soon: it is asked at once, not after the pauses of a silent one.
    server_state_subscription_ = bus_.subscribe(EV::SERVER_STATE, [this](const Payload&) { poke(); });
}

Monitor::~Monitor() {
    bus_.unsubscribe(EV::SERVER_STATE, server_state_subscription_);
    stop();
    std::lock_guard lock(thread_mutex_);
    if (_thread.joinable()) {
        _thread.join();  // its calls to the server are cancelled by the stop
    }
}

void Monitor::start() {
    std::lock_guard lock(thread_mutex_);
    if (running_.exchange(true)) {
        return;
    }
    if (_thread.joinable()) {
        _thread.join();  // a loop told to stop earlier, still finishing its pass
    }
    stop_source_ = std::stop_source();
    {
        std::lock_guard running(loop_mutex_);
        loop_running_ = true;
    }
    _thread = std::jthread([this, stop = stop_source_.get_token()] { _loop(stop); });
}

void Monitor::stop(bool join) {
    running_ = false;
    std::lock_guard lock(thread_mutex_);
    stop_source_.request_stop();
    if (!join || !_thread.joinable()) {
        return;
    }
    // Calls to the server see the stop within about a second; the bound only guards the caller.
    // A loop still busy after it is joined by the next start or by the destructor.
    std::unique_lock wait(loop_mutex_);
    if (loop_ended_.wait_for(wait, std::chrono::seconds(6), [&] { return !loop_running_; })) {
        wait.unlock();
        _thread.join();
    }
}

void Monitor::_loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        _pass();
        if (!clock_.sleep_for(std::chrono::seconds(1), stop)) {
            break;
        }
    }
    std::lock_guard lock(loop_mutex_);
    loop_running_ = false;
    loop_ended_.notify_all();
}

void Monitor::_pass() {
    try {
        const Json settings = config_.snapshot();
        const ActiveServer server = get_active_server(settings);
        const GameApiEndpoint endpoint = watched_game_api(settings);
        const std::string where = server.host + ":" + std::to_string(server.port);
        const std::string api_key = where + " " + endpoint.token + " " + endpoint.pinned_certificate_sha256;
        if (pacing_.server != where) {
            // Another server: nothing learnt of the last one holds for it.
            pacing_ = Pacing{};
            pacing_.server = where;
            std::lock_guard lock(mutex_);
            query_state_.reset();
            query_name_.clear();
        }
        if (poked_.exchange(false)) {
            pacing_.dead_passes = 0;
            pacing_.next_contact.reset();
        }
        const QDateTime now = clock_.now();
        if (!pacing_.next_contact || now >= *pacing_.next_contact || api_key != pacing_.api_key) {
            if (const std::optional<ServerQueryAnswer> query = _poll_query(server)) {
                _pass_with_query(*query, api_key);
            } else {
                _pass_over_https(server, api_key);
            }
        }
        // This machine's own load, whatever the server does: a stopped server is no idle machine.
        const auto cpu = machine_.sample_cpu();
        const auto memory = machine_.sample_memory();
        {
            std::lock_guard lock(mutex_);
            cpu_usage_ = cpu.value_or(cpu_usage_);
            memory_usage_ = memory.value_or(memory_usage_);
            append_bounded(cpu_history_, cpu_usage_);
            append_bounded(mem_history_, memory_usage_);
            published_ = {api_,         query_state_, _published_state(), player_count_, max_players_,
                          server_name_, save_name_,   cpu_usage_,         memory_usage_};
        }
        bus_.emit(EV::MONITOR_TICK);
    } catch (const std::exception& error) {
        bus_.emit(EV::LOG, {{"message", _("监控出错: {}", error)}});
    }
}

void Monitor::_store_state(const Json& answer) {
    std::lock_guard lock(mutex_);
    state_ = answer.is_object() ? answer.value("serverGameState", Json::object()) : Json::object();
    if (!state_.is_object()) {
        state_ = Json::object();
    }
    state_time_ = clock_.now();
    // The server is outside input: a count it cannot have is no count.
    const Json count = state_.value("numConnectedPlayers", Json(0));
    player_count_ = count.is_number_integer() ? int(number_in_range(count, 0, MOST_PLAYERS).value_or(0)) : 0;
}

void Monitor::_refresh_limits() {
    refresh_server_meta();
    Json game_state;
    {
        std::lock_guard lock(mutex_);
        game_state = state_;
    }
    const int limit = detect_max_players(game_state);
    if (limit != 0) {
        std::lock_guard lock(mutex_);
        max_players_ = limit;
    }
}

// Between two fetches a running game goes on: its play time counts on with the clock, so that it
// does not jump once every half minute. Called under the lock.
Json Monitor::_published_state() const {
    Json shown = state_;
    const Json duration = shown.value("totalGameDuration", Json());
    const bool playing = !query_state_ || *query_state_ == ServerQueryState::playing;
    if (playing && duration.is_number() && shown.value("isGameRunning", Json(false)) == Json(true) &&
        shown.value("isGamePaused", Json(false)) != Json(true) && state_time_.isValid()) {
        const qint64 since = std::max<qint64>(0, state_time_.secsTo(clock_.now()));
        shown["totalGameDuration"] = duration.get<double>() + double(since);
    }
    return shown;
}

MonitorReading Monitor::reading() const {
    std::lock_guard lock(mutex_);
    return published_;
}

Json Monitor::state() const {
    std::lock_guard lock(mutex_);
    return _published_state();
}

int Monitor::player_count() const {
    std::lock_guard lock(mutex_);
    return player_count_;
}

int Monitor::max_players() const {
    std::lock_guard lock(mutex_);
    return max_players_;
}

std::string Monitor::server_name() const {
    std::lock_guard lock(mutex_);
    return server_name_;
}

std::string Monitor::save_name() const {
    std::lock_guard lock(mutex_);
    return save_name_;
}

double Monitor::cpu_usage() const {
    std::lock_guard lock(mutex_);
    return cpu_usage_;
}

double Monitor::memory_usage() const {
    std::lock_guard lock(mutex_);
    return memory_usage_;
}

std::vector<double> Monitor::cpu_history() const {
    std::lock_guard lock(mutex_);
    return copied(cpu_history_);
}

std::vector<double> Monitor::mem_history() const {
    std::lock_guard lock(mutex_);
    return copied(mem_history_);
}

void Monitor::clear_for_new_server() {
    std::lock_guard lock(mutex_);
    cpu_history_.clear();
    mem_history_.clear();
    state_ = Json::object();
    player_count_ = 0;
    api_ = ApiState::waiting;
    query_state_.reset();
    published_ = {ApiState::waiting, std::nullopt, Json::object(), 0, max_players_, server_name_,
                  save_name_,        cpu_usage_,   memory_usage_};
}

void Monitor::poke() {
    poked_ = true;
}

}  // namespace orvane
