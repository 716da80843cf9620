/*
 * Finds the server's name, its save name and its player limit, trying several sources for each in
 * a fixed order. For the server name the query port comes first, then the game state, the server
 * options, the local ServerSettings.ini and last the name in the settings entry.
 * refresh_server_meta works on a copy of the game state and takes the lock only for short reads
 * and stores, so no API call runs while it is held. detect_max_players stores nothing itself and
 * leaves that to its caller.
 */
#include <QFile>
#include <QRegularExpression>
#include <array>

#include "core/monitor.h"
#include "core/setting_numbers.h"
#include "core/utils.h"
#include "platform/dedicated_server.h"

namespace orvane {
namespace {

constexpr std::array<const char*, 5> SERVER_NAME_KEYS = {"serverName", "ServerName", "mServerName", "name",
                                                         "Name"};
constexpr std::array<const char*, 4> SAVE_NAME_KEYS = {"CurrentSaveName", "SaveName", "currentSaveName",
                                                       "saveName"};

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// The first key whose value is a text that is not blank, trimmed.
template <size_t N>
std::string first_text(const Json& object, const std::array<const char*, N>& keys) {
    if (!object.is_object()) {
        return {};
    }
    for (const char* key : keys) {
        const auto found = object.find(key);
        if (found != object.end() && found->is_string() && !trimmed(found->get<std::string>()).empty()) {
            return trimmed(found->get<std::string>());
        }
    }
    return {};
}

// A save name is preferred, and a session without one goes by its session name. The argument must
// be an object, since value() throws on other types; the callers check this first.
std::string session_candidate(const Json& session) {
    std::string name = first_text(session, SAVE_NAME_KEYS);
    if (name.empty()) {
        const Json upper = session.value("SessionName", Json());
        const bool upper_set = upper.is_string() && !upper.get<std::string>().empty();
        const Json chosen = upper_set ? upper : session.value("sessionName", Json());
        name = chosen.is_string() ? trimmed(chosen.get<std::string>()) : "";
    }
    return name;
}

bool has_players(const Json& session) {
    for (const char* key : {"NumConnectedPlayers", "numConnectedPlayers"}) {
        const auto found = session.find(key);
        if (found != session.end() && found->is_number() && found->get<double>() != 0) {
            return true;
        }
    }
    return false;
}

// The file's text with undecodable bytes dropped.
QString read_config_file(const std::string& install_root, const char* name) {
    QFile file(QString::fromStdString(get_paths(install_root).server_dir) + "/FactoryGame/Saved/Config/" +
               platform::dedicated_server::CONFIG_PLATFORM_FOLDER + "/" + name);
    // A file that cannot be opened reads as empty text, so the callers' patterns simply find
    // nothing.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).remove(QChar::ReplacementCharacter);
}

}  // namespace

std::string Monitor::_install_root() const {
    const Json root = config_.get("install_path", "");
    // A path that is no text counts as unset, and an empty root makes the callers skip the local
    // files.
    return root.is_string() ? root.get<std::string>() : "";
}

std::string Monitor::_save_name_from_sessions(const Json& result, const Json& state) const {
    // value() throws when the result is no object; the try block in refresh_server_meta catches
    // that and the old save name stays.
    const Json sessions = result.value("sessions", Json::array());
    if (!sessions.is_array()) {
        return {};
    }
    // The real server says which session is in play; that one wins whatever the player counts say.
    const Json current = result.value("currentSessionIndex", Json());
    // With two sessions an index of 2 or -1 is ignored and the searches below decide.
    if (current.is_number_integer() && current.get<long long>() >= 0 &&
        current.get<long long>() < static_cast<long long>(sessions.size())) {
        const Json& chosen = sessions[current.get<size_t>()];
        // A current session without a usable name does not end the search.
        if (const std::string name = chosen.is_object() ? session_candidate(chosen) : ""; !name.empty()) {
            return name;
        }
    }
    const std::string active = first_text(state, std::array<const char*, 1>{"activeSessionName"});
    if (!active.empty()) {
        for (const Json& session : sessions) {
            const std::string name = session.is_object() ? session_candidate(session) : "";
            // The comparison is on the session name, but the result is the candidate, which may be
            // the save name of that session.
            if (!name.empty() &&
                first_text(session, std::array<const char*, 2>{"SessionName", "sessionName"}) == active) {
                return name;
            }
        }
    }
    // Otherwise the first session with players, else the first one named.
    std::string fallback;
    for (const Json& session : sessions) {
        const std::string name = session.is_object() ? session_candidate(session) : "";
        if (name.empty()) {
            continue;
        }
        // Given A without players and B with two, B is returned at once; if neither has players, A
        // is.
        if (has_players(session)) {
            return name;
        }
        if (fallback.empty()) {
            fallback = name;
        }
    }
    return fallback;
}

void Monitor::refresh_server_meta() {
    // state() takes the lock itself, and the mutex is not recursive, so this call must stay
    // outside the locked blocks.
    const Json game_state = state();
    try {
        // The name the query port told is the server's own: nothing else replaces it.
        bool told = false;
        {
            std::lock_guard lock(mutex_);
            if (!query_name_.empty()) {
                server_name_ = query_name_;
                told = true;
            }
        }
        if (const std::string name = first_text(game_state, SERVER_NAME_KEYS); !name.empty() && !told) {
            std::lock_guard lock(mutex_);
            server_name_ = name;
        }
        // A name kept from an earlier refresh counts as well, so this extra request is made only
        // while none is known.
        if (server_name().empty()) {
            const Json options = query_api_function("GetServerOptions");
            // The options may come nested under serverOptions or flat, and the search covers
            // either form.
            const Json scanned = options.contains("serverOptions") ? options["serverOptions"] : options;
            if (const std::string name = first_text(scanned, SERVER_NAME_KEYS); !name.empty()) {
                std::lock_guard lock(mutex_);
                server_name_ = name;
            }
        }
        const std::string save =
            _save_name_from_sessions(query_api_function("EnumerateSessions"), game_state);
        // A failed call or a list without names gives an empty text, which must not wipe the last
        // known save name.
        if (!save.empty()) {
            std::lock_guard lock(mutex_);
            save_name_ = save;
        }
    } catch (const std::exception&) {
        // what was found so far stays
    }
    const std::string root = _install_root();
    if (server_name().empty() && !root.empty()) {
        static const QRegularExpression pattern(QStringLiteral("ServerName\\s*=\\s*(.+)"));
        // Without a match captured(1) is empty, and the settings entry's name is tried next.
        const QString name =
            pattern.match(read_config_file(root, "ServerSettings.ini")).captured(1).trimmed();
        if (!name.isEmpty()) {
            std::lock_guard lock(mutex_);
            server_name_ = name.toStdString();
        }
    }
    if (server_name().empty()) {
        // The settings are read before the lock is taken, so it is held for the assignment alone.
        const std::string entry_name = get_active_server(config_).name;
        std::lock_guard lock(mutex_);
        server_name_ = entry_name;
    }
}

// A result of 0 means that no limit was found; _refresh_limits then keeps the earlier one.
int Monitor::detect_max_players(const Json& game_state) const {
    if (game_state.is_object()) {
        for (const char* key : {"maxPlayers", "playerLimit", "max_players"}) {
            const auto found = game_state.find(key);
            if (found != game_state.end() && found->is_number_integer()) {
                // A value out of range, such as 0, does not end the search: the next key is tried,
                // then the local file.
                if (const auto limit = number_in_range(*found, 1, MOST_PLAYERS)) {
                    return int(*limit);
                }
            }
        }
    }
    const std::string root = _install_root();
    if (root.empty()) {
        return 0;
    }
    static const QRegularExpression pattern(QStringLiteral("MaxPlayers\\s*=\\s*(\\d+)"));
    bool ok = false;
    // toInt clears ok both for the empty text of a missing entry and for a number too large for
    // int, so either case ends as 0.
    const int limit = pattern.match(read_config_file(root, "Game.ini")).captured(1).toInt(&ok);
    return ok && limit >= 1 && limit <= MOST_PLAYERS ? limit : 0;
}

}  // namespace orvane
