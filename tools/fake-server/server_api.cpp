#include "server_api.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <fstream>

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

void note_connection(const SSL* ssl, int, int) {
    t_connection_fd = SSL_get_fd(ssl);
}

bool set_up_tls(SSL_CTX& ctx, const Certificate& certificate) {
    SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate(&ctx, certificate.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(&ctx, certificate.key.get()) != 1) {
        return false;
    }
    for (const auto& extra : certificate.chain) {
        if (SSL_CTX_add1_chain_cert(&ctx, extra.get()) != 1) {
            return false;
        }
    }
    SSL_CTX_set_info_callback(&ctx, note_connection);
    return true;
}

void reply_scripted(httplib::Response& res, const ScriptedAnswer& answer) {
    res.status = answer.status;
    if (answer.body) {
        res.set_content(*answer.body, kJsonType);
    }
}

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void reply_data(httplib::Response& res, json data) {
    res.status = 200;
    res.set_content(dump(json{{"data", std::move(data)}}), kJsonType);
}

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

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A parameter given as a non-empty text, or nothing.
std::optional<std::string> text_param(const json& data, const char* name) {
    const auto it = data.find(name);
    if (it == data.end() || !it->is_string() || it->get<std::string>().empty()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

ServerApi::ServerApi(GameState& state, LineWriter& out, const Certificate& certificate, json server_options)
    : state_(state),
      out_(out),
      server_options_(std::move(server_options)),
      server_([&certificate](SSL_CTX& ctx) { return set_up_tls(ctx, certificate); }) {
    server_.Post("/api/v1",
                 [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        reply_error(res, 500, "internal_server_error", "The server failed to handle the request");
    });
    // The logger runs after an answer has been written, so a Shutdown is answered before the exit.
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        if (shutdown_request_.load() == &req) {
            state_.request_shutdown(GameState::Clock::now());
        }
    });
}

ServerApi::~ServerApi() {
    state_.release_waiters();
    server_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool ServerApi::start(const std::string& host, int port, std::string& error) {
    if (!server_.is_valid()) {
        error = "the TLS set-up failed";
        return false;
    }
    if (!server_.bind_to_port(host, port)) {
        error = "cannot listen on " + host + ":" + std::to_string(port);
        return false;
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
}

bool ServerApi::authorized(const httplib::Request& req) const {
    const std::string header = req.get_header_value("Authorization");
    if (header.size() < 7 || lower(header.substr(0, 7)) != "bearer ") {
        return false;
    }
    std::string token = header.substr(7);
    const auto not_space = [](unsigned char c) { return !std::isspace(c); };
    token.erase(token.begin(), std::find_if(token.begin(), token.end(), not_space));
    token.erase(std::find_if(token.rbegin(), token.rend(), not_space).base(), token.end());
    return token == state_.script().api_token;
}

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
    state_.wait_while_hung();
    if (!wait_while_silent()) {
        return;
    }

    const std::string type = lower(req.get_header_value("Content-Type"));
    if (!type.empty() && type.rfind("application/json", 0) != 0) {
        reply_error(res, 415, "unsupported_media_type", "The request body must be application/json");
        return;
    }
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("function") ||
        !body["function"].is_string()) {
        reply_error(res, 400, "invalid_request", "The request body could not be parsed");
        return;
    }
    const json data = body.value("data", json::object());
    if (!data.is_object()) {
        reply_error(res, 400, "invalid_request", "The request data must be an object");
        return;
    }
    const std::string function = body["function"].get<std::string>();
    // Recorded once the answer is decided: a test sees which calls came, in order, and how each went.
    struct Recorder {
        ServerApi& api;
        const std::string& function;
        const json& data;
        const httplib::Response& res;
        ~Recorder() { api.record_call(function, data, res.status); }
    } recorder{*this, function, data, res};
    const auto& answers = state_.script().answers;
    const auto scripted = answers.find(function);
    if (scripted != answers.end() && !scripted->second.after_token) {
        reply_scripted(res, scripted->second);
        return;
    }
    if (function != "HealthCheck" && !authorized(req)) {
        reply_error(res, 401, "invalid_token", "The provided authentication token is invalid or expired");
        return;
    }
    if (scripted != answers.end()) {
        reply_scripted(res, scripted->second);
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
    std::lock_guard lock(call_log_mutex_);
    std::ofstream(*path, std::ios::app | std::ios::binary) << line;
}

void ServerApi::call(const std::string& function, const json& data, const httplib::Request& req,
                     httplib::Response& res) {
    const SimScript& script = state_.script();
    if (function == "HealthCheck") {
        reply_data(res, {{"health", script.tick_rate > 10.0 ? "healthy" : "slow"}, {"serverCustomData", ""}});
    } else if (function == "VerifyAuthenticationToken") {
        res.status = 204;
    } else if (function == "QueryServerState") {
        reply_data(res, {{"serverGameState", server_game_state()}});
    } else if (function == "GetServerOptions") {
        reply_data(res, {{"serverOptions", server_options_}, {"pendingServerOptions", json::object()}});
    } else if (function == "GetAdvancedGameSettings") {
        reply_data(res, {{"creativeModeEnabled", false}, {"advancedGameSettings", json::object()}});
    } else if (function == "EnumerateSessions") {
        reply_data(res, enumerate_sessions(state_.save_dir(), script.session_name));
    } else if (function == "SaveGame") {
        save_game(data, res);
    } else if (function == "DownloadSaveGame") {
        download_save_game(data, res);
    } else if (function == "RunCommand") {
        if (!text_param(data, "command")) {
            reply_missing(res, "command");
            return;
        }
        reply_data(res, {{"commandResult", ""}});
    } else if (function == "Shutdown") {
        res.status = 204;
        shutdown_request_ = &req;
        // Should the answer never get written, end anyway.
        state_.request_shutdown(GameState::Clock::now() + std::chrono::seconds(2));
    } else {
        reply_error(res, 404, "function_not_found", "The function '" + function + "' does not exist");
    }
}

json ServerApi::server_game_state() const {
    const SimScript& script = state_.script();
    const bool running = state_.engine_initialized();
    json result = {{"activeSessionName", script.session_name},
                   {"numConnectedPlayers", state_.connected_players()},
                   {"playerLimit", state_.player_limit()},
                   {"techTier", script.tech_tier},
                   {"activeSchematic", running ? script.active_schematic : "None"},
                   {"gamePhase", running ? script.game_phase : "None"},
                   {"isGameRunning", running},
                   {"totalGameDuration", state_.total_game_duration_seconds()},
                   {"isGamePaused", false},
                   {"averageTickRate", script.tick_rate},
                   {"autoLoadSessionName", script.session_name}};
    // Overrides keep the member's place; null plays a server that leaves the member out.
    for (const auto& [name, value] : script.state.items()) {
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
    if (!is_acceptable_save_name(*name) || !write_save(state_.save_dir(), *name, state_.script().session_name,
                                                       state_.total_game_duration_seconds(), error)) {
        reply_error(res, 500, "save_game_failed", "Failed to save the game '" + *name + "'");
        return;
    }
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
