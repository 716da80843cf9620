/*
 * Runs the console's HTTP or HTTPS server and checks each request before a handler sees it. run()
 * creates the server, installs the handlers, binds the port and listens on a second thread until
 * that ends or stop() is called. A request passes _gate before its body is read; _dispatch then
 * finds the same route again and calls its handler with a Call that carries the language and any
 * valid session. routes_ and own_names_ are filled before listening begins, so the worker threads
 * read them without a lock.
 */
#include "web/console_server.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

#include "web/console_assets.h"
#include "web/task_queue.h"

namespace orvane::web {
namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

// How long run() waits for the listener to end before it asks it to stop again.
constexpr auto kStopRetry = std::chrono::milliseconds(20);

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The names a certificate is valid for: a name a browser accepted it under is this console's.
std::vector<std::string> certificate_names(const std::string& path) {
    // A file that cannot be opened or parsed yields an empty list: the certificate then adds no
    // names, but nothing fails here.
    std::vector<std::string> names;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return names;
    }
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!cert) {
        return names;
    }
    // Null when the certificate has no alternative names, which the loop condition allows for.
    // Otherwise it is a decoded copy that must be freed here, apart from the certificate.
    auto* alt = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; alt && i < sk_GENERAL_NAME_num(alt); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alt, i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* text = name->d.dNSName;
            // Built with an explicit length, since the data need not end in a zero byte, and in
            // lower case because host_allowed compares exactly.
            names.push_back(lower(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                              size_t(ASN1_STRING_length(text)))));
        } else if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 4) {
            const unsigned char* ip = ASN1_STRING_get0_data(name->d.iPAddress);
            names.push_back(std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                            std::to_string(ip[2]) + "." + std::to_string(ip[3]));
        }
    }
    GENERAL_NAMES_free(alt);
    X509_free(cert);
    return names;
}

// Takes the bare response and not a Call, because the gate answers before a Call exists.
void refuse(httplib::Response& res, int status, const std::string& text, bool close = false) {
    res.status = status;
    res.set_content(Json{{"error", text}}.dump(), "application/json; charset=utf-8");
    if (close) {
        // The body was not read: the connection cannot carry another request.
        res.set_header("Connection", "close");
    }
}

std::vector<ConsoleServer::Route> asset_routes() {
    std::vector<ConsoleServer::Route> routes;
    // Each path here must also be in find_asset's table: the handler uses the result without a
    // null check.
    for (const char* path : {"/", "/assets/app.css", "/assets/app.js", "/assets/icon.png"}) {
        routes.push_back({"GET", path, ConsoleServer::Access::open, 0, [](ConsoleServer&, Call& call) {
                              const Asset* asset = find_asset(call.req.path);
                              call.res.set_content(std::string(asset->bytes), asset->content_type);
                          }});
    }
    return routes;
}

}  // namespace

void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    // Server output may carry bytes that are no UTF-8: they are replaced, not thrown over.
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void send_error(Call& call, int status, std::string_view chinese) {
    send_json(call.res, status, Json{{"error", text_in(call.language, chinese)}});
}

std::optional<Json> json_body(Call& call) {
    // With exceptions off, malformed text parses to a discarded value. That is no object either,
    // so the one test below refuses broken JSON as well as valid arrays and numbers.
    Json body = Json::parse(call.req.body, nullptr, false);
    if (!body.is_object()) {
        send_error(call, 400, "请求格式不正确");
        return std::nullopt;
    }
    return body;
}

