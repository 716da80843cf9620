#include "sim_client.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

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
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    client.set_write_timeout(timeout);
    httplib::Headers headers;
    if (token) {
        headers.emplace("Authorization", "Bearer " + *token);
    }
    const auto result = client.Post("/api/v1", headers, body, "application/json");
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

std::optional<ApiReply> call_api(int port, const std::string& function,
                                 const std::optional<std::string>& token,
                                 const nlohmann::ordered_json& data) {
    return post_api(port, nlohmann::ordered_json{{"function", function}, {"data", data}}.dump(), token);
}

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
            unsigned char* out = der.data();
            i2d_X509(cert, &out);
            unsigned char digest[SHA256_DIGEST_LENGTH];
            SHA256(der.data(), der.size(), digest);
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
