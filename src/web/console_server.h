#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/console_controller.h"
#include "web/console_security.h"
#include "web/console_settings.h"
#include "web/console_text.h"

namespace orvane::web {

// Limits of what one client may send or hold.
struct ConsoleLimits {
    static constexpr size_t WORKERS = 12;
    static constexpr size_t WAITING_CONNECTIONS = 48;
    static constexpr size_t JSON_BODY = 16 * 1024;
    static constexpr size_t UPLOAD_BODY = 32 * 1024 * 1024;
    // A save goes up whole in one request; late-game saves are tens of megabytes.
    static constexpr size_t SAVE_UPLOAD_BODY = 160 * 1024 * 1024;
    static constexpr size_t UPLOAD_FILES = 8;
    static constexpr size_t DOWNLOAD_FILE = 64 * 1024 * 1024;
    static constexpr int READ_TIMEOUT_SECONDS = 5;
    static constexpr int KEEP_ALIVE_SECONDS = 2;
};

inline constexpr const char* SESSION_COOKIE = "orvane_session";
inline constexpr const char* CSRF_HEADER = "X-CSRF-Token";
inline constexpr const char* LANGUAGE_HEADER = "X-Console-Language";

// One request as a handler sees it, after the gate let it through.
struct Call {
    const httplib::Request& req;
    httplib::Response& res;
    std::string language;  // the reader's: "zh-CN" or "en"
    std::string session_id;
    std::optional<Session> session;
};

// The web console on one port: its routes, their gate, and its sessions.
class ConsoleServer {
public:
    ConsoleServer(ConsoleController& controller, std::string config_file, int port);
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer&) = delete;
    ConsoleServer& operator=(const ConsoleServer&) = delete;

    // Serves until stop(); 0 after a stop, 1 when it could not start (logged).
    int run();
    // Any thread, any time, also before run() began; never waits.
    void stop();

    enum class Access { open, session };
    using Handler = std::function<void(ConsoleServer&, Call&)>;
    struct Route {
        std::string method;
        std::string path;
        Access access = Access::session;
        size_t body_limit = ConsoleLimits::JSON_BODY;
        Handler handler;
    };

    // ---- for the handlers ----
    ConsoleController& controller() { return controller_; }
    SettingsFile& settings() { return settings_; }
    SessionStore& sessions() { return sessions_; }
    LoginGuard& login_guard() { return guard_; }
    bool https() const { return https_; }
    std::stop_token stopping() const { return stop_.get_token(); }
    // What a session remembers of a password.
    std::string password_digest(const std::string& password) const { return salted_digest(salt_, password); }
    // The login the reader at this address needs: "password", "none" (this machine, no password
    // set) or "password_missing" (another machine, no password set).
    std::string login_mode(const httplib::Request& req, const ConsoleSettings& settings) const;
    // Logs in the program's language.
    template <typename... Args>
    void log(std::string_view chinese, const Args&... args);
    // Waits for an operation's `done` at most `longest`, or until the console stops. None: no
    // answer in time (the operation goes on).
    std::optional<std::pair<bool, std::string>> wait_for(const std::function<void(ConsoleDone)>& start,
                                                         std::chrono::milliseconds longest);

    struct UpdateState {
        bool checking = false;
        std::optional<ConsoleUpdateCheck> result;
    };
    UpdateState update_state();
    void begin_update_check();

private:
    bool _create(const ConsoleSettings& settings);
    void _install();
    httplib::Server::HandlerResponse _gate(const httplib::Request& req, httplib::Response& res);
    void _dispatch(const httplib::Request& req, httplib::Response& res);
    const Route* _route(const std::string& method, const std::string& path) const;
    std::optional<std::pair<std::string, Session>> _session_of(const httplib::Request& req,
                                                               const ConsoleSettings& settings);
    std::string _language_of(const httplib::Request& req) const;

    ConsoleController& controller_;
    SettingsFile settings_;
    const int port_;
    bool https_ = false;
    std::unique_ptr<httplib::Server> server_;
    std::vector<Route> routes_;
    std::vector<std::string> own_names_;
    const std::string salt_ = random_id();
    SessionStore sessions_;
    LoginGuard guard_;

    std::stop_source stop_;
    std::mutex state_mutex_;
    std::condition_variable_any state_changed_;
    bool listen_ended_ = false;

    std::shared_ptr<std::mutex> update_mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<UpdateState> update_ = std::make_shared<UpdateState>();
};

// The route tables of the console (console_api.cpp, console_blueprints.cpp).
std::vector<ConsoleServer::Route> api_routes();
std::vector<ConsoleServer::Route> blueprint_routes();
std::vector<ConsoleServer::Route> admin_routes();

// Answers.
void send_json(httplib::Response& res, int status, const Json& body);
void send_error(Call& call, int status, std::string_view chinese);
// The body as a JSON object; none (and a 400 answer) when it is not one.
std::optional<Json> json_body(Call& call);
std::string cookie_value(const httplib::Request& req, std::string_view name);
// A Content-Disposition that offers `name` as a download (RFC 6266: a plain fallback and UTF-8).
std::string attachment(const std::string& name);

template <typename... Args>
void ConsoleServer::log(std::string_view chinese, const Args&... args) {
    controller_.log(text_in(controller_.language(), chinese, args...));
}

}  // namespace orvane::web
