/*
 * Answers the simulator's HTTPS calls: one POST route takes a JSON envelope, picks a handler by
 * its function name and builds the reply from GameState, the save folder and the script. A request
 * first waits out a hang or a silence, is then parsed, and meets scripted answers, the token check
 * and the privilege check before call() hands it on. Handlers run on the HTTP library's threads,
 * so what they share sits in GameState, with a mutex for the call log and an atomic for the
 * pending shutdown. start() has to succeed before anything is served.
 */
#include "server_api.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "files.h"
#include "save_files.h"

namespace orvane::tools {

// Members in the order the real server writes them.
using json = nlohmann::ordered_json;

namespace {

constexpr const char* kJsonType = "application/json;charset=utf-8";

// Long past any client's time-out, yet short enough that no thread waits for ever.
constexpr std::chrono::seconds kSilenceBound{60};

// The socket of the connection this thread serves: TLS is set up on the thread that then runs the
// handler, so a silent handler can drop its connection without an answer.
thread_local int t_connection_fd = -1;

// OpenSSL calls this as a handshake moves from state to state, so the descriptor is in place
// before the handler runs. A pooled thread overwrites it with its next connection.
void note_connection(const SSL* ssl, int, int) {
    t_connection_fd = SSL_get_fd(ssl);
}

// A false return leaves server_ invalid, which start() then reports as a failed TLS set-up.
bool set_up_tls(SSL_CTX& ctx, const Certificate& certificate) {
    SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    // The certificate goes in before the key: OpenSSL then refuses a key that does not belong to
    // it.
    if (SSL_CTX_use_certificate(&ctx, certificate.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(&ctx, certificate.key.get()) != 1) {
        return false;
    }
    for (const auto& extra : certificate.chain) {
        // add1 takes a reference of its own, so the Certificate keeps owning its chain entries.
        if (SSL_CTX_add1_chain_cert(&ctx, extra.get()) != 1) {
            return false;
        }
    }
    SSL_CTX_set_info_callback(&ctx, note_connection);
    return true;
}

// The body goes out as the script holds it, with no envelope around it; without one only the
// status is set.
void reply_scripted(httplib::Response& res, const ScriptedAnswer& answer) {
    res.status = answer.status;
    if (answer.body) {
        res.set_content(*answer.body, kJsonType);
    }
}

// Invalid UTF-8 is replaced instead of throwing, so a reply can still be sent. The indent of -1
// keeps the text on one line, which the call log relies on.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void reply_data(httplib::Response& res, json data) {
    res.status = 200;
    res.set_content(dump(json{{"data", std::move(data)}}), kJsonType);
}

// A null error_data stands for none, and the member is then left out rather than sent as null.
void reply_error(httplib::Response& res, int status, const std::string& code, const std::string& message,
                 json error_data = nullptr) {
    json body = {{"errorCode", code}, {"errorMessage", message}};
    if (!error_data.is_null()) {
        body["errorData"] = std::move(error_data);
    }
    res.status = status;
    res.set_content(dump(body), kJsonType);
}

void reply_missing(httplib::Response& res, const std::string& parameter) {
    reply_error(res, 400, "missing_params", "The request is missing required parameters",
                {{"missingParameters", json::array({parameter})}});
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A parameter given as a non-empty text, or nothing.
std::optional<std::string> text_param(const json& data, const char* name) {
    // A wrong type counts as absent too: {"saveName": 5} ends in missing_params at the caller,
    // just as a request without saveName does.
    const auto it = data.find(name);
    if (it == data.end() || !it->is_string() || it->get<std::string>().empty()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

// The certificate is read only while server_ is being constructed, so it need not outlive this
// call. The state and the line writer are kept by reference and must outlive the object.
ServerApi::ServerApi(GameState& state, LineWriter& out, const Certificate& certificate)
    : state_(state),
      out_(out),
      server_([&certificate](SSL_CTX& ctx) { return set_up_tls(ctx, certificate); }) {
    server_.Post("/api/v1",
                 [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    // Catches what a handler throws, such as the JSON type error when loadSaveGame is given as a
    // text, and still answers in the usual error shape.
    server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        reply_error(res, 500, "internal_server_error", "The server failed to handle the request");
    });
    // The logger runs after an answer has been written, so a Shutdown is answered before the exit.
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        // Comparing addresses picks the Shutdown out of all the requests logged here. The time
        // passed on is now, where call() gave one two seconds ahead.
        if (shutdown_request_.load() == &req) {
            state_.request_shutdown(GameState::Clock::now());
        }
    });
}

ServerApi::~ServerApi() {
    // Held requests are let go before the stop: each keeps a worker thread busy, and
    // listen_after_bind, which the join waits for, returns only when the workers have ended.
    state_.release_waiters();
    server_.stop();
    // There is no thread to join when start() was never called or failed.
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Both failures are found before a thread exists, so after a false the object can simply be
// destroyed. Call it once: thread_ must not be running when a new thread is assigned to it.
bool ServerApi::start(const std::string& host, int port, std::string& error) {
    if (!server_.is_valid()) {
        error = "the TLS set-up failed";
        return false;
    }
    if (!server_.bind_to_port(host, port)) {
        error = "cannot listen on " + host + ":" + std::to_string(port);
        return false;
    }
    // listen_after_bind blocks until server_.stop(), hence the separate thread.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
}

// The scheme is matched without regard to case, but the token keeps its own. For "BEARER  abc "
// the first seven characters go, leaving " abc ", and trimming gives "abc". A header of just the
// scheme looks up an empty token.
std::optional<Privilege> ServerApi::privilege(const httplib::Request& req) const {
    const std::string header = req.get_header_value("Authorization");
    if (header.size() < 7 || lower(header.substr(0, 7)) != "bearer ") {
        return std::nullopt;
    }
    std::string token = header.substr(7);
    const auto not_space = [](unsigned char c) { return !std::isspace(c); };
    token.erase(token.begin(), std::find_if(token.begin(), token.end(), not_space));
    // base() of the reverse iterator is the place just after the last non-space: in "abc  " that
    // is index 3, so the two trailing spaces go. A token of spaces alone was already emptied by
    // the line above.
    token.erase(std::find_if(token.rbegin(), token.rend(), not_space).base(), token.end());
    return state_.privilege_of(token);
}

// True lets the request go on. On giving up, the socket is shut down rather than closed, because
// the HTTP library still owns the descriptor and closes it later; closing it here could hit a
// connection that had been given the same number.
bool ServerApi::wait_while_silent() const {
    if (state_.wait_while_silent(kSilenceBound)) {
        return true;
    }
    // Nothing may reach the client, not even the empty answer written once the handler returns.
    if (t_connection_fd >= 0) {
        ::shutdown(t_connection_fd, SHUT_RDWR);
    }
    return false;
}

void ServerApi::handle(const httplib::Request& req, httplib::Response& res) {
    // Both waits come before the parsing, so a held call neither changes state nor is recorded
    // until it is let through. One that the silence drops leaves no line in the call log.
    state_.wait_while_hung();
    if (!wait_while_silent()) {
        return;
    }

    const std::string type = lower(req.get_header_value("Content-Type"));
    // rfind from position 0 is a prefix test, so "application/json; charset=utf-8" passes. A
    // request without a Content-Type is taken as JSON, while "text/plain" gets the 415.
    const bool multipart = type.rfind("multipart/form-data", 0) == 0;
    if (!type.empty() && !multipart && type.rfind("application/json", 0) != 0) {
        reply_error(res, 415, "unsupported_media_type", "The request body must be application/json");
        return;
    }
    // An upload carries the usual request as its "data" part, beside the file.
    const json body = json::parse(multipart ? req.get_file_value("data").content : req.body, nullptr, false);
    // With exceptions turned off, broken JSON comes back as a discarded value. An upload without a
    // "data" part yields an empty text and fails here as well. These refusals come before the
    // recorder exists, so they are not logged.
    if (body.is_discarded() || !body.is_object() || !body.contains("function") ||
        !body["function"].is_string()) {
        reply_error(res, 400, "invalid_request", "The request body could not be parsed");
        return;
    }
    // A missing "data" becomes an empty object, but an explicit null stays null and is refused
    // below.
    const json data = body.value("data", json::object());
    if (!data.is_object()) {
        reply_error(res, 400, "invalid_request", "The request data must be an object");
        return;
    }
    const std::string function = body["function"].get<std::string>();
    // Recorded once the answer is decided: a test sees which calls came, in order, and how each went.
    struct Recorder {
        // Recording in a destructor covers each early return below without a call at every one.
        // The members are references, so function and data have to be declared before the recorder
        // in order to outlive it.
        ServerApi& api;
        const std::string& function;
        const json& data;
        const httplib::Response& res;
        ~Recorder() { api.record_call(function, data, res.status); }
    } recorder{*this, function, data, res};
    const auto& answers = state_.script().answers;
    const auto scripted = answers.find(function);
    // Without after_token the scripted answer goes out before any token is looked at, and the real
    // handler does not run. A scripted Shutdown of this kind therefore ends nothing.
    if (scripted != answers.end() && !scripted->second.after_token) {
        reply_scripted(res, scripted->second);
        return;
    }
    // Function-local statics are built once, and C++ guards that first use against parallel
    // requests.
    static const std::set<std::string> open_functions = {"HealthCheck", "PasswordlessLogin", "PasswordLogin"};
    static const std::set<std::string> read_functions = {
        "QueryServerState", "GetServerOptions", "GetAdvancedGameSettings", "VerifyAuthenticationToken"};
    static const std::set<std::string> admin_functions = {
        "EnumerateSessions", "SaveGame",       "DownloadSaveGame",   "UploadSaveGame",
        "LoadGame",          "DeleteSaveFile", "DeleteSaveSession",  "SetAutoLoadSessionName",
        "RunCommand",        "Shutdown",       "ApplyServerOptions", "SetClientPassword",
        "RenameServer"};
    const std::optional<Privilege> holder = privilege(req);
    // An unknown function is not open either: without a token it gets this 401, and only with a
    // valid one does it reach the 404 in call().
    if (!open_functions.count(function) && !holder) {
        reply_error(res, 401, "invalid_token", "The provided authentication token is invalid or expired");
        return;
    }
    // An after_token answer needs a valid token but comes before the privilege check, so a Client
    // token gets a scripted SaveGame answer where it would otherwise meet the 403.
    if (scripted != answers.end()) {
        reply_scripted(res, scripted->second);
        return;
    }
    // An empty optional equals neither value, so a call without a token is not admin. Nor is
    // InitialAdmin.
    const bool admin = holder == Privilege::Administrator || holder == Privilege::APIToken;
    // ClaimServer wants exactly InitialAdmin, so an Administrator token is refused for it, just as
    // an InitialAdmin token is refused for SaveGame.
    if ((admin_functions.count(function) && !admin) ||
        (function == "ClaimServer" && holder != Privilege::InitialAdmin)) {
        reply_error(res, 403, "insufficient_scope",
                    "The provided authentication token has insufficient privileges");
        return;
    }
    call(function, data, req, res);
}

void ServerApi::record_call(const std::string& function, const json& data, int status) {
    const auto& path = state_.script().call_log;
    if (!path) {
        return;
    }
    const std::string line = dump(json{{"function", function}, {"data", data}, {"status", status}}) + "\n";
    // The line is built outside the lock; inside it the file is opened, appended to and closed, so
    // lines from parallel calls stay whole. This happens before the handler returns, so the line
    // is written before the client gets its answer.
    std::lock_guard lock(call_log_mutex_);
    std::ofstream(*path, std::ios::app | std::ios::binary) << line;
}

// Runs only for calls that handle() let through, so the branches do not check tokens or privileges
// again. A new admin function needs its name in admin_functions as well as a branch here.
void ServerApi::call(const std::string& function, const json& data, const httplib::Request& req,
                     httplib::Response& res) {
    const SimScript& script = state_.script();
    if (function == "HealthCheck") {
        // The limit itself counts as slow: a tick rate of 10.0 gives "slow", 10.1 gives "healthy".
        reply_data(res, {{"health", script.tick_rate > 10.0 ? "healthy" : "slow"}, {"serverCustomData", ""}});
    } else if (function == "VerifyAuthenticationToken") {
        // handle() has already turned away bad tokens, so getting this far is the whole check.
        res.status = 204;
    } else if (function == "PasswordlessLogin") {
        passwordless_login(data, res);
    } else if (function == "PasswordLogin") {
        password_login(data, res);
    } else if (function == "ClaimServer") {
        claim_server(data, res);
    } else if (function == "RenameServer") {
        if (const auto name = text_param(data, "serverName")) {
            state_.rename(*name);
            res.status = 204;
        } else {
            reply_missing(res, "serverName");
        }
    } else if (function == "QueryServerState") {
        reply_data(res, {{"serverGameState", server_game_state()}});
    } else if (function == "GetServerOptions") {
        reply_data(res,
                   {{"serverOptions", state_.options()}, {"pendingServerOptions", state_.pending_options()}});
    } else if (function == "ApplyServerOptions") {
        apply_server_options(data, res);
    } else if (function == "SetClientPassword") {
        set_client_password(data, res);
    } else if (function == "GetAdvancedGameSettings") {
        reply_data(res, {{"creativeModeEnabled", false}, {"advancedGameSettings", json::object()}});
    } else if (function == "EnumerateSessions") {
        reply_data(res, enumerate_sessions(state_.save_dir(), state_.active_session()));
    } else if (function == "SaveGame") {
        save_game(data, res);
    } else if (function == "DownloadSaveGame") {
        download_save_game(data, res);
    } else if (function == "UploadSaveGame") {
        upload_save_game(data, req, res);
    } else if (function == "LoadGame") {
        load_game(data, res);
    } else if (function == "DeleteSaveFile" || function == "DeleteSaveSession") {
        delete_save(function, data, res);
    } else if (function == "SetAutoLoadSessionName") {
        if (const auto session = text_param(data, "sessionName")) {
            state_.set_auto_load_session(*session);
            res.status = 204;
        } else {
            reply_missing(res, "sessionName");
        }
    } else if (function == "RunCommand") {
        run_command(data, res);
    } else if (function == "Shutdown") {
        res.status = 204;
        // Only the address is kept, for the logger to compare. It can outlive the request, so it
        // must not be dereferenced.
        shutdown_request_ = &req;
        // Should the answer never get written, end anyway.
        state_.request_shutdown(GameState::Clock::now() + std::chrono::seconds(2));
    } else {
        reply_error(res, 404, "function_not_found", "The function '" + function + "' does not exist");
    }
}

// Asking for "Administrator" is refused here in every state, and so is "Client" while the server
// is unclaimed. The refusals share one error code, so the caller cannot tell which condition
// failed.
void ServerApi::passwordless_login(const json& data, httplib::Response& res) {
    const auto level = text_param(data, "minimumPrivilegeLevel");
    if (!level) {
        reply_missing(res, "minimumPrivilegeLevel");
        return;
    }
    // Only a server nobody claimed lets in its first administrator, and only one without a client
    // password lets in players.
    if (*level == "InitialAdmin" && !state_.claimed()) {
        reply_data(res, {{"authenticationToken", state_.issue_token(Privilege::InitialAdmin)}});
    } else if (*level == "Client" && state_.claimed() && !state_.has_client_password()) {
        reply_data(res, {{"authenticationToken", state_.issue_token(Privilege::Client)}});
    } else {
        reply_error(res, 400, "passwordless_login_not_possible",
                    "Passwordless login is not possible for the requested privilege level");
    }
}

void ServerApi::password_login(const json& data, httplib::Response& res) {
    const auto level = text_param(data, "minimumPrivilegeLevel");
    if (!level) {
        reply_missing(res, "minimumPrivilegeLevel");
        return;
    }
    // text_param would report an empty text as missing; here it goes on to the password checks,
    // and only an absent or non-text value is reported as missing.
    const json given = data.value("password", json());
    if (!given.is_string()) {
        reply_missing(res, "password");
        return;
    }
    const std::string password = given.get<std::string>();
    // The level is a minimum, so the admin password earns an Administrator token even when only
    // "Client" was asked for. Any other level, such as "InitialAdmin", ends in the 401 even with
    // the right password.
    if (state_.is_admin_password(password) && (*level == "Administrator" || *level == "Client")) {
        reply_data(res, {{"authenticationToken", state_.issue_token(Privilege::Administrator)}});
    } else if (*level == "Client" && state_.is_client_password(password)) {
        reply_data(res, {{"authenticationToken", state_.issue_token(Privilege::Client)}});
    } else {
        reply_error(res, 401, "wrong_password", "The provided password is not correct");
    }
}

void ServerApi::claim_server(const json& data, httplib::Response& res) {
    const auto name = text_param(data, "serverName");
    const auto password = text_param(data, "adminPassword");
    if (!name || !password) {
        // One parameter is reported at a time: with both missing the answer names serverName.
        reply_missing(res, name ? "adminPassword" : "serverName");
        return;
    }
    // claim() itself tells whether the server was still free. A separate check before it would
    // leave a gap in which another request could claim the server.
    if (!state_.claim(*name, *password)) {
        reply_error(res, 400, "server_claimed", "The server has already been claimed");
        return;
    }
    // The InitialAdmin token the caller came with opens no admin function, so an Administrator
    // token is handed out to go on with.
    reply_data(res, {{"authenticationToken", state_.issue_token(Privilege::Administrator)}});
}

void ServerApi::run_command(const json& data, httplib::Response& res) {
    const auto command = text_param(data, "command");
    if (!command) {
        reply_missing(res, "command");
        return;
    }
    const auto& scripted = state_.script().commands;
    std::string result;
    // The two built-in commands are matched in any case and come before the script, which
    // therefore cannot replace them. Scripted commands must match exactly, case included.
    if (lower(*command) == "server.generateapitoken") {
        result = "New API Token: " + state_.issue_token(Privilege::APIToken);
    } else if (lower(*command) == "server.invalidateapitokens") {
        state_.invalidate_api_tokens();
        result = "All API Tokens have been invalidated";
    } else if (const auto found = scripted.find(*command); found != scripted.end()) {
        result = found->second;
    } else {
        // An unknown command is still a 200 answer; only the result text tells.
        result = "Command not recognized: " + *command;
    }
    reply_data(res, {{"commandResult", result}});
}

void ServerApi::apply_server_options(const json& data, httplib::Response& res) {
    const json updated = data.value("updatedServerOptions", json());
    if (!updated.is_object()) {
        reply_missing(res, "updatedServerOptions");
        return;
    }
    // All values are checked before any is applied, so {"A": "1", "B": 2} is refused as a whole
    // and leaves A as it was.
    for (const auto& [key, value] : updated.items()) {
        if (!value.is_string()) {
            reply_error(res, 400, "invalid_request", "Server option '" + key + "' must be a string");
            return;
        }
    }
    state_.apply_options(updated);
    res.status = 204;
}

void ServerApi::set_client_password(const json& data, httplib::Response& res) {
    const json password = data.value("password", json());
    // Read without text_param, so an empty text reaches GameState instead of being reported as
    // missing.
    if (!password.is_string()) {
        reply_missing(res, "password");
        return;
    }
    if (!state_.set_client_password(password.get<std::string>())) {
        reply_error(res, 400, "password_in_use", "The password is already in use as the admin password");
        return;
    }
    res.status = 204;
}

json ServerApi::server_game_state() const {
    const SimScript& script = state_.script();
    // Until the engine is initialized the schematic and the phase read "None", whatever the script
    // says, unless script.state overrides them below.
    const bool running = state_.engine_initialized();
    json result = {{"activeSessionName", state_.active_session()},
                   {"numConnectedPlayers", state_.connected_players()},
                   {"playerLimit", state_.player_limit()},
                   {"techTier", script.tech_tier},
                   {"activeSchematic", running ? script.active_schematic : "None"},
                   {"gamePhase", running ? script.game_phase : "None"},
                   {"isGameRunning", running},
                   {"totalGameDuration", state_.total_game_duration_seconds()},
                   {"isGamePaused", false},
                   {"averageTickRate", script.tick_rate},
                   {"autoLoadSessionName", state_.auto_load_session()}};
    // Overrides keep the member's place; null plays a server that leaves the member out.
    for (const auto& [name, value] : script.state.items()) {
        // Erasing a name that is not there does nothing, and a new name with a value is added at
        // the end.
        if (value.is_null()) {
            result.erase(name);
        } else {
            result[name] = value;
        }
    }
    return result;
}

void ServerApi::save_game(const json& data, httplib::Response& res) {
    const auto name = text_param(data, "saveName");
    if (!name) {
        reply_missing(res, "saveName");
        return;
    }
    std::string error;
    // The name is checked first, so an unacceptable one never reaches the disk. Both failures give
    // the same answer, and the error text is not passed on to the client.
    if (!is_acceptable_save_name(*name) || !write_save(state_.save_dir(), *name, state_.active_session(),
                                                       state_.total_game_duration_seconds(), error)) {
        reply_error(res, 500, "save_game_failed", "Failed to save the game '" + *name + "'");
        return;
    }
    // Bumped only once the file is written; a failed save has already returned and leaves the
    // collection's state alone.
    state_.bump(Part::SaveCollection);
    out_.line("LogGame: World Serialization (save): 0.4 seconds");
    out_.line("LogGame: Total Save Time took 0.9 seconds");
    res.status = 204;
}

void ServerApi::download_save_game(const json& data, httplib::Response& res) {
    const auto name = text_param(data, "saveName");
    if (!name) {
        reply_missing(res, "saveName");
        return;
    }
    // The name is checked before it becomes part of a path. An unacceptable name gives the same
    // 404 as a file that is not there.
    const auto content =
        is_acceptable_save_name(*name) ? read_file(state_.save_dir() / (*name + ".sav")) : std::nullopt;
    if (!content) {
        reply_error(res, 404, "file_not_found", "The save game '" + *name + "' was not found");
        return;
    }
    res.status = 200;
    res.set_content(*content, "application/octet-stream");
}

}  // namespace orvane::tools

namespace orvane::tools {

void ServerApi::upload_save_game(const json& data, const httplib::Request& req, httplib::Response& res) {
    const auto name = text_param(data, "saveName");
    if (!name) {
        reply_missing(res, "saveName");
        return;
    }
    // A plain JSON request has no file part, so it ends here with saveGameFile reported as
    // missing.
    if (!req.has_file("saveGameFile")) {
        reply_missing(res, "saveGameFile");
        return;
    }
    // The reference to the content member keeps the returned part alive until the method ends, so
    // a large upload is not copied once more.
    const std::string& content = req.get_file_value("saveGameFile").content;
    if (!is_acceptable_save_name(*name) || !looks_like_save(content)) {
        reply_error(res, 400, "invalid_save_game", "The uploaded file is not a valid save game");
        return;
    }
    std::string error;
    if (!store_save(state_.save_dir(), *name, content, error)) {
        reply_error(res, 500, "save_game_failed", "Failed to store the save game '" + *name + "'");
        return;
    }
    state_.bump(Part::SaveCollection);
    // Loading waits until the file is stored, because the session is read back from the saved
    // copy. Without loadSaveGame the upload is only stored.
    if (data.value("loadSaveGame", false)) {
        state_.begin_loading(state_.script().load_seconds, session_of_save(state_.save_dir(), *name));
    }
    res.status = 201;
}

void ServerApi::load_game(const json& data, httplib::Response& res) {
    const auto name = text_param(data, "saveName");
    if (!name) {
        reply_missing(res, "saveName");
        return;
    }
    // Looking up the session doubles as the test that the save exists: no session means the 404
    // below, and nothing starts loading.
    const auto session =
        is_acceptable_save_name(*name) ? session_of_save(state_.save_dir(), *name) : std::nullopt;
    if (!session) {
        reply_error(res, 404, "file_not_found", "The save game '" + *name + "' was not found");
        return;
    }
    // Answered first: the API is down while the save loads.
    res.status = 202;
    state_.begin_loading(state_.script().load_seconds, session);
}

// Serves both delete functions, which differ in the parameter they read and in how many files may
// go.
void ServerApi::delete_save(const std::string& function, const json& data, httplib::Response& res) {
    const bool whole_session = function == "DeleteSaveSession";
    const char* parameter = whole_session ? "sessionName" : "saveName";
    const auto name = text_param(data, parameter);
    if (!name) {
        reply_missing(res, parameter);
        return;
    }
    // Session names are held to the same rule as save names. An unacceptable name counts as
    // nothing removed and so ends in the 404.
    const int removed = is_acceptable_save_name(*name)
                            ? (whole_session ? remove_session_saves(state_.save_dir(), *name)
                                             : remove_save(state_.save_dir(), *name))
                            : 0;
    if (removed == 0) {
        reply_error(res, 404, "file_not_found", "The save game '" + *name + "' was not found");
        return;
    }
    // One bump is enough, however many files of a session were removed.
    state_.bump(Part::SaveCollection);
    res.status = 204;
}

}  // namespace orvane::tools
