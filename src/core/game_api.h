#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "config/config_manager.h"
#include "net/http_client.h"

namespace orvane {

// Where a game server's HTTPS API is asked, and with what.
struct GameApiEndpoint {
    std::string host;
    int port = 7777;
    std::string token;  // blank: no Authorization header
    // Base64 SHA-256 of the certificate remembered for this server; empty: any certificate.
    std::string pinned_certificate_sha256;
};

struct GameApiAnswer {
    bool transferred = false;  // an HTTP answer came
    int status = 0;
    Json body;  // the parsed body, null when there was none or it was not JSON
    std::string peer_certificate_sha256;

    // Status 200 with a JSON object: what counts as an answer to a query.
    bool answered() const { return status == 200 && body.is_object(); }
    // The `data` member of an answer; an empty object when it is missing or not an object.
    Json data() const;
    // A call that acts (SaveGame, Shutdown): 204, or 200 without an error envelope.
    bool succeeded() const;
    // The server's errorCode, the HTTP status, or the transfer's failure: for a log line.
    std::string failure() const;
    std::string error;  // the transfer's failure
};

// One POST of {"function", "data"} to https://host:port/api/v1. The server's certificate is its
// own: it is accepted unverified, but must match the pin when one is given. Connecting and waiting
// for the answer are each bounded by `timeout`, and the whole call by `whole_call` when it is set
// (the wait for an answer is only checked about once a second).
// With a session, the call goes over its kept connection (the session must belong to this thread).
GameApiAnswer call_game_api(const GameApiEndpoint& endpoint, const std::string& function, const Json& args,
                            std::chrono::milliseconds timeout, std::stop_token cancel = {},
                            std::chrono::milliseconds whole_call = {}, HttpSession* session = nullptr);

// The request call_game_api sends, for callers that stream a body one way or the other (saves).
// Its body and time limits are the caller's to change.
HttpRequest game_api_request(const GameApiEndpoint& endpoint, const std::string& function, const Json& args,
                             std::chrono::milliseconds timeout);
// An HTTP answer of the API as call_game_api reads it.
GameApiAnswer game_api_answer(const HttpResponse& response);

// The server on this machine as its supervisor reaches it: loopback at its game port, with the
// stored `api_token` (else the token of the monitored entry for this machine at that port), and
// the certificate remembered for that entry.
GameApiEndpoint local_game_api(const Json& settings, int game_port);

// Keeps a token the server on this machine issued: as `api_token`, and in every monitored entry
// that names this machine at that port, since those are the same server. Saves the settings.
void store_local_token(ConfigManager& config, int game_port, const std::string& token);
// Keeps a token in the monitored entry at `index`; false when there is no such entry. Saves.
bool store_entry_token(ConfigManager& config, int index, const std::string& token);

}  // namespace orvane
