#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "certificate.h"
#include "game_state.h"
#include "line_writer.h"

namespace orvane::tools {

// The dedicated server's HTTPS API: POST /api/v1 with {"function": ..., "data": ...}, answers shaped like
// the real server's ({"data": ...} or an error envelope).
class ServerApi {
public:
    ServerApi(GameState& state, LineWriter& out, const Certificate& certificate);
    ServerApi(const ServerApi&) = delete;
    ServerApi& operator=(const ServerApi&) = delete;
    ~ServerApi();

    // Binds at once (so a taken port is reported here), then serves on a thread of its own.
    bool start(const std::string& host, int port, std::string& error);

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    void call(const std::string& function, const nlohmann::ordered_json& data, const httplib::Request& req,
              httplib::Response& res);
    // The privilege of the request's bearer token; nothing without a valid one.
    std::optional<Privilege> privilege(const httplib::Request& req) const;
    // Appends the call and its answer's status to the script's call log, when it has one.
    void record_call(const std::string& function, const nlohmann::ordered_json& data, int status);
    // Holds a request while the API is silent; false when it gave up and the connection was dropped
    // unanswered.
    bool wait_while_silent() const;

    nlohmann::ordered_json server_game_state() const;
    void save_game(const nlohmann::ordered_json& data, httplib::Response& res);
    void download_save_game(const nlohmann::ordered_json& data, httplib::Response& res);
    void upload_save_game(const nlohmann::ordered_json& data, const httplib::Request& req,
                          httplib::Response& res);
    void load_game(const nlohmann::ordered_json& data, httplib::Response& res);
    void delete_save(const std::string& function, const nlohmann::ordered_json& data, httplib::Response& res);
    void passwordless_login(const nlohmann::ordered_json& data, httplib::Response& res);
    void password_login(const nlohmann::ordered_json& data, httplib::Response& res);
    void claim_server(const nlohmann::ordered_json& data, httplib::Response& res);
    void run_command(const nlohmann::ordered_json& data, httplib::Response& res);
    void apply_server_options(const nlohmann::ordered_json& data, httplib::Response& res);
    void set_client_password(const nlohmann::ordered_json& data, httplib::Response& res);

    GameState& state_;
    LineWriter& out_;
    httplib::SSLServer server_;
    std::thread thread_;
    std::mutex call_log_mutex_;
    // The Shutdown request whose answer is on its way: the process ends once it has been written.
    std::atomic<const httplib::Request*> shutdown_request_{nullptr};
};

}  // namespace orvane::tools
