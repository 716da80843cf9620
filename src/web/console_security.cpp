/*
 * Decides who may talk to the console: which login a client address needs, which Host values name
 * this machine, which session ids are alive and how long an address must wait after failed logins.
 * SessionStore and LoginGuard each keep a map under a mutex of their own and take the time from
 * the caller, so expiry is worked out when a method is called and no timer runs. LoginGuard only
 * counts and reports: the caller has to ask paused_for before a try and then report failed or
 * succeeded.
 */
#include "web/console_security.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <QSysInfo>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace orvane::web {
namespace {

// An address that is not paused loses its record this long after its last failure, and with it the
// pause count, so its next pause is the shortest again.
constexpr int kForgetAfterSeconds = 3600;
// Bounds the memory that failures from many different addresses can take.
constexpr size_t kMostAddresses = 4096;

std::string hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first: the byte 0x3f becomes "3f".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned parameter matters: tolower is undefined for the negative values a plain char
    // can have.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// "::ffff:192.168.1.5" -> "192.168.1.5": a v4 client of a v6 socket.
std::string plain_address(std::string_view address) {
    // Lower case comes first so that "::FFFF:" is recognised too. The dot is required because
    // "::ffff:c0a8:105" without its prefix would be no IPv4 text.
    const std::string text = lower(address);
    return text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos ? text.substr(7) : text;
}

}  // namespace

std::string random_id() {
    unsigned char bytes[16];
    // Only 1 means success. Going on after a failure would make an id out of uninitialised bytes.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random numbers");
    }
    return hex(bytes, sizeof bytes);
}

bool same_secret(std::string_view a, std::string_view b) {
    // Digests first: equal lengths for the comparison, whatever the texts.
    unsigned char da[SHA256_DIGEST_LENGTH];
    unsigned char db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
    return CRYPTO_memcmp(da, db, SHA256_DIGEST_LENGTH) == 0;
}

std::string salted_digest(std::string_view salt, std::string_view text) {
    std::string joined(salt);
    // The separator keeps "ab" + "c" apart from "a" + "bc", as long as the salt has no line break.
    joined += '\n';
    joined += text;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    // This copy holds the text in the clear. A plain memset just before the string is destroyed
    // could be optimised away.
    OPENSSL_cleanse(joined.data(), joined.size());
    return hex(digest, sizeof digest);
}

bool is_loopback_address(std::string_view address) {
    const std::string plain = plain_address(address);
    if (plain == "::1") {
        return true;
    }
    // An IPv4 literal 127.x.y.z, not a name that merely begins so.
    int parts = 0;
    size_t at = 0;
    // With <= a trailing dot is still seen: "127.0.0." ends in an empty part and is refused. An
    // empty address is refused the same way.
    while (at <= plain.size()) {
        const size_t dot = std::min(plain.find('.', at), plain.size());
        const std::string part = plain.substr(at, dot - at);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255 || (parts == 0 && part != "127")) {
            return false;
        }
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

std::string login_mode_for(std::string_view remote_address, const std::string& password,
                           bool settings_readable) {
    // With unreadable settings an empty password may just be an unknown one, so a login is still
    // asked for, even on this machine.
    if (!password.empty() || !settings_readable) {
        return "password";
    }
    return is_loopback_address(remote_address) ? "none" : "password_missing";
}

std::string host_name_of(std::string_view host_header) {
    std::string text = lower(host_header);
    // Brackets are handled before the port, since an IPv6 address has colons itself. A missing "]"
    // gives an empty name, which host_allowed refuses.
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        return close == std::string::npos ? std::string() : text.substr(1, close - 1);
    }
    if (const size_t colon = text.find(':'); colon != std::string::npos) {
        text.resize(colon);
    }
    while (!text.empty() && text.back() == '.') {
        text.pop_back();  // "name." is the same name
    }
    return text;
}

bool host_allowed(std::string_view host_header, std::string_view local_address,
                  const std::vector<std::string>& own_names) {
    const std::string name = host_name_of(host_header);
    if (name.empty()) {
        return false;
    }
    if (name == plain_address(local_address)) {
        return true;
    }
    // Loopback names count only when the connection itself came in on a loopback address.
    if (is_loopback_address(local_address) && (name == "localhost" || is_loopback_address(name))) {
        return true;
    }
    // An exact comparison with a lower-case name, so own_names must be in lower case already.
    return std::find(own_names.begin(), own_names.end(), name) != own_names.end();
}

std::vector<std::string> machine_names() {
    const std::string name = lower(QSysInfo::machineHostName().toStdString());
    if (name.empty()) {
        return {};
    }
    std::vector<std::string> names = {name};
    // "Box" gives "box" and "box.local"; a name that already has a dot, such as "box.lan", stays
    // alone.
    if (name.find('.') == std::string::npos) {
        names.push_back(name + ".local");
    }
    return names;
}

