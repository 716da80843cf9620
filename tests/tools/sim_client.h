#pragma once

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orvane::test {

// A TCP port on 127.0.0.1 that was free a moment ago (the simulator cannot be told to take port 0).
int free_loopback_port();

struct ApiReply {
    int status = 0;
    nlohmann::ordered_json body;  // member order kept; null when the body was empty or not JSON
    std::string text;             // the body as sent
    std::string content_type;
};

// POST /api/v1 on 127.0.0.1:<port>, certificate not checked; nothing when no answer came in time.
std::optional<ApiReply> post_api(int port, const std::string& body, const std::optional<std::string>& token,
                                 std::chrono::seconds timeout = std::chrono::seconds(5));
std::optional<ApiReply> call_api(int port, const std::string& function,
                                 const std::optional<std::string>& token,
                                 const nlohmann::ordered_json& data = nlohmann::ordered_json::object());

// The Lightweight Query API's answer to one poll, as parsed by hand here.
struct QueryReply {
    int state = -1;  // 0 offline, 1 idle, 2 loading, 3 playing
    std::map<int, int> versions;
    std::string name;
};
enum class QueryOutcome { answered, refused, silent };
// Polls the query port (UDP 127.0.0.1:<port>) once, waiting at most `timeout`.
QueryOutcome poll_query(int port, QueryReply& reply,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

// An UploadSaveGame request, multipart as the real API takes it.
std::optional<ApiReply> upload_save(int port, const std::string& token, const nlohmann::ordered_json& data,
                                    const std::string& file);
// A function answered with a file (DownloadSaveGame): the bytes, or the reply when it was an error.
std::optional<ApiReply> download(int port, const std::string& token, const nlohmann::ordered_json& data);

// base64 of the SHA-256 of the DER of the certificate the server on 127.0.0.1:<port> presents.
std::string served_certificate_sha256(int port);

}  // namespace orvane::test