// Gives the name twice: a plain ASCII form for clients that know only filename, and the exact
// UTF-8 bytes percent-encoded in filename*. "a 图.sbp" becomes "a ___.sbp" and "a%20%E5%9B%BE.sbp",
// one underscore for each byte.
std::string attachment(const std::string& name) {
    std::string plain;
    std::string encoded;
    static const char digits[] = "0123456789ABCDEF";
    for (const unsigned char c : name) {
        // Quotes, backslashes and control characters are replaced, as they could end the quoted
        // text or the header line.
        plain += (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') ? '_' : char(c);
        if (std::isalnum(c) || std::string_view("-._~").find(char(c)) != std::string_view::npos) {
            encoded += char(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 0x0f];
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

// The first match wins, over all Cookie headers in order; an absent cookie and an empty one both
// give an empty string.
std::string cookie_value(const httplib::Request& req, std::string_view name) {
    for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
        const std::string header = req.get_header_value("Cookie", i);
        size_t at = 0;
        while (at < header.size()) {
            // Without a further ";" the end is the header's size, and at then moves past it, which
            // ends the loop.
            const size_t end = std::min(header.find(';', at), header.size());
            std::string_view pair(header.data() + at, end - at);
            while (!pair.empty() && pair.front() == ' ') {
                pair.remove_prefix(1);
            }
            // The "=" must follow directly, so looking for "sid" does not match "sid2=x". The size
            // test comes first and keeps that index in range.
            if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
                pair[name.size()] == '=') {
                return std::string(pair.substr(name.size() + 1));
            }
            at = end + 1;
        }
    }
    return {};
}

ConsoleServer::ConsoleServer(ConsoleController& controller, std::string config_file, int port)
    : controller_(controller), settings_(std::move(config_file)), port_(port), own_names_(machine_names()) {
    // The order of the tables matters if two rows share method and path, since _route returns the
    // first match.
    for (auto* table : {&api_routes, &blueprint_routes, &admin_routes, &asset_routes}) {
        for (Route& route : (*table)()) {
            routes_.push_back(std::move(route));
        }
    }
}

ConsoleServer::~ConsoleServer() {
    // This asks but does not wait. run() and its listener thread use the members, so run() must
    // have returned before the object is destroyed.
    stop();
}

void ConsoleServer::stop() {
    stop_.request_stop();  // wakes run() and every wait for an operation
}

bool ConsoleServer::_create(const ConsoleSettings& settings) {
    const bool cert = !settings.https_cert.empty();
    const bool key = !settings.https_key.empty();
    if (cert != key) {
        // Half an HTTPS setup never falls back to plain HTTP: the password would travel in the clear.
        log("⚠️ Web 控制端的 HTTPS 需要同时设置证书和私钥");
        return false;
    }
    if (cert) {
        server_ =
            std::make_unique<httplib::SSLServer>(settings.https_cert.c_str(), settings.https_key.c_str());
        // The constructor does not throw over a bad certificate or key; the failure shows only
        // here, before a port is bound.
        if (!server_->is_valid()) {
            log("⚠️ Web 控制端证书或私钥无法使用: {}", settings.https_cert);
            return false;
        }
        // Also decides which scheme _gate expects in Origin.
        https_ = true;
        for (std::string& name : certificate_names(settings.https_cert)) {
            own_names_.push_back(std::move(name));
        }
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    return true;
}

void ConsoleServer::_install() {
    httplib::Server& server = *server_;
    server.new_task_queue = [] {
        // httplib takes ownership of the queue and deletes it when listening ends.
        return new BoundedTaskQueue(ConsoleLimits::WORKERS, ConsoleLimits::WAITING_CONNECTIONS);
    };
#if !defined(_WIN32)
    // Not SO_REUSEPORT, httplib's choice: another program could then share the port and take a
    // part of the connections. (httplib's choice on Windows is already exclusive.)
    server.set_socket_options([](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
#endif
    server.set_read_timeout(ConsoleLimits::READ_TIMEOUT_SECONDS);
    server.set_write_timeout(ConsoleLimits::READ_TIMEOUT_SECONDS);
    server.set_keep_alive_timeout(ConsoleLimits::KEEP_ALIVE_SECONDS);
    // The gate holds each route to its own limit before the body is read.
    server.set_payload_max_length(std::max(ConsoleLimits::UPLOAD_BODY, ConsoleLimits::SAVE_UPLOAD_BODY));
    // The policy lets the page load scripts and styles only from this server, so inline ones in
    // the HTML would not run. no-store keeps replies out of the browser's cache.
    server.set_default_headers({
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
         "form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
        {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
        {"Cache-Control", "no-store"},
    });
    server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return _gate(req, res); });
    const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
        _dispatch(req, res);
    };
    // httplib's own routing is bypassed: one pattern takes every path and routes_ decides. HEAD
    // requests arrive through the Get handler as well.
    server.Get(".*", dispatch);
    server.Post(".*", dispatch);
    // The exception's text is not passed on to the browser.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        refuse(res, 500, "internal error");
    });
}

// Blocks until the server has ended. Returns 0 only after a requested stop; a failed setup, a port
// in use or a listener that ended by itself gives 1.
int ConsoleServer::run() {
    if (!_create(settings_.read(true))) {
        return 1;
    }
    _install();
    // Bound on this thread, before the listener exists, so that a failure can simply be returned.
    if (!server_->bind_to_port("0.0.0.0", port_)) {
        log("⚠️ Web 控制端无法监听端口 {}", port_);
        return 1;
    }
    std::thread listener([this] {
        server_->listen_after_bind();
        const std::lock_guard lock(state_mutex_);
        listen_ended_ = true;
        state_changed_.notify_all();
    });
    std::unique_lock lock(state_mutex_);
    // Wakes for a stop request as well as for the flag; the token is why no separate notification
    // is needed in stop().
    state_changed_.wait(lock, stop_.get_token(), [this] { return listen_ended_; });
    // Noted before the loop below stops the server, to tell a requested end from a listener that
    // gave up by itself.
    const bool asked = stop_.stop_requested();
    // A stop that came before the listener began would be lost on it: ask until it has ended.
    while (!listen_ended_) {
        // The lock is released around stop() so that the listener thread can take it and set the
        // flag.
        lock.unlock();
        server_->stop();
        lock.lock();
        state_changed_.wait_for(lock, kStopRetry, [this] { return listen_ended_; });
    }
    // The listener holds this mutex for its last steps, so it must be free before the join.
    lock.unlock();
    listener.join();
    sessions_.close_all();
    return asked ? 0 : 1;
}

std::string ConsoleServer::_language_of(const httplib::Request& req) const {
    // Only these two exact values are accepted from the browser. Anything else, such as "fr",
    // falls back to the controller's language, so the result is one of the two in every case.
    const std::string asked = req.get_header_value(LANGUAGE_HEADER);
    if (asked == "en" || asked == "zh-CN") {
        return asked;
    }
    return controller_.language() == "en" ? "en" : "zh-CN";
}

// Compares whole paths, without patterns. The pointer leads into routes_, so that vector must not
// change while requests are served.
const ConsoleServer::Route* ConsoleServer::_route(const std::string& method, const std::string& path) const {
    for (const Route& route : routes_) {
        if (route.method == method && route.path == path) {
            return &route;
        }
    }
    return nullptr;
}

std::string ConsoleServer::login_mode(const httplib::Request& req, const ConsoleSettings& settings) const {
    return login_mode_for(req.remote_addr, settings.password, settings.readable);
}

std::optional<std::pair<std::string, Session>> ConsoleServer::_session_of(const httplib::Request& req,
                                                                          const ConsoleSettings& settings) {
    const std::string id = cookie_value(req, SESSION_COOKIE);
    if (id.empty()) {
        return std::nullopt;
    }
    // A successful lookup also counts as activity and restarts the idle time.
    std::optional<Session> session = sessions_.find(id, controller_.clock().now());
    if (!session) {
        return std::nullopt;
    }
    // A changed password ends the sessions opened with the old one.
    const bool password_changed =
        settings.readable && session->password_digest != password_digest(settings.password);
    // While the settings cannot be read, the password comparison is skipped, so a passing read
    // error does not log everybody out. A session opened without a password ends as soon as its id
    // arrives from another machine.
    if (password_changed || (session->loopback_only && !is_loopback_address(req.remote_addr))) {
        sessions_.close(id);
        return std::nullopt;
    }
    return std::pair{id, *session};
}

// Handled means the answer is complete and the body stays unread; Unhandled lets httplib read it
// and call _dispatch. The checks that need only the headers come before the one that needs
// settings and sessions.
HandlerResponse ConsoleServer::_gate(const httplib::Request& req, httplib::Response& res) {
    const std::string language = _language_of(req);
    if (BoundedTaskQueue::overloaded_here()) {
        res.set_header("Retry-After", "2");
        refuse(res, 503, text_in(language, "Web 控制端忙，请稍后再试"), true);
        return HandlerResponse::Handled;
    }
    const std::string host = req.get_header_value("Host");
    if (!host_allowed(host, req.local_addr, own_names_)) {
        refuse(res, 421, text_in(language, "请用本机的地址打开 Web 控制端"), true);
        return HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
        refuse(res, 405, "method not allowed", true);
        return HandlerResponse::Handled;
    }
    // A chunked body announces no length, so the limit check below could not judge it.
    if (req.has_header("Transfer-Encoding")) {
        refuse(res, 411, "length required", true);
        return HandlerResponse::Handled;
    }
    const Route* route = _route(req.method == "HEAD" ? "GET" : req.method, req.path);
    if (!route) {
        // Only a POST is expected to have an unread body behind it; after a GET the connection can
        // be used again.
        refuse(res, 404, text_in(language, "没有这个页面"), req.method == "POST");
        return HandlerResponse::Handled;
    }
    // A missing Content-Length reads as 0 and passes; a length equal to the limit passes too.
    if (req.get_header_value<uint64_t>("Content-Length") > route->body_limit) {
        refuse(res, 413, text_in(language, "请求内容过大"), true);
        return HandlerResponse::Handled;
    }
    const bool changes = req.method == "POST";
    // A page of another site may send a form here; the browser names that site in Origin.
    if (changes && lower(req.get_header_value("Origin")) != lower((https_ ? "https://" : "http://") + host)) {
        refuse(res, 403, text_in(language, "请求来源不符"), true);
        return HandlerResponse::Handled;
    }
    if (route->access == Access::session) {
        const auto session = _session_of(req, settings_.read());
        if (!session) {
            refuse(res, 401, text_in(language, "请先登录"), changes);
            return HandlerResponse::Handled;
        }
        // Reading needs only the cookie, which a browser may attach by itself; a change also needs
        // the token, which the page has to send in a header.
        if (changes && !same_secret(req.get_header_value(CSRF_HEADER), session->second.csrf)) {
            refuse(res, 403, text_in(language, "页面已过期，请刷新后重试"), true);
            return HandlerResponse::Handled;
        }
    }
    return HandlerResponse::Unhandled;
}

void ConsoleServer::_dispatch(const httplib::Request& req, httplib::Response& res) {
    const Route* route = _route(req.method == "HEAD" ? "GET" : req.method, req.path);
    if (!route) {
        refuse(res, 404, "not found");
        return;
    }
    // The session starts out empty, so handlers of open routes must test it before use.
    Call call{req, res, _language_of(req), {}, std::nullopt};
    // Open routes see the session too, checked as the gate checks it for the others.
    if (auto session = _session_of(req, settings_.read())) {
        call.session_id = std::move(session->first);
        call.session = std::move(session->second);
    }
    route->handler(*this, call);
}

// Turns an operation that reports through a callback into a blocking call. The result is empty
// when the time ran out or the server is stopping; the operation itself is not cancelled then.
std::optional<std::pair<bool, std::string>> ConsoleServer::wait_for(
    const std::function<void(ConsoleDone)>& start, std::chrono::milliseconds longest) {
    // Shared with the callback, which may come after the wait was given up and must still find
    // live memory.
    struct Pending {
        std::mutex mutex;
        std::condition_variable_any done;
        std::optional<std::pair<bool, std::string>> result;
    };
    const auto pending = std::make_shared<Pending>();
    try {
        start([pending](bool ok, const std::string& message) {
            const std::lock_guard lock(pending->mutex);
            // The first answer stands; later calls do not overwrite it.
            if (!pending->result) {
                pending->result = std::pair{ok, message};
            }
            pending->done.notify_all();
        });
    } catch (const std::exception& error) {
        // An exception from start itself is reported like an operation that failed.
        return std::pair{false, std::string(error.what())};
    }
    std::unique_lock lock(pending->mutex);
    // The mutex is not held while start runs, so a callback made from inside start does not
    // deadlock, and the condition is then true before any waiting.
    pending->done.wait_for(lock, stop_.get_token(), longest, [&] { return pending->result.has_value(); });
    return pending->result;
}

ConsoleServer::UpdateState ConsoleServer::update_state() {
    // Returns a copy made under the lock, as the check's callback may write the state from another
    // thread.
    const std::lock_guard lock(*update_mutex_);
    return *update_;
}

void ConsoleServer::begin_update_check() {
    {
        // The block ends the lock before check_update is called: a callback made at once would
        // otherwise wait for a mutex its own thread holds.
        const std::lock_guard lock(*update_mutex_);
        // One check at a time: a second request while one runs changes nothing, and its caller
        // sees the running check in update_state.
        if (update_->checking) {
            return;
        }
        update_->checking = true;
    }
    // The answer may come after this console has gone: it keeps only what it needs alive.
    controller_.check_update([mutex = update_mutex_, state = update_](const ConsoleUpdateCheck& result) {
        const std::lock_guard lock(*mutex);
        state->checking = false;
        state->result = result;
    });
}

}  // namespace orvane::web