std::string SessionStore::open(const std::string& password_digest, bool loopback_only, const QDateTime& now) {
    const std::lock_guard lock(mutex_);
    // Room is made before the insertion, so the map never grows beyond MOST_SESSIONS.
    if (sessions_.size() >= MOST_SESSIONS) {
        const auto oldest = std::min_element(
            sessions_.begin(), sessions_.end(),
            [](const auto& a, const auto& b) { return a.second.last_seen < b.second.last_seen; });
        sessions_.erase(oldest);
    }
    const std::string id = random_id();
    // The CSRF token is a second random value, so knowing it does not reveal the session id.
    sessions_[id] = Session{random_id(), password_digest, loopback_only, now, now};
    return id;
}

// Returns a copy, so the caller holds nothing inside the map once the lock is released.
std::optional<Session> SessionStore::find(const std::string& id, const QDateTime& now) {
    const std::lock_guard lock(mutex_);
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) {
        return std::nullopt;
    }
    Session& session = found->second;
    // Ends after more than 1800 seconds idle or 43200 seconds open; exactly 1800 idle still
    // passes. A clock set back to before the opening ends the session too, since its age can no
    // longer be told.
    if (session.last_seen.secsTo(now) > IDLE_MINUTES * 60 ||
        session.opened.secsTo(now) > LONGEST_HOURS * 3600 || now < session.opened) {
        sessions_.erase(found);
        return std::nullopt;
    }
    // Only the idle time starts afresh; opened stays, so steady use cannot stretch the total
    // limit.
    session.last_seen = now;
    return session;
}

void SessionStore::close(const std::string& id) {
    const std::lock_guard lock(mutex_);
    sessions_.erase(id);
}

void SessionStore::close_all() {
    const std::lock_guard lock(mutex_);
    sessions_.clear();
}

long long LoginGuard::paused_for(const std::string& address, const QDateTime& now) {
    const std::lock_guard lock(mutex_);
    const auto found = records_.find(address);
    if (found == records_.end() || !found->second.paused_until.isValid() ||
        found->second.paused_until <= now) {
        return 0;
    }
    // Whole seconds, rounded up, so that "0" never means "still paused".
    return (now.msecsTo(found->second.paused_until) + 999) / 1000;
}

long long LoginGuard::failed(const std::string& address, const QDateTime& now) {
    const std::lock_guard lock(mutex_);
    // Runs before the record is looked up, because it may erase that very record, and it leaves
    // room for one new entry.
    _forget_old(now);
    Record& record = records_[address];
    record.last_failure = now;
    record.failures.push_back(now);
    // Failures 60 or more seconds old no longer count. The one just added has age 0 and stays.
    while (!record.failures.empty() && record.failures.front().secsTo(now) >= WINDOW_SECONDS) {
        record.failures.pop_front();
    }
    // Once paused, every further failure pauses again, each time for longer.
    if (record.pauses == 0 && record.failures.size() < size_t(FREE_FAILURES)) {
        return 0;
    }
    // Pauses run 30, 60, 120, 240, 480 and then 900 seconds, where 960 is cut to the limit.
    // Holding the shift at 10 keeps a long row of pauses from overflowing.
    const long long pause = std::min<long long>(
        LONGEST_PAUSE_SECONDS, (long long)FIRST_PAUSE_SECONDS << std::min(record.pauses, 10));
    ++record.pauses;
    // The old failures are not needed any more: from here on the pause count alone makes the next
    // failure pause.
    record.failures.clear();
    record.paused_until = now.addSecs(pause);
    return pause;
}

void LoginGuard::succeeded(const std::string& address) {
    const std::lock_guard lock(mutex_);
    // Drops the pause count as well, so the address has its free failures again.
    records_.erase(address);
}

// The caller must hold mutex_, which is not recursive.
void LoginGuard::_forget_old(const QDateTime& now) {
    for (auto it = records_.begin(); it != records_.end();) {
        const bool paused = it->second.paused_until.isValid() && it->second.paused_until > now;
        if (!paused && it->second.last_failure.secsTo(now) > kForgetAfterSeconds) {
            it = records_.erase(it);
        } else {
            ++it;
        }
    }
    while (records_.size() >= kMostAddresses) {
        const auto oldest = std::min_element(
            records_.begin(), records_.end(),
            [](const auto& a, const auto& b) { return a.second.last_failure < b.second.last_failure; });
        records_.erase(oldest);
    }
}

}  // namespace orvane::web
