#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/game_api.h"

namespace orvane {

// How an administration call went. The message is a catalogue text (Chinese) with one "{}" for
// the detail (the server's own words, or the transfer's failure); the window and the web console
// each put it in their reader's language.
struct AdminOutcome {
    bool ok = false;
    std::string message;     // empty on success
    std::string detail;      // raw text for the message's "{}"
    std::string error_code;  // the server's errorCode, when it gave one
    int status = 0;          // the HTTP status, 0 when no answer came

    explicit operator bool() const { return ok; }
    // The message in the program's language.
    std::string text() const;
};

// A save as EnumerateSessions lists it.
struct SaveHeader {
    std::string save_name;
    std::string session_name;
    std::string map_name;
    double play_seconds = 0;
    std::string saved_at;  // the server's text, e.g. "2024.09.14-12.34.56" (UTC)
    bool modded = false;
};

struct SessionSaves {
    std::string session_name;
    std::vector<SaveHeader> saves;  // as the server ordered them (newest first)
};

struct SessionList {
    AdminOutcome outcome;
    std::vector<SessionSaves> sessions;
    int current = -1;  // index of the session in play, -1 when the server did not say
};

// The server's options and the ones that wait for the next restart or load.
struct ServerOptionsState {
    AdminOutcome outcome;
    std::map<std::string, std::string> options;
    std::map<std::string, std::string> pending;
};

// The options the window and the web console edit.
namespace server_option {
inline constexpr const char* AUTOSAVE_INTERVAL = "FG.AutosaveInterval";  // seconds, "300.0"
inline constexpr const char* AUTO_PAUSE = "FG.DSAutoPause";              // "True" / "False"
inline constexpr const char* SAVE_ON_DISCONNECT = "FG.DSAutoSaveOnDisconnect";
inline constexpr const char* NETWORK_QUALITY = "FG.NetworkQuality";           // "0" to "3"
inline constexpr const char* RESTART_TIME_SLOT = "FG.ServerRestartTimeSlot";  // minutes, "1440.0"
}  // namespace server_option

enum class ClaimState { unknown, unclaimed, claimed };

struct ClaimProbe {
    AdminOutcome outcome;  // ok when the state is known
    ClaimState state = ClaimState::unknown;
};

struct TokenOutcome {
    AdminOutcome outcome;
    std::string token;  // the verified application token on success
};

struct CommandOutcome {
    AdminOutcome outcome;
    std::string output;  // the console's lines, joined by "\n"
};

// The game server's administration functions over its HTTPS API, as the window and the web
// console use them: one synchronous call each, meant for a worker thread. Passwords given here
// go to the server and nowhere else.
class GameAdmin {
public:
    explicit GameAdmin(GameApiEndpoint endpoint, std::stop_token cancel = {});

    // Whether the server still waits for its first administrator.
    ClaimProbe claim_state();
    // Claims a fresh server (its name and admin password), then obtains an application token.
    TokenOutcome claim_and_get_token(const std::string& server_name, const std::string& admin_password);
    // Logs in to a claimed server with the admin password, then obtains an application token.
    TokenOutcome log_in_and_get_token(const std::string& admin_password);
    // Whether the endpoint's token is taken.
    AdminOutcome verify_token();

    CommandOutcome run_command(const std::string& command);

    SessionList sessions();
    // The session the server loads when it starts; empty when it did not say.
    std::string auto_load_session();
    AdminOutcome save_game(const std::string& save_name);
    AdminOutcome set_auto_load_session(const std::string& session_name);
    // The server answers at once and then loads: its API is down until the load ended.
    AdminOutcome load_game(const std::string& save_name);
    AdminOutcome delete_save(const std::string& save_name);
    // Streams the save into `path` through an atomic write: the file is whole or untouched.
    AdminOutcome download_save(const std::string& save_name, const std::string& path);
    // Streams the save to `sink` (false from it aborts); `started` runs once before the first byte
    // with the file's length, -1 when the server did not say.
    AdminOutcome download_save_to(const std::string& save_name,
                                  const std::function<bool(std::string_view)>& sink,
                                  const std::function<void(long long length)>& started = {});
    AdminOutcome upload_save(const std::string& save_name, const std::string& path, bool load);
    AdminOutcome upload_save_bytes(const std::string& save_name, std::string_view bytes, bool load);

    ServerOptionsState server_options();
    AdminOutcome apply_server_options(const std::map<std::string, std::string>& updated);
    // An empty password removes it.
    AdminOutcome set_client_password(const std::string& password);

    // The application token in the output of server.GenerateAPIToken, empty when there is none.
    static std::string token_in_output(const std::string& output);
    // "2024.09.14-12.34.56" (UTC) as local "2024-09-14 14:34", or the text as it came.
    static std::string local_save_time(const std::string& saved_at);

private:
    GameApiAnswer _call(const std::string& function, const Json& args, const std::string& token,
                        std::chrono::milliseconds whole_call);
    TokenOutcome _token_with(const std::string& login_token);
    AdminOutcome _upload(const std::string& save_name, std::function<long long(char*, size_t)> source,
                         long long size, bool load);

    GameApiEndpoint endpoint_;
    std::stop_token cancel_;
};

// What is wrong with a save name the server is to make a file of (a catalogue text), or null
// when it is fine: empty, a folder or drive part, a character no file system takes, too long.
const char* save_name_problem(const std::string& name);

// The failure of an answer as the user reads it: every error code and transfer failure has its
// own message.
AdminOutcome admin_outcome(const GameApiAnswer& answer);

}  // namespace orvane
