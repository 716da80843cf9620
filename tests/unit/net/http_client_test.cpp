#include "net/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include "support/https_test_server.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"

namespace orvane {
namespace {

using test::HttpsTestServer;
using test::test_certificate;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Every test is bounded: nothing here may hang the suite when the client misbehaves.
HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.ca_file = test_certificate().cert_path;
    request.connect_timeout = 10s;
    request.timeout = 30s;
    return request;
}

std::string big_body() {
    std::string body;
    for (int i = 0; body.size() < 300 * 1024; ++i) {
        body += std::to_string(i) + ",";
    }
    return body;
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& routes = web.server();
        routes.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Answer", "42");
            res.set_content("hello", "text/plain");
        });
        routes.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                body.size(), "text/plain", [](size_t offset, size_t length, httplib::DataSink& sink) {
                    // Small pieces, so that the client sees several chunks.
                    return sink.write(body.data() + offset, std::min<size_t>(length, 16384));
                });
        });
        routes.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset < body.size()) {
                    sink.write(body.data() + offset, std::min<size_t>(body.size() - offset, 16384));
                } else {
                    sink.done();
                }
                return true;
            });
        });
        routes.Get("/old", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Old", "1");
            res.set_redirect("/hello");
        });
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such thing", "text/plain");
        });
        // Headers and a first byte, then silence.
        routes.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                sink.write("x", 1);
                web.linger(5s);
                sink.done();
                return true;
            });
        });
        // Keeps dribbling a byte every 100 ms, so only a limit on the whole call ends it.
        routes.Get("/dribble", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
                if (offset > 100 || web.linger(100ms)) {
                    sink.done();
                } else {
                    sink.write("x", 1);
                }
                return true;
            });
        });
        const auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Method", req.method);
            res.set_header("X-Token", req.get_header_value("X-Token"));
            res.set_header("X-Agent", req.get_header_value("User-Agent"));
            res.set_header("X-Type", req.get_header_value("Content-Type"));
            res.set_content(req.body, "text/plain");
        };
        routes.Get("/echo", echo);
        routes.Post("/echo", echo);
        routes.Put("/echo", echo);
        routes.Delete("/echo", echo);
        web.start();
    }

    static inline const std::string body = big_body();
    HttpsTestServer web;
    HttpClient client;
};

TEST_F(HttpClientTest, BufferedGetOverHttpsAndHttp) {
    HttpsTestServer plain(HttpsTestServer::Scheme::http);
    plain.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Answer", "42");
        res.set_content("hello", "text/plain");
    });
    plain.start();

    for (const std::string& base : {web.base_url(), plain.base_url()}) {
        SCOPED_TRACE(base);
        const HttpResponse response = client.perform(get(base + "/hello"));
        EXPECT_TRUE(response.transferred()) << response.error;
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "hello");
        EXPECT_EQ(response.content_length, 5);
        EXPECT_EQ(response.headers.at("x-answer"), "42");  // names in lower case
        EXPECT_EQ(response.headers.at("content-type"), "text/plain");
    }
}

TEST_F(HttpClientTest, StreamsWithAndWithoutContentLength) {
    struct Case {
        const char* path;
        long long content_length;
    };
    for (const Case& c : {Case{"/sized", (long long)body.size()}, Case{"/chunked", -1}}) {
        SCOPED_TRACE(c.path);
        int heads = 0;
        int chunks = 0;
        std::string received;
        std::optional<HttpResponse> head;
        const HttpResponse response = client.perform(
            get(web.url(c.path)),
            [&](std::string_view chunk) {
                EXPECT_EQ(heads, 1) << "the head comes before the first chunk";
                received += chunk;
                ++chunks;
                return true;
            },
            [&](const HttpResponse& seen) {
                ++heads;
                head = seen;
            });
        EXPECT_TRUE(response.transferred()) << response.error;
        EXPECT_EQ(heads, 1);
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->content_length, c.content_length);
        EXPECT_EQ(head->headers.at("content-type"), "text/plain");
        EXPECT_GT(chunks, 1);
        EXPECT_EQ(received, body);
        EXPECT_TRUE(response.body.empty());
    }
}

TEST_F(HttpClientTest, SinkReturningFalseAborts) {
    int chunks = 0;
    const HttpResponse response = client.perform(get(web.url("/sized")), [&](std::string_view) {
        ++chunks;
        return false;
    });
    EXPECT_FALSE(response.transferred());
    EXPECT_EQ(response.error, "aborted");
    EXPECT_EQ(chunks, 1);
}

