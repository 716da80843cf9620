#include "net/http_client.h"

#include "net/curl_support.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

namespace orvane {
namespace {

using curl_support::is_loopback_url;
using curl_support::lower;
using curl_support::seconds_rounded_up;
using curl_support::trim;

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

bool has_header(const HttpRequest& request, std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](const auto& header) { return lower(header.first) == name; });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

bool append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        return false;
    }
    list.release();
    list.reset(grown);
    return true;
}

// State shared with curl's callbacks for one transfer.
struct Transfer {
    CURL* handle = nullptr;
    HttpResponse response;
    const HttpClient::BodySink* sink = nullptr;
    const HttpClient::HeadersSeen* headers_seen = nullptr;
    long long max_body = 0;
    long long body_bytes = 0;
    bool head_delivered = false;
    bool aborted = false;

    // Every response (redirects, "100 Continue") starts with its status line; only the last one's
    // headers are the caller's business, so each status line starts a fresh set.
    void header_line(std::string_view line) {
        if (line.rfind("HTTP/", 0) == 0) {
            response.headers.clear();
            last_header.clear();
            return;
        }
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !last_header.empty()) {
            // A folded line continues the previous header.
            std::string& value = response.headers[last_header];
            value += ' ';
            value += trim(line);
            return;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return;  // the blank line ending the block, or junk
        }
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        auto [it, inserted] = response.headers.try_emplace(name, value);
        if (!inserted) {
            // Repeated headers are one comma-separated list in HTTP.
            it->second += ", ";
            it->second += value;
        }
        last_header = name;
    }

    // The final head is only known once its body begins (or the transfer ends), because curl
    // reports redirect heads through the same callback.
    void deliver_head() {
        if (head_delivered) {
            return;
        }
        head_delivered = true;
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        response.status = static_cast<int>(status);
        response.content_length = -1;
        if (const auto it = response.headers.find("content-length"); it != response.headers.end()) {
            long long length = -1;
            const std::string& text = it->second;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
            if (ec == std::errc() && end == text.data() + text.size() && length >= 0) {
                response.content_length = length;
            }
        }
        if (headers_seen != nullptr && *headers_seen) {
            (*headers_seen)(response);
        }
    }

    bool body_chunk(std::string_view chunk) {
        deliver_head();
        body_bytes += static_cast<long long>(chunk.size());
        if (max_body > 0 && (body_bytes > max_body || response.content_length > max_body)) {
            response.too_large = true;
            return false;
        }
        if (sink == nullptr) {
            response.body.append(chunk);
            return true;
        }
        if (!(*sink)(chunk)) {
            aborted = true;
            return false;
        }
        return true;
    }

    std::string last_header;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->header_line(std::string_view(data, size * count));
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    return static_cast<Transfer*>(user)->body_chunk(std::string_view(data, length)) ? length : 0;
}

std::string peer_certificate(CURL* handle) {
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr ||
        info->num_of_certs < 1) {
        return {};
    }
    // The first certificate of the chain is the server's own.
    constexpr std::string_view prefix = "Cert:";
    for (curl_slist* item = info->certinfo[0]; item != nullptr; item = item->next) {
        const std::string_view line(item->data);
        if (line.rfind(prefix, 0) == 0) {
            return std::string(line.substr(prefix.size()));
        }
    }
    return {};
}

std::string certificate_sha256(X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) {
        return {};
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, size_t(length), digest);
    OPENSSL_free(der);
    unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1] = {};
    const int written = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(base64), size_t(written));
}

// Looks at the server's certificate during the handshake: records its fingerprint, and refuses
// the connection when a pinned one differs, before a byte of the request is sent.
struct CertificateCheck {
    std::string expected;
    std::string* seen = nullptr;
};

int check_certificate(X509_STORE_CTX* store, void* arg) {
    const auto* check = static_cast<const CertificateCheck*>(arg);
    X509* certificate = X509_STORE_CTX_get0_cert(store);
    if (certificate == nullptr) {
        return 0;
    }
    *check->seen = certificate_sha256(certificate);
    return check->expected.empty() || check->expected == *check->seen ? 1 : 0;
}

CURLcode install_certificate_check(CURL*, void* ssl_context, void* arg) {
    auto* context = static_cast<SSL_CTX*>(ssl_context);
    // curl asked for no verification; the handshake must still honour our own callback's verdict.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, check_certificate, arg);
    return CURLE_OK;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    const auto& source = *static_cast<const std::function<long long(char*, size_t)>*>(user);
    const long long length = source(buffer, size * count);
    return length < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(length);
}

