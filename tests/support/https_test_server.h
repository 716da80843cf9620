#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/test_certificate.h"

// Needs PkgConfig::HTTPLIB, OpenSSL::SSL, OpenSSL::Crypto and Qt6::Core.
namespace orvane::test {

// A web server on 127.0.0.1 and a free port, for tests. Register handlers on server(), then
// start(); the destructor stops it and waits for its thread.
//
//     HttpsTestServer web;
//     web.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { ... });
//     web.start();
//     client.perform({.url = web.url("/x"), .ca_file = test_certificate().cert_path});
class HttpsTestServer {
public:
    enum class Scheme { https, http };

    explicit HttpsTestServer(Scheme scheme = Scheme::https,
                             const TestCertificate& certificate = test_certificate())
        : scheme_(scheme) {
        if (scheme == Scheme::https) {
            server_ = std::make_unique<httplib::SSLServer>(certificate.cert_path.c_str(),
                                                           certificate.key_path.c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        if (!server_->is_valid()) {
            throw std::runtime_error("test server: cannot load the certificate");
        }
        // A client that leaves a connection open must not hold up stop() for long.
        server_->set_keep_alive_timeout(1);
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("test server: cannot bind a port on 127.0.0.1");
        }
    }

    ~HttpsTestServer() { stop(); }

    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // Handlers go here before start(): httplib does not guard its routes against a running server.
    httplib::Server& server() { return *server_; }

    // Serves on a thread of its own; returns once the server accepts (bounded to 10 s).
    void start() {
        if (thread_.joinable() || stopped_) {
            return;
        }
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_->is_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("test server: did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        woken_.notify_all();
        if (!thread_.joinable() && !stopped_) {
            // httplib closes the bound socket only when a listen ends, so a server that never
            // served is started once to release its port.
            try {
                start();
            } catch (const std::exception&) {
            }
        }
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
        stopped_ = true;
    }

    // For handlers that play a slow or silent peer: waits up to `longest`, but returns early
    // (true) once the server is being stopped, so that tests never wait for a sleeping handler.
    bool linger(std::chrono::milliseconds longest) {
        std::unique_lock lock(mutex_);
        return woken_.wait_for(lock, longest, [this] { return stopping_.load(); });
    }

    // A download that announces the whole length of `content`, sends half and goes silent
    // (counted in `stalled`) until the server stops.
    void stall_halfway(httplib::Response& res, const std::string& content, std::atomic<int>& stalled) {
        res.set_content_provider(content.size(), "application/octet-stream",
                                 [this, content, &stalled](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset < content.size() / 2) {
                                         sink.write(content.data() + offset, content.size() / 2 - offset);
                                         return true;
                                     }
                                     ++stalled;
                                     linger(std::chrono::minutes(2));
                                     return false;
                                 });
    }

    int port() const { return port_; }
    std::string base_url() const {
        return std::string(scheme_ == Scheme::https ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(port_);
    }
    std::string url(const std::string& path) const { return base_url() + path; }

private:
    Scheme scheme_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable woken_;
    std::atomic<bool> stopping_{false};  // atomic as well: some sanitizers miss the condition wait's lock
    bool stopped_ = false;
};

}  // namespace orvane::test