TEST_F(HttpClientTest, RedirectsFollowedOnlyWhenAsked) {
    HttpRequest request = get(web.url("/old"));
    const HttpResponse stopped = client.perform(request);
    EXPECT_TRUE(stopped.transferred()) << stopped.error;
    EXPECT_EQ(stopped.status, 302);
    EXPECT_EQ(stopped.headers.at("location"), "/hello");

    request.follow_redirects = true;
    HttpResponse followed = client.perform(request);
    EXPECT_TRUE(followed.transferred()) << followed.error;
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "hello");
    EXPECT_EQ(followed.headers.count("x-old"), 0u) << "only the final answer's headers";
    EXPECT_EQ(followed.headers.at("x-answer"), "42");
}

TEST_F(HttpClientTest, ABodyPastItsCapEndsTheCallBufferedOrStreamed) {
    for (const char* path : {"/sized", "/chunked"}) {
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(std::string(path) + (streamed ? " streamed" : " buffered"));
            HttpRequest request = get(web.url(path));
            request.max_body_bytes = 50000;
            size_t received = 0;
            const auto sink = [&](std::string_view chunk) {
                received += chunk.size();
                return true;
            };
            const HttpResponse response = streamed ? client.perform(request, sink) : client.perform(request);
            EXPECT_FALSE(response.transferred());
            EXPECT_TRUE(response.too_large);
            EXPECT_THAT(response.error, HasSubstr("50000"));
            EXPECT_LE(received + response.body.size(), 50000u);
        }
    }
    HttpRequest fits = get(web.url("/chunked"));
    fits.max_body_bytes = static_cast<long long>(body.size());
    const HttpResponse whole = client.perform(fits);
    EXPECT_TRUE(whole.transferred()) << whole.error;
    EXPECT_EQ(whole.body, body);
}

TEST_F(HttpClientTest, ErrorStatusIsAnAnswerNotAFailure) {
    const HttpResponse response = client.perform(get(web.url("/missing")));
    EXPECT_TRUE(response.transferred()) << response.error;
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "no such thing");
}

TEST_F(HttpClientTest, MethodsBodiesAndHeadersArrive) {
    struct Case {
        const char* method;
        std::string body;
    };
    for (const Case& c : {Case{"GET", ""}, Case{"POST", R"({"name":"Ficsit"})"}, Case{"POST", ""},
                          Case{"PUT", "new contents"}, Case{"DELETE", ""}, Case{"HEAD", ""}}) {
        SCOPED_TRACE(std::string(c.method) + " " + c.body);
        HttpRequest request = get(web.url("/echo"));
        request.method = c.method;
        request.body = c.body;
        request.headers = {{"Content-Type", "application/json"}, {"X-Token", "secret"}};
        HttpResponse response = client.perform(request);
        EXPECT_TRUE(response.transferred()) << response.error;
        EXPECT_EQ(response.status, 200);
        auto& headers = response.headers;
        EXPECT_EQ(headers["x-method"], c.method);
        EXPECT_EQ(headers["x-token"], "secret");
        EXPECT_EQ(headers["x-agent"], "Orvane");
        EXPECT_EQ(headers["x-type"], "application/json");
        EXPECT_EQ(response.body, c.body);
    }
}

TEST_F(HttpClientTest, StreamedBodiesArriveAndAPutCarriesNoContentTypeOfItsOwn) {
    const std::string content = body.substr(0, 100000);
    for (const char* method : {"PUT", "POST"}) {
        SCOPED_TRACE(method);
        size_t offset = 0;
        HttpRequest request = get(web.url("/echo"));
        request.method = method;
        request.body_size = (long long)content.size();
        request.body_source = [&](char* buffer, size_t capacity) {
            const size_t length = std::min(capacity, content.size() - offset);
            std::copy_n(content.data() + offset, length, buffer);
            offset += length;
            return (long long)length;
        };
        if (std::string(method) == "POST") {
            request.headers = {{"Content-Type", "application/json"}};
        }
        HttpResponse response = client.perform(request);
        EXPECT_TRUE(response.transferred()) << response.error;
        EXPECT_EQ(response.headers["x-method"], method);
        EXPECT_EQ(response.headers["x-type"], std::string(method) == "PUT" ? "" : "application/json");
        EXPECT_EQ(response.body, content);
    }

    HttpRequest aborted = get(web.url("/echo"));
    aborted.method = "PUT";
    aborted.body_size = 10;
    aborted.body_source = [](char*, size_t) { return -1LL; };
    EXPECT_FALSE(client.perform(aborted).transferred());
}