// What curl's progress calls look at during one transfer.
struct ProgressWatch {
    const HttpRequest* request = nullptr;
    curl_off_t sent = -1;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t upload_now) {
    auto* watch = static_cast<ProgressWatch*>(user);
    if (watch->request->cancel.stop_requested()) {
        return 1;
    }
    if (watch->request->upload_progress && upload_now != watch->sent) {
        watch->sent = upload_now;
        watch->request->upload_progress(static_cast<long long>(upload_now));
    }
    return 0;
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// curl_easy_perform, but woken the moment a stop is requested: curl's own progress calls come only
// about once a second while nothing moves, which would hold a quitting program that long. The
// connections stay in the multi handle's cache: a kept one serves the next call of a session.
CURLcode perform_until_stopped(CURLM* multi, CURL* handle, const std::stop_token& cancel) {
    if (cancel.stop_requested()) {
        return CURLE_ABORTED_BY_CALLBACK;
    }
    if (multi == nullptr || curl_multi_add_handle(multi, handle) != CURLM_OK) {
        return CURLE_OUT_OF_MEMORY;
    }
    CURLcode result = CURLE_OK;
    {
        // Destroyed before the handle is removed: it waits for a wake-up running on another thread.
        const std::stop_callback wake(cancel, [multi] { curl_multi_wakeup(multi); });
        int running = 1;
        while (true) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int left = 0;
                while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
                        result = message->data.result;
                    }
                }
                break;
            }
            if (cancel.stop_requested()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
        }
    }
    curl_multi_remove_handle(multi, handle);
    return result;
}

// Sets every option of one call; returns the first failure so a bad option is not silently lost.
CURLcode configure(CURL* handle, const HttpRequest& request, List& headers, Transfer& transfer,
                   CertificateCheck& certificate_check, ProgressWatch& progress, char* error_buffer) {
    CURLcode rc = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(handle, option, value);
        }
    };

    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_URL, request.url.c_str());
    // Worker threads: curl must not use signals (SIGALRM) for its DNS time-outs.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);

    const std::string method = upper(request.method);
    const bool has_body = !request.body.empty();
    if (request.body_source) {
        set(CURLOPT_READFUNCTION, &on_read);
        set(CURLOPT_READDATA, &request.body_source);
        if (method == "POST") {
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_size));
        } else {
            set(CURLOPT_UPLOAD, 1L);
            set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_size));
            if (method != "PUT") {
                set(CURLOPT_CUSTOMREQUEST, method.c_str());
            }
        }
    } else if (method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else {
        if (method == "POST" || has_body) {
            set(CURLOPT_POSTFIELDS, request.body.c_str());
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
        if (method != "POST") {
            set(CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    }

    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
        if (!append(headers, value.empty() ? name + ";" : name + ": " + value)) {
            return CURLE_OUT_OF_MEMORY;
        }
    }
    // Without this curl waits up to a second for "100 Continue" before sending a larger body.
    if (!has_header(request, "expect") && !append(headers, "Expect:")) {
        return CURLE_OUT_OF_MEMORY;
    }
    set(CURLOPT_HTTPHEADER, headers.get());
    if (!has_header(request, "user-agent")) {
        set(CURLOPT_USERAGENT, "Orvane");
    }

    if (request.connect_timeout.count() > 0) {
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    }
    if (request.timeout.count() > 0) {
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    }
    if (request.stall_timeout.count() > 0) {
        // Below one byte a second for the whole period counts as no data at all.
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, seconds_rounded_up(request.stall_timeout));
    }

    set(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, 10L);

    // curl would send even 127.0.0.1 through https_proxy.
    if (request.bypass_proxy || is_loopback_url(request.url)) {
        set(CURLOPT_NOPROXY, "*");
    }
    if (request.cancel.stop_possible() || request.upload_progress) {
        progress.request = &request;
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &on_progress);
        set(CURLOPT_XFERINFODATA, &progress);
    }

    if (!request.verify_tls) {
        set(CURLOPT_SSL_VERIFYPEER, 0L);
        set(CURLOPT_SSL_VERIFYHOST, 0L);
        // Self-signed game servers are pinned by their certificate, so the caller needs to see it.
        set(CURLOPT_CERTINFO, 1L);
        certificate_check.expected = request.pinned_certificate_sha256;
        certificate_check.seen = &transfer.response.peer_certificate_sha256;
        set(CURLOPT_SSL_CTX_FUNCTION, &install_certificate_check);
        set(CURLOPT_SSL_CTX_DATA, &certificate_check);
    }
    if (!request.ca_file.empty()) {
        set(CURLOPT_CAINFO, request.ca_file.c_str());
        // The built-in folder of system certificates would otherwise be trusted as well.
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (!request.pinned_public_key.empty()) {
        set(CURLOPT_PINNEDPUBLICKEY, request.pinned_public_key.c_str());
    }
    return rc;
}

// "https://host:port" of an address: what a kept connection belongs to.
std::string origin_of(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    return lower(url.substr(0, url.find_first_of("/?#", start)));
}

// One call on a handle, in a multi handle that may keep a live connection from earlier calls.
HttpResponse perform_on(CURLM* multi, CURL* handle, const HttpRequest& request,
                        const HttpClient::BodySink& sink, const HttpClient::HeadersSeen& headers_seen) {
    Transfer transfer;
    transfer.sink = sink ? &sink : nullptr;
    transfer.headers_seen = &headers_seen;
    transfer.max_body = request.max_body_bytes;
    transfer.handle = handle;

    char error_buffer[CURL_ERROR_SIZE] = {};
    List headers;
    CertificateCheck certificate_check;
    ProgressWatch progress;
    CURLcode rc = configure(handle, request, headers, transfer, certificate_check, progress, error_buffer);
    if (rc == CURLE_OK) {
        rc = perform_until_stopped(multi, handle, request.cancel);
    }

    HttpResponse& response = transfer.response;
    if (rc == CURLE_OK) {
        // A body-less answer (HEAD, 204, empty body) still has its head to report.
        transfer.deliver_head();
    } else {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        response.status = static_cast<int>(status);
        response.cancelled = request.cancel.stop_requested();
        if (response.cancelled) {
            response.error = "cancelled";
        } else if (response.too_large) {
            response.error = "the answer is larger than " + std::to_string(request.max_body_bytes) + " bytes";
        } else {
            response.error =
                transfer.aborted ? std::string("aborted") : curl_support::describe(rc, error_buffer);
        }
        // Name look-up, connection and handshake all come before the request goes out.
        curl_off_t pretransfer = 0;
        response.connect_failed =
            !response.cancelled &&
            curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK &&
            pretransfer == 0;
    }
    if (!request.verify_tls) {
        response.peer_certificate_pem = peer_certificate(handle);
    }
    return std::move(transfer.response);
}

}  // namespace

