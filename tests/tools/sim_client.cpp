#include "sim_client.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

namespace orvane::test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

// Binding to port 0 makes the kernel pick a port, and getsockname reads back which one. Returns 0
// when either step fails. The socket is closed before the return, so the port is not reserved for
// the caller.
int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t length = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

std::optional<ApiReply> post_api(int port, const std::string& body, const std::optional<std::string>& token,
                                 std::chrono::seconds timeout) {
    httplib::SSLClient client("127.0.0.1", port);
    client.enable_server_certificate_verification(false);
    // The limit applies to connecting, reading and writing separately, so a whole call can last
    // longer than one timeout.
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    client.set_write_timeout(timeout);
    httplib::Headers headers;
    if (token) {
        headers.emplace("Authorization", "Bearer " + *token);
    }
    const auto result = client.Post("/api/v1", headers, body, "application/json");
    // Only a missing HTTP response ends here. An error status such as 401 still gives a reply,
    // with its status and body.
    if (!result) {
        return std::nullopt;
    }
    // The flags turn parse exceptions off and let comments in the JSON pass. Text that does not
    // parse comes back as a discarded value, which is replaced by null below.
    auto parsed = nlohmann::ordered_json::parse(result->body, nullptr, false, true);
    if (parsed.is_discarded()) {
        parsed = nullptr;
    }
    return ApiReply{result->status, std::move(parsed), result->body,
                    result->get_header_value("Content-Type")};
}

std::optional<ApiReply> call_api(int port, const std::string& function,
                                 const std::optional<std::string>& token,
                                 const nlohmann::ordered_json& data) {
    return post_api(port, nlohmann::ordered_json{{"function", function}, {"data", data}}.dump(), token);
}

// The fields of reply are filled in before the datagram is checked, so they mean something only
// when the outcome is answered.
QueryOutcome poll_query(int port, QueryReply& reply, std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = loopback(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The length is given explicitly because the third byte is zero and would end a C string after
    // two bytes.
    const std::string request("\xD5\xF6\x00\x01\x11\x22\x33\x44\x55\x66\x77\x88\x01", 13);
    ::send(fd, request.data(), request.size(), 0);
    pollfd wait{fd, POLLIN, 0};
    QueryOutcome outcome = QueryOutcome::silent;
    // A refused port also wakes poll. The socket is connected, so the ICMP error is reported by
    // recv as ECONNREFUSED; a timeout returns 0 and leaves the outcome silent.
    if (::poll(&wait, 1, int(timeout.count())) == 1) {
        unsigned char buffer[2048];
        const ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
        if (length < 0) {
            outcome = errno == ECONNREFUSED ? QueryOutcome::refused : QueryOutcome::silent;
        } else {
            // magic(2) type(1) version(1) cookie(8) state(1) changelist(4) flags(8) count(1)
            const auto u16 = [&](size_t at) { return int(buffer[at] | (buffer[at + 1] << 8)); };
            // The fixed fields before the count take 2+1+1+8+1+4+8 = 25 bytes. Each entry after it
            // is one id byte and a two-byte version, so with two entries the name length stands at
            // 26 + 2*3 = 32 and the name starts at 34.
            size_t at = 25;
            reply.state = buffer[12];
            const int count = buffer[at++];
            for (int entry = 0; entry < count; ++entry, at += 3) {
                reply.versions[buffer[at]] = u16(at + 1);
            }
            const int name_length = u16(at);
            reply.name.assign(reinterpret_cast<const char*>(buffer) + at + 2, size_t(name_length));
            // An answer counts only if its length fits the parsed fields exactly, it ends with the
            // byte 1 and it echoes the cookie sent in the request.
            outcome =
                size_t(length) == at + 2 + size_t(name_length) + 1 && buffer[length - 1] == 1 &&
                        std::string(reinterpret_cast<const char*>(buffer) + 4, 8) == request.substr(4, 8)
                    ? QueryOutcome::answered
                    : QueryOutcome::silent;
        }
    }
    ::close(fd);
    return outcome;
}

namespace {

std::optional<ApiReply> reply_of(const httplib::Result& result) {
    if (!result) {
        return std::nullopt;
    }
    auto parsed = nlohmann::ordered_json::parse(result->body, nullptr, false, true);
    if (parsed.is_discarded()) {
        parsed = nullptr;
    }
    return ApiReply{result->status, std::move(parsed), result->body,
                    result->get_header_value("Content-Type")};
}

}  // namespace

std::optional<ApiReply> upload_save(int port, const std::string& token, const nlohmann::ordered_json& data,
                                    const std::string& file) {
    httplib::SSLClient client("127.0.0.1", port);
    client.enable_server_certificate_verification(false);
    client.set_read_timeout(std::chrono::seconds(5));
    const httplib::MultipartFormDataItems items = {
        {"data", nlohmann::ordered_json{{"function", "UploadSaveGame"}, {"data", data}}.dump(), "",
         "application/json"},
        {"saveGameFile", file, "upload.sav", "application/octet-stream"}};
    return reply_of(client.Post("/api/v1", {{"Authorization", "Bearer " + token}}, items));
}

// The file's bytes are in the reply's text; body stays null unless those bytes happen to parse as
// JSON.
std::optional<ApiReply> download(int port, const std::string& token, const nlohmann::ordered_json& data) {
    return post_api(port, nlohmann::ordered_json{{"function", "DownloadSaveGame"}, {"data", data}}.dump(),
                    token);
}

// Returns an empty string when connecting or the handshake fails. An OpenSSL client context does
// not verify the peer by default, so a self-signed certificate can be read too.
std::string served_certificate_sha256(int port) {
    std::string result;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr = loopback(port);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && SSL_set_fd(ssl, fd) == 1 &&
        SSL_connect(ssl) == 1) {
        if (X509* cert = SSL_get1_peer_certificate(ssl)) {
            const int length = i2d_X509(cert, nullptr);
            std::vector<unsigned char> der(static_cast<size_t>(std::max(length, 0)));
            // i2d_X509 moves the pointer it is given past the bytes written, so it gets a copy and
            // der keeps its start.
            unsigned char* out = der.data();
            i2d_X509(cert, &out);
            unsigned char digest[SHA256_DIGEST_LENGTH];
            SHA256(der.data(), der.size(), digest);
            // The 32 digest bytes become 44 base64 characters and a terminating zero, which fit in
            // 64.
            unsigned char encoded[64] = {};
            const int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
            result.assign(reinterpret_cast<const char*>(encoded), size_t(n));
            X509_free(cert);
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    return result;
}

}  // namespace orvane::test
