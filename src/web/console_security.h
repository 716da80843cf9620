#pragma once

#include <QDateTime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::web {

// 128 random bits from the system's generator, as 32 hexadecimal digits.
std::string random_id();
// Equal texts, compared in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);
// SHA-256 of salt and text, hexadecimal: what a session remembers of the password it was opened with.
std::string salted_digest(std::string_view salt, std::string_view text);

bool is_loopback_address(std::string_view address);

// The login a reader at `remote_address` needs: "password"; "none" on this machine when no
// password is set; "password_missing" elsewhere then, for an open console on the network is unsafe.
std::string login_mode_for(std::string_view remote_address, const std::string& password,
                           bool settings_readable);

// The host part of a Host header ("[::1]:8899" -> "::1", "Name:80" -> "name"), lower case.
std::string host_name_of(std::string_view host_header);

// Whether a request's Host names this console: the address the connection came in on, this
// machine's names, the names of the served certificate, or (on a loopback connection) localhost.
// A page of another site that got its name pointed at this machine names its own host instead.
bool host_allowed(std::string_view host_header, std::string_view local_address,
                  const std::vector<std::string>& own_names);

// This machine's host name, and the same with ".local" (mDNS), lower case.
std::vector<std::string> machine_names();

struct Session {
    std::string csrf;
    std::string password_digest;  // of the password it was opened with
    bool loopback_only = false;   // opened without a password: valid only from this machine
    QDateTime opened;
    QDateTime last_seen;
};

// Logged-in browsers. Every lookup ends a session that was idle or open too long.
class SessionStore {
public:
    static constexpr int IDLE_MINUTES = 30;
    static constexpr int LONGEST_HOURS = 12;
    static constexpr size_t MOST_SESSIONS = 64;

    // The new session's id; the least recently seen goes when the store is full.
    std::string open(const std::string& password_digest, bool loopback_only, const QDateTime& now);
    // The session, touched; none when unknown or expired (and then forgotten).
    std::optional<Session> find(const std::string& id, const QDateTime& now);
    void close(const std::string& id);
    void close_all();

private:
    std::mutex mutex_;
    std::map<std::string, Session> sessions_;
};

// Failed logins per client address: five within a minute pause that address, and each further
// pause is twice as long as the one before (up to a quarter of an hour).
class LoginGuard {
public:
    static constexpr int FREE_FAILURES = 5;
    static constexpr int WINDOW_SECONDS = 60;
    static constexpr int FIRST_PAUSE_SECONDS = 30;
    static constexpr int LONGEST_PAUSE_SECONDS = 900;

    // Seconds until the address may try again; 0 when it may now.
    long long paused_for(const std::string& address, const QDateTime& now);
    // Records a failure; the length of the pause it began, or 0.
    long long failed(const std::string& address, const QDateTime& now);
    void succeeded(const std::string& address);

private:
    struct Record {
        std::deque<QDateTime> failures;  // within the window
        QDateTime paused_until;
        int pauses = 0;
        QDateTime last_failure;
    };
    void _forget_old(const QDateTime& now);

    std::mutex mutex_;
    std::map<std::string, Record> records_;
};

}  // namespace orvane::web