TEST_F(HttpClientTest, OwnUserAgentReplacesTheDefault) {
    HttpRequest request = get(web.url("/echo"));
    request.headers = {{"user-agent", "Tester/1"}};
    HttpResponse response = client.perform(request);
    EXPECT_EQ(response.headers["x-agent"], "Tester/1");
}

TEST_F(HttpClientTest, CallsOnManyThreadsAtOnce) {
    std::vector<HttpResponse> responses(6);
    std::vector<std::thread> threads;
    for (HttpResponse& response : responses) {
        threads.emplace_back([&] { response = client.perform(get(web.url("/hello"))); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const HttpResponse& response : responses) {
        EXPECT_EQ(response.body, "hello") << response.error;
    }
}

TEST_F(HttpClientTest, RefusedConnectionIsAReadableError) {
    int closed_port = 0;
    {
        HttpsTestServer gone;
        closed_port = gone.port();
    }
    const HttpResponse response =
        client.perform(get("https://127.0.0.1:" + std::to_string(closed_port) + "/"));
    EXPECT_FALSE(response.transferred());
    EXPECT_EQ(response.status, 0);
    EXPECT_THAT(response.error, HasSubstr("Couldn't connect to server"));
    EXPECT_THAT(response.error, HasSubstr(std::to_string(closed_port)));
    EXPECT_TRUE(response.connect_failed);

    // Failing after the request went out is not a failure to connect.
    const HttpResponse late = client.perform(get(web.url("/stall")), [](std::string_view) { return false; });
    EXPECT_FALSE(late.transferred());
    EXPECT_FALSE(late.connect_failed);
}

TEST_F(HttpClientTest, StallAndTotalTimeoutsEndTheCall) {
    HttpRequest stalled = get(web.url("/stall"));
    stalled.stall_timeout = 1s;
    const HttpResponse stall = client.perform(stalled, [](std::string_view) { return true; });
    EXPECT_FALSE(stall.transferred());
    EXPECT_EQ(stall.status, 200);
    EXPECT_THAT(stall.error, HasSubstr("too slow"));

    // The dribble never stalls for a second, so only the whole-call limit can end it.
    HttpRequest slow = get(web.url("/dribble"));
    slow.stall_timeout = 1s;
    slow.timeout = 1s;
    const HttpResponse total = client.perform(slow);
    EXPECT_FALSE(total.transferred());
    EXPECT_THAT(total.error, HasSubstr("Timeout was reached"));
    EXPECT_THAT(total.error, Not(HasSubstr("too slow")));
}

class HttpClientTlsTest : public HttpClientTest {
protected:
    static const test::TestCertificate& other_certificate() {
        static test::TempDir dir;
        static const test::TestCertificate other = test::make_test_certificate(dir.path());
        return other;
    }
};

TEST_F(HttpClientTlsTest, TrustAndPinning) {
    const std::string right_pin = test_certificate().public_key_pin;
    const std::string wrong_pin = other_certificate().public_key_pin;
    struct Case {
        const char* name;
        bool verify;
        std::string ca_file;
        std::string pin;
        bool reaches;
    };
    const Case cases[] = {
        {"trusted CA", true, test_certificate().cert_path, "", true},
        {"system store only", true, "", "", false},
        {"another CA file only", true, other_certificate().cert_path, "", false},
        {"unverified, right pin", false, "", right_pin, true},
        {"unverified, wrong pin", false, "", wrong_pin, false},
        {"trusted CA, wrong pin", true, test_certificate().cert_path, wrong_pin, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = get(web.url("/hello"));
        request.verify_tls = c.verify;
        request.ca_file = c.ca_file;
        request.pinned_public_key = c.pin;
        const HttpResponse response = client.perform(request);
        EXPECT_EQ(response.transferred(), c.reaches) << response.error;
        EXPECT_EQ(response.body, c.reaches ? "hello" : "");
    }
}

TEST_F(HttpClientTlsTest, UnverifiedCallShowsThePeerCertificate) {
    HttpRequest request = get(web.url("/hello"));
    request.verify_tls = false;
    request.ca_file.clear();
    const HttpResponse response = client.perform(request);
    ASSERT_TRUE(response.transferred()) << response.error;
    const auto trimmed = [](std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    };
    EXPECT_EQ(trimmed(response.peer_certificate_pem), trimmed(test_certificate().pem));
}

// Sets or clears environment variables for one scope, restoring what was there.
class EnvironmentGuard {
public:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HttpClientTest, LoopbackNeverGoesThroughTheEnvironmentProxy) {
    int dead_port = 0;
    {
        HttpsTestServer gone(HttpsTestServer::Scheme::http);
        dead_port = gone.port();
    }
    EnvironmentGuard environment;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(dead_port);
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
        environment.set(name, proxy.c_str());
    }
    environment.set("no_proxy", nullptr);
    environment.set("NO_PROXY", nullptr);

    for (const std::string host : {"127.0.0.1", "localhost"}) {
        HttpRequest request = get("https://" + host + ":" + std::to_string(web.port()) + "/hello");
        const HttpResponse direct = client.perform(request);
        EXPECT_TRUE(direct.transferred()) << host << ": " << direct.error;
        EXPECT_EQ(direct.body, "hello");
    }
}

TEST_F(HttpClientTlsTest, CertificateFingerprintPinIsCheckedBeforeTheRequestIsSent) {
    int requests_seen = 0;
    HttpsTestServer server;
    server.server().Post("/api", [&](const httplib::Request&, httplib::Response& res) {
        ++requests_seen;
        res.set_content("{}", "application/json");
    });
    server.start();
    HttpRequest request = get(server.url("/api"));
    request.method = "POST";
    request.headers = {{"Authorization", "Bearer secret"}};
    request.verify_tls = false;
    request.ca_file.clear();

    const HttpResponse first = client.perform(request);  // no pin yet: learn it
    ASSERT_TRUE(first.transferred()) << first.error;
    ASSERT_EQ(first.peer_certificate_sha256.size(), 44u);
    request.pinned_certificate_sha256 = first.peer_certificate_sha256;
    EXPECT_TRUE(client.perform(request).transferred());
    EXPECT_EQ(requests_seen, 2);

    request.pinned_certificate_sha256 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    const HttpResponse refused = client.perform(request);
    EXPECT_FALSE(refused.transferred());
    EXPECT_EQ(refused.peer_certificate_sha256, first.peer_certificate_sha256);  // what it met instead
    EXPECT_EQ(requests_seen, 2);                                                // the token never left
}

TEST_F(HttpClientTest, CancelEndsASilentCallSoon) {
    std::stop_source stop;
    HttpRequest request = get(web.url("/stall"));
    request.cancel = stop.get_token();
    std::jthread canceller([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const HttpResponse response = client.perform(request);
    EXPECT_FALSE(response.transferred());
}

TEST_F(HttpClientTlsTest, SessionKeepsItsConnectionAndStillHonoursThePin) {
    int requests_seen = 0;
    HttpsTestServer server;
    server.server().Post("/api", [&](const httplib::Request&, httplib::Response& res) {
        ++requests_seen;
        res.set_content("{}", "application/json");
    });
    server.start();
    HttpRequest request = get(server.url("/api"));
    request.method = "POST";
    request.verify_tls = false;
    request.ca_file.clear();

    HttpSession session;
    std::string fingerprint;
    for (int call = 0; call < 4; ++call) {
        const HttpResponse answer = session.perform(request);
        ASSERT_TRUE(answer.transferred()) << answer.error;
        if (call == 0) {
            fingerprint = answer.peer_certificate_sha256;
            request.pinned_certificate_sha256 = fingerprint;
        }
        EXPECT_EQ(answer.peer_certificate_sha256, fingerprint) << call;  // also on a kept connection
    }
    EXPECT_EQ(session.connections_opened(), 1);

    request.pinned_certificate_sha256 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    EXPECT_FALSE(session.perform(request).transferred());  // a new handshake, which the pin refuses
    EXPECT_EQ(requests_seen, 4);
    request.pinned_certificate_sha256 = fingerprint;
    EXPECT_TRUE(session.perform(request).transferred());
    EXPECT_EQ(session.connections_opened(), 3);
}

}  // namespace
}  // namespace orvane