HttpResponse HttpClient::perform(const HttpRequest& request) const {
    return perform(request, BodySink{}, HeadersSeen{});
}

HttpResponse HttpClient::perform(const HttpRequest& request, const BodySink& sink,
                                 const HeadersSeen& headers_seen) const {
    curl_support::init_once();
    const Easy handle(curl_easy_init());
    if (!handle) {
        HttpResponse response;
        response.error = "Could not start a transfer (out of memory)";
        return response;
    }
    const Multi multi(curl_multi_init());
    return perform_on(multi.get(), handle.get(), request, sink, headers_seen);
}

struct HttpSession::State {
    Multi multi;  // its cache holds the kept connection
    Easy handle;
    std::string origin;  // scheme, host and port of the kept connection
    // The certificate the kept connection was opened with: a reused connection shows none.
    std::string certificate_sha256;
    std::string certificate_pem;
    long connections = 0;
};

HttpSession::HttpSession() : state_(std::make_unique<State>()) {}

HttpSession::~HttpSession() = default;

HttpResponse HttpSession::perform(const HttpRequest& request, const HttpClient::BodySink& sink,
                                  const HttpClient::HeadersSeen& headers_seen) {
    curl_support::init_once();
    // A pin is checked during the handshake, and a kept connection has had its handshake: a pin
    // that its certificate does not meet needs a new one, as does another server.
    const std::string origin = origin_of(request.url);
    const std::string& pin = request.pinned_certificate_sha256;
    if (state_->handle && (origin != state_->origin || (!pin.empty() && pin != state_->certificate_sha256))) {
        close();
    }
    state_->origin = origin;
    if (!state_->handle) {
        state_->multi.reset(curl_multi_init());
        state_->handle.reset(curl_easy_init());
        if (!state_->handle || !state_->multi) {
            HttpResponse response;
            response.error = "Could not start a transfer (out of memory)";
            return response;
        }
    }
    HttpResponse response =
        perform_on(state_->multi.get(), state_->handle.get(), request, sink, headers_seen);
    long opened = 0;
    curl_easy_getinfo(state_->handle.get(), CURLINFO_NUM_CONNECTS, &opened);
    // The call's options pointed at its own stack; the open connection and the TLS session stay.
    curl_easy_reset(state_->handle.get());
    state_->connections += opened;
    if (opened > 0 || !response.transferred()) {
        state_->certificate_sha256 = response.transferred() ? response.peer_certificate_sha256 : "";
        state_->certificate_pem = response.transferred() ? response.peer_certificate_pem : "";
    } else if (response.peer_certificate_sha256.empty()) {
        response.peer_certificate_sha256 = state_->certificate_sha256;
        response.peer_certificate_pem = state_->certificate_pem;
    }
    return response;
}

long HttpSession::connections_opened() const {
    return state_->connections;
}

void HttpSession::close() {
    state_->handle.reset();
    state_->multi.reset();
    state_->certificate_sha256.clear();
    state_->certificate_pem.clear();
}

}  // namespace orvane
