/*
 * Asks the game server's HTTPS API and keeps the tokens it is asked with. call_game_api runs in
 * three steps: game_api_request builds the POST, a session or a one-off client performs it, and
 * game_api_answer reads the result; streaming callers can use the two ends alone. Transfer
 * failures and unreadable bodies come back inside GameApiAnswer. The settings half finds this
 * machine's server by host and port, with the same test for reading and for storing a token, so
 * what store_local_token writes is found again by local_game_api.
 */
#include "core/game_api.h"

namespace orvane {
namespace {

std::string trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// A missing key, a value that is not a string and an entry that is not an object give an empty
// string alike, so callers need no type checks of their own.
std::string text_of(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A port written as a number or as digits; -1 otherwise.
int port_of(const Json& entry) {
    const auto found = entry.find("port");
    // No port, a null and a blank string mean the default that GameApiEndpoint has too.
    if (found == entry.end() || found->is_null()) {
        return 7777;
    }
    if (found->is_number()) {
        return static_cast<int>(found->get<double>());
    }
    // The "x" stands in for other JSON types: it is not a digit, so a bool or a list ends as -1
    // and matches no real port.
    const std::string text = found->is_string() ? trimmed(found->get<std::string>()) : "x";
    if (text.empty()) {
        return 7777;
    }
    // The length limit keeps std::stoi within int, since five digits reach 99999 at most. " 7778 "
    // gives 7778, while "77a" and "-5" give -1.
    return text.find_first_not_of("0123456789") == std::string::npos && text.size() < 6 ? std::stoi(text)
                                                                                        : -1;
}

// A blank host counts as this machine, and so does an entry whose host is missing or not a string,
// because text_of gives an empty string for those.
bool is_this_machine(const std::string& host) {
    const std::string name = trimmed(host);
    return name.empty() || name == "localhost" || name == "127.0.0.1" || name == "::1" || name == "[::1]";
}

}  // namespace

Json GameApiAnswer::data() const {
    if (!body.is_object()) {
        return Json::object();
    }
    // value() throws on anything but an object, hence the test before it. It also hands back a
    // "data" that is null or a list as it stands, hence the test after it.
    const Json found = body.value("data", Json::object());
    return found.is_object() ? found : Json::object();
}

// A 200 with an empty or non-JSON body counts as success here, unlike in answered(): acting calls
// need not return data.
bool GameApiAnswer::succeeded() const {
    return status == 204 || (status == 200 && !(body.is_object() && body.contains("errorCode")));
}

std::string GameApiAnswer::failure() const {
    if (!transferred) {
        return error;
    }
    const std::string code = body.is_object() ? text_of(body, "errorCode") : std::string();
    return "HTTP " + std::to_string(status) + (code.empty() ? "" : " " + code);
}

HttpRequest game_api_request(const GameApiEndpoint& endpoint, const std::string& function, const Json& args,
                             std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = "POST";
    request.url = "https://" + endpoint.host + ":" + std::to_string(endpoint.port) + "/api/v1";
    // Arguments that are not an object, such as null, are sent as {}. dump() throws on strings
    // that are not valid UTF-8, so names and passwords must be UTF-8 by now.
    request.body = Json{{"function", function}, {"data", args.is_object() ? args : Json::object()}}.dump();
    request.headers = {{"Content-Type", "application/json"}};
    if (const std::string token = trimmed(endpoint.token); !token.empty()) {
        request.headers.emplace_back("Authorization", "Bearer " + token);
    }
    request.verify_tls = false;  // the game server's certificate is its own; it is pinned instead
    request.pinned_certificate_sha256 = endpoint.pinned_certificate_sha256;
    // As long to connect and as long again for the answer, for the whole call unless told
    // otherwise: a server that trickles its answer byte by byte must not hold the caller.
    request.connect_timeout = timeout;
    request.stall_timeout = timeout;
    // A timeout of 5 s lets the whole call take 10 s.
    request.timeout = 2 * timeout;
    request.max_body_bytes = API_ANSWER_BYTES;
    request.follow_redirects = false;  // the token is for this server alone
    return request;
}

GameApiAnswer game_api_answer(const HttpResponse& response) {
    GameApiAnswer answer;
    // The certificate and the error are copied before the early return, so a caller has them for a
    // failed transfer too.
    answer.peer_certificate_sha256 = response.peer_certificate_sha256;
    answer.transferred = response.transferred();
    answer.error = response.error;
    if (!answer.transferred) {
        return answer;
    }
    answer.status = response.status;
    // With exceptions off, parse returns a discarded value for bad JSON. It becomes null below, so
    // readers of the body need no third case.
    answer.body = response.body.empty() ? Json() : Json::parse(response.body, nullptr, false);
    if (answer.body.is_discarded()) {
        answer.body = Json();
    }
    return answer;
}

GameApiAnswer call_game_api(const GameApiEndpoint& endpoint, const std::string& function, const Json& args,
                            std::chrono::milliseconds timeout, std::stop_token cancel,
                            std::chrono::milliseconds whole_call, HttpSession* session) {
    HttpRequest request = game_api_request(endpoint, function, args, timeout);
    // Zero means not given and leaves the limit of twice the timeout in place.
    if (whole_call.count() > 0) {
        request.timeout = whole_call;
    }
    request.cancel = std::move(cancel);
    return game_api_answer(session ? session->perform(request) : HttpClient().perform(request));
}

GameApiEndpoint local_game_api(const Json& settings, int game_port) {
    // The general api_token comes first; a matching entry's token only fills in when it is blank.
    // Without a matching entry the pin stays empty.
    GameApiEndpoint endpoint{"127.0.0.1", game_port, trimmed(text_of(settings, "api_token")), {}};
    const Json servers = settings.value("monitored_servers", Json::array());
    if (!servers.is_array()) {
        return endpoint;
    }
    for (const Json& entry : servers) {
        if (!entry.is_object() || !is_this_machine(text_of(entry, "host")) || port_of(entry) != game_port) {
            continue;
        }
        if (endpoint.token.empty()) {
            endpoint.token = trimmed(text_of(entry, "token"));
        }
        // Taken even when the token came from api_token, since the pin belongs to the server and
        // not to the token. The first matching entry decides.
        endpoint.pinned_certificate_sha256 = text_of(entry, "cert_sha256");
        break;
    }
    return endpoint;
}

void store_local_token(ConfigManager& config, int game_port, const std::string& token) {
    config.edit([&](Json& data) {
        data["api_token"] = token;
        // A missing list appears here as null, which is not an array, so just api_token is set.
        // Unlike local_game_api, the loop below does not stop at the first match.
        Json& servers = data["monitored_servers"];
        if (!servers.is_array()) {
            return;
        }
        for (Json& entry : servers) {
            if (entry.is_object() && is_this_machine(text_of(entry, "host")) && port_of(entry) == game_port) {
                entry["token"] = token;
            }
        }
    });
    config.save();
}

bool store_entry_token(ConfigManager& config, int index, const std::string& token) {
    bool stored = false;
    config.edit([&](Json& data) {
        Json& servers = data["monitored_servers"];
        // The index is checked inside the edit, against the very list that is changed. It is a
        // position, so it must come from the list in its current order.
        if (servers.is_array() && index >= 0 && size_t(index) < servers.size() &&
            servers[size_t(index)].is_object()) {
            servers[size_t(index)]["token"] = token;
            stored = true;
        }
    });
    if (stored) {
        config.save();
    }
    return stored;
}

}  // namespace orvane
