#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// What an answer of an API may hold at most: any real one is far smaller, and a server that is
// outside input must not be able to fill the memory.
inline constexpr long long API_ANSWER_BYTES = 1024 * 1024;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Streams the body instead of `body` when set: fills the buffer with the next piece and returns
    // its length, 0 at the end, or a negative number to abort. Used with PUT it is curl's upload,
    // which adds no Content-Type of its own (some storage services refuse one they did not sign).
    std::function<long long(char* buffer, size_t capacity)> body_source{};
    long long body_size = -1;  // the streamed body's length; -1 sends it in chunks
    std::chrono::milliseconds connect_timeout{30000};
    // The whole call; zero means no limit (streamed downloads use stall_timeout instead).
    std::chrono::milliseconds timeout{0};
    // Fails the call when no data arrives for this long; zero means no limit.
    std::chrono::milliseconds stall_timeout{0};
    // Fails the call as soon as the answer's body (buffered or streamed) would pass this many
    // bytes, or its Content-Length announces more; zero or less means no limit.
    long long max_body_bytes = 0;
    // Off unless asked for: a redirect would carry the request, its credentials included, to
    // wherever the answer points.
    bool follow_redirects = false;
    // Loopback addresses never go through a proxy, whatever this says.
    bool bypass_proxy = false;
    bool verify_tls = true;
    std::string ca_file;            // trust exactly this PEM file instead of the system store
    std::string pinned_public_key;  // "sha256//<base64>", checked even when verify_tls is off
    // Base64 of the SHA-256 of the server certificate's DER. With verify_tls off, the handshake
    // fails unless the certificate matches, so nothing of the request reaches another server.
    std::string pinned_certificate_sha256;
    // The transfer is abandoned as soon as a stop is requested, even while nothing moves.
    std::stop_token cancel;
    // Told how many bytes of the request's body went out so far, while they go.
    std::function<void(long long sent)> upload_progress{};
};

struct HttpResponse {
    int status = 0;                              // 0 when no answer came
    std::map<std::string, std::string> headers;  // names in lower case; the final answer after redirects
    std::string body;                            // empty when the body was streamed to a callback
    std::string error;                           // set when the transfer itself failed
    bool cancelled = false;                      // ended because a stop was requested
    bool too_large = false;                      // ended because the body passed max_body_bytes
    bool connect_failed = false;                 // failed before a byte of the request was sent
    long long content_length = -1;               // -1 when the answer did not say
    std::string peer_certificate_pem;            // the server's certificate, when asked for
    // Base64 SHA-256 of the server certificate's DER, with verify_tls off; known even when the
    // certificate pin refused it.
    std::string peer_certificate_sha256;

    bool transferred() const { return error.empty(); }
};

// One synchronous HTTP(S) call per perform(), meant for worker threads. Thread-safe: calls on
// different threads do not share state.
class HttpClient {
public:
    // Receives the body as it arrives; returning false aborts the transfer.
    using BodySink = std::function<bool(std::string_view chunk)>;
    // Called once with status, headers and content length before the first body chunk.
    using HeadersSeen = std::function<void(const HttpResponse& head)>;

    HttpResponse perform(const HttpRequest& request) const;
    HttpResponse perform(const HttpRequest& request, const BodySink& sink,
                         const HeadersSeen& headers_seen = {}) const;
};

// Calls to one server one after another that keep their connection (HTTP keep-alive) and TLS
// session from call to call, so that a poll every second is not a new handshake every second.
// One owner thread; a reused connection reports the certificate it was opened with.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    HttpResponse perform(const HttpRequest& request, const HttpClient::BodySink& sink = {},
                         const HttpClient::HeadersSeen& headers_seen = {});
    // Connections opened so far (a reused one is not counted again).
    long connections_opened() const;
    // Drops the connection and the TLS session: the next call starts afresh.
    void close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvane
