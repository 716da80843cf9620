/*
 * Serves canned answers over HTTPS and keeps a log of the requests. A test stores a reply under a
 * function name, and the handler set up in the constructor picks the reply by the "function"
 * member of the posted JSON. Server threads and the test share the replies, the log and the delay,
 * all under one mutex.
 */
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/https_test_server.h"

namespace orvane::test {

// A loopback HTTPS endpoint shaped like the game server's API (POST /api/v1, {"function": ...}),
// whose answers a test sets per function; it records what each request carried.
class FakeGameApi {
public:
    struct Reply {
        int status = 200;
        std::string body;  // sent as is
    };

    explicit FakeGameApi(const TestCertificate& certificate = test_certificate())
        : web_(HttpsTestServer::Scheme::https, certificate) {
        // The route is registered before start(), so no request can arrive without it.
        web_.server().Post("/api/v1", [this](const httplib::Request& request, httplib::Response& response) {
            // Parsing is told not to throw: a malformed body gives a value that is no object, so
            // it is logged under an empty name.
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            const std::string function = body.is_object() ? body.value("function", "") : "";
            // Stands when no reply was set for the function.
            Reply reply{404, R"({"errorCode":"function_not_found","errorMessage":"no such function"})"};
            int linger_ms = 0;
            {
                // The lock covers only the logging and the copying of reply and delay. Waiting
                // under it would block calls() and set() for the whole silence. A test can
                // therefore see a call that is still unanswered, and a set() made meanwhile
                // affects later requests only.
                std::lock_guard lock(mutex_);
                calls_.push_back(function);
                // Pushed together with the function name, so equal indexes in calls() and
                // authorizations() belong to the same request.
                authorizations_.push_back(request.has_header("Authorization")
                                              ? request.get_header_value("Authorization")
                                              : "<none>");
                if (const auto found = replies_.find(function); found != replies_.end()) {
                    reply = found->second;
                }
                linger_ms = silent_ms_;
            }
            if (linger_ms > 0) {
                web_.linger(std::chrono::milliseconds(linger_ms));
            }
            response.status = reply.status;
            response.set_content(reply.body, "application/json");
        });
        web_.start();
    }

    // Wraps the data as a success answer: {"id": 7} is sent as {"data":{"id":7}}. Use set() for a
    // body of another shape.
    void reply(const std::string& function, const nlohmann::json& data, int status = 200) {
        set(function, {status, nlohmann::json{{"data", data}}.dump()});
    }
    void set(const std::string& function, Reply reply) {
        std::lock_guard lock(mutex_);
        // Replaces an earlier reply and is not used up by requests.
        replies_[function] = std::move(reply);
    }
    // Every request then waits this long before it is answered.
    void go_silent(int ms) {
        std::lock_guard lock(mutex_);
        // Zero switches the delay off again.
        silent_ms_ = ms;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> authorizations() const {
        std::lock_guard lock(mutex_);
        return authorizations_;
    }
    int port() const { return web_.port(); }
    void stop() { web_.stop(); }

private:
    HttpsTestServer web_;
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> calls_;
    std::vector<std::string> authorizations_;
    int silent_ms_ = 0;
};

}  // namespace orvane::test
