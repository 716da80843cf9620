// How often the monitor asks the watched server what: the query port every pass, the HTTPS API
// only for what changed; the HTTPS API every pass where the query port is silent; and less and
// less of anything for a server that answers nothing.
#include <chrono>

#include "core/monitor.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr int kQueryMissesBeforeHttpsOnly = 3;
constexpr auto kQueryRetry = 30s;     // how often a silent query port is tried again
constexpr auto kUnreachedRetry = 5s;  // a query port that answers while the HTTPS API does not
// An unanswered server is asked every pass for a while, then every 5 s, then every 15 s: a dead
// address must not be polled at a high rate for long.
constexpr int kDeadPassesBeforeSlow = 10;
constexpr int kDeadPassesBeforeSlower = 60;
constexpr auto kSlowContact = 5s;
constexpr auto kSlowerContact = 15s;

qint64 seconds_between(const QDateTime& from, const QDateTime& to) {
    return from.secsTo(to);
}

}  // namespace

std::optional<ServerQueryAnswer> Monitor::_poll_query(const ActiveServer& server) {
    if (pacing_.https_only && pacing_.query_retry && clock_.now() < *pacing_.query_retry) {
        return std::nullopt;
    }
    return query_.poll(server.host, server.port, QUERY_WAIT);
}

void Monitor::_pass_with_query(const ServerQueryAnswer& query, const std::string& api_key) {
    const QDateTime now = clock_.now();
    pacing_.query_misses = 0;
    pacing_.https_only = false;
    pacing_.query_retry.reset();
    pacing_.dead_passes = 0;
    pacing_.next_contact.reset();
    {
        std::lock_guard lock(mutex_);
        query_state_ = query.state;
        if (!query.name.empty()) {
            query_name_ = query.name;
            server_name_ = query.name;  // the server's own name comes first
        }
    }
    if (query.state == ServerQueryState::loading || query.state == ServerQueryState::offline) {
        // Its HTTPS API is down meanwhile: nothing to ask, and what it said before no longer holds.
        _store_state(Json());
        std::lock_guard lock(mutex_);
        api_ = ApiState::unreachable;
        pacing_.state_version.reset();
        return;
    }
    const std::optional<std::uint16_t> version = query.version(ServerSubState::game_state);
    const bool first = !pacing_.state_fetched;
    const bool due = first || seconds_between(*pacing_.state_fetched, now) >= STATE_REFRESH.count();
    const bool retry = !first && !pacing_.state_transferred &&
                       seconds_between(*pacing_.state_fetched, now) >= kUnreachedRetry.count();
    // A server that tells no version of its state is asked every time.
    const bool changed = !version || version != pacing_.state_version;
    bool fetched_answer = false;
    if (due || changed || retry || api_key != pacing_.api_key) {
        const Answer answer = _call("QueryServerState", Json::object(), 2);
        {
            std::lock_guard lock(mutex_);
            api_ = answer.api;
        }
        _store_state(answer.answered ? answer.data : Json());
        pacing_.state_fetched = now;
        pacing_.state_version = version;
        pacing_.api_key = api_key;
        pacing_.state_transferred = answer.transferred;
        fetched_answer = answer.answered;
    }
    // The save in play changes with the saves, or with a load (which changes the state too).
    const std::optional<std::uint16_t> saves = query.version(ServerSubState::save_collection);
    const bool answering = [&] {
        std::lock_guard lock(mutex_);
        return api_ == ApiState::answering;
    }();
    if (answering && (!saves || saves != pacing_.saves_version || (fetched_answer && due))) {
        pacing_.saves_version = saves;
        _refresh_limits();
    }
}

void Monitor::_pass_over_https(const ActiveServer& server, const std::string& api_key) {
    const Answer answer = _call("QueryServerState", Json::object(), 2);
    ApiState api = answer.api;
    {
        std::lock_guard lock(mutex_);
        api_ = api;
        query_state_.reset();
    }
    _store_state(answer.answered ? answer.data : Json());
    pacing_.api_key = api_key;
    pacing_.state_version.reset();
    pacing_.saves_version.reset();
    if (answer.answered && ++_meta_tick % 30 == 1) {
        _refresh_limits();
    }
    const bool reached = answer.transferred || api == ApiState::certificate_changed;
    if (!reached) {
        _pace_unanswered();
        return;
    }
    pacing_.dead_passes = 0;
    pacing_.next_contact.reset();
    // The server is there, its query port is not: a firewall, or a server that has none.
    if (server.port >= 0 && ++pacing_.query_misses >= kQueryMissesBeforeHttpsOnly) {
        pacing_.https_only = true;
        const QDateTime now = clock_.now();
        if (!pacing_.query_retry || now >= *pacing_.query_retry) {
            pacing_.query_retry = now.addSecs(kQueryRetry.count());
        }
    }
}

void Monitor::_pace_unanswered() {
    ++pacing_.dead_passes;
    // What comes back may be another run of the server: it is asked everything afresh.
    pacing_.state_fetched.reset();
    pacing_.state_version.reset();
    pacing_.saves_version.reset();
    const QDateTime now = clock_.now();
    if (pacing_.dead_passes >= kDeadPassesBeforeSlower) {
        pacing_.next_contact = now.addSecs(kSlowerContact.count());
    } else if (pacing_.dead_passes >= kDeadPassesBeforeSlow) {
        pacing_.next_contact = now.addSecs(kSlowContact.count());
    }
}

}  // namespace orvane
