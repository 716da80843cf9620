// The web console module over real HTTP(S) on loopback, loaded as the program loads it.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QUrl>
#include <fstream>
#include <regex>

#include "core/game_admin.h"
#include "core/i18n.h"
#include "support/simulated_server.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "support/wait.h"
#include "web/console_host.h"
#include "web/console_security.h"
#include "web/console_server.h"
#include "web/test_controller.h"

using namespace orvane;
using namespace orvane::test;
using testing::HasSubstr;
using testing::Not;

namespace {

// write_settings() stores it and login() uses it by default. The leak checks also search replies
// and log lines for this text.
constexpr const char* kPassword = "246810";

// Loaded on first use and shared by the tests of this process. Because the module's state outlives
// a single test, each test has to end its run before the next one starts.
ConsoleHost& host() {
    static ConsoleHost loaded;
    return loaded;
}

// A plain socket, for what a polite client never sends.
class RawConnection {
public:
    // A failed connect is kept in connected_ instead of throwing. The five-second receive limit
    // turns a server that stays silent into an empty answer, so a test fails there and does not
    // hang.
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawConnection() { ::close(fd_); }
    // The object owns the descriptor and closes it once; a copy would close the same number again,
    // perhaps after it had been given to another connection.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    // The count sent is dropped, as the tests judge by what status_line() or head() reads back.
    void send(const std::string& text) const {
        [[maybe_unused]] auto sent = ::send(fd_, text.data(), text.size(), 0);
    }
    // The status line and headers of the answer.
    std::string head() const {
        std::string got;
        char c = 0;
        // Reads one byte at a time so that nothing after the blank line is taken from the socket.
        // A close, the timeout or 8192 bytes also end it, and then the text may be incomplete.
        while (got.size() < 8192 && ::recv(fd_, &c, 1, 0) == 1) {
            got += c;
            if (got.size() >= 4 && got.compare(got.size() - 4, 4, "\r\n\r\n") == 0) {
                break;
            }
        }
        return got;
    }
    // The status line of the answer, or empty when none came.
    std::string status_line() const {
        std::string got;
        char c = 0;
        // Stops at the carriage return, which is consumed but not kept. Callers compare the first
        // 12 characters, such as "HTTP/1.1 413", so the reason phrase does not matter.
        while (got.size() < 200 && ::recv(fd_, &c, 1, 0) == 1 && c != '\r') {
            got += c;
        }
        return got;
    }

private:
    int fd_;
    bool connected_ = false;
};

// What one login yields: the cookie as a bare name=value pair, ready to send back, and the token
// that belongs to that session alone. Mixing the two halves of different logins gets a 403.
struct Login {
    std::string cookie;
    std::string csrf;
};

// A fresh folder, controller and port for each test. The order of the members matters, since
// settings_file is built from dir and origin from port, and members are initialised in the order
// they are declared.
class Console : public testing::Test {
protected:
    TempDir dir;
    TestController controller;
    int port = free_port();
    std::string settings_file = dir.file("server_config.json");
    std::string origin = "http://127.0.0.1:" + std::to_string(port);

    // Prepares the folder and the settings but starts nothing, so a test can still change the
    // settings or the controller before it calls start().
    void SetUp() override {
        controller.folder = dir.file("blueprints");
        QDir().mkpath(QString::fromStdString(controller.folder));
        write_settings();
    }
    // The module's thread holds a reference to this fixture's controller, so it has to be joined
    // before the members are destroyed, also when a test has returned early on a failed assertion.
    void TearDown() override { host().stop(); }

    // Starts from the full defaults each time and replaces whole top-level keys, so changes do not
    // add up: calling it without arguments brings the password back. The stream is a temporary and
    // closes at the end of the statement, so the file is complete when the function returns.
    void write_settings(const Json& changes = Json::object()) const {
        Json settings = {{"web_password", kPassword},
                         {"api_token", "tok-SECRET-123456"},
                         {"blueprint_upload_enabled", true},
                         {"monitored_servers", Json::array({{{"name", "本机服务器"},
                                                             {"host", "localhost"},
                                                             {"port", 7777},
                                                             {"token", "server-token-abcdef"}}})}};
        settings.update(changes);
        std::ofstream(settings_file, std::ios::trunc) << settings.dump(4);
    }

    // Polls until the page answers or the run has ended. Without the second condition a console
    // that fails to start would cost the whole wait. It speaks plain HTTP, so the HTTPS test has
    // to do its own waiting.
    void start() {
        host().start(port, settings_file, controller);
        ASSERT_TRUE(wait_until([&] { return bool(client().Get("/")) || host().finished(); }));
        ASSERT_FALSE(host().finished()) << "the console ended at once";
    }

    // A new client for each call: nothing passes from one request to the next except the headers a
    // test hands over. The long read limit leaves room for requests that wait on an operation.
    httplib::Client client() const {
        httplib::Client made("127.0.0.1", port);
        made.set_connection_timeout(5);
        made.set_read_timeout(30);
        return made;
    }

    // The headers a change has to carry. The Origin must name this console's scheme, host and
    // port, and the token must belong to the cookie's session.
    httplib::Headers with(const Login& login, bool csrf = true) const {
        httplib::Headers headers = {{"Cookie", login.cookie}, {"Origin", origin}};
        if (csrf) {
            headers.emplace(web::CSRF_HEADER, login.csrf);
        }
        return headers;
    }

    // Returns the answer unjudged, so that tests can look at refusals such as 401 and 429; login()
    // is the variant that expects success.
    httplib::Result try_login(const std::string& password) const {
        return client().Post("/api/login", {{"Origin", origin}}, Json{{"password", password}}.dump(),
                             "application/json");
    }

    // Cuts the Set-Cookie value at the first semicolon, because attributes such as HttpOnly are
    // for the browser and are not sent back. A refusal is recorded as a failure and gives an empty
    // Login, so the test goes on without a session.
    Login login(const std::string& password = kPassword) const {
        const httplib::Result result = try_login(password);
        EXPECT_TRUE(result);
        if (!result || result->status != 200) {
            ADD_FAILURE() << "login refused";
            return {};
        }
        const std::string cookie = result->get_header_value("Set-Cookie");
        return {cookie.substr(0, cookie.find(';')), Json::parse(result->body)["csrf"].get<std::string>()};
    }

    httplib::Result post(const std::string& path, const Login& login,
                         const Json& body = Json::object()) const {
        return client().Post(path.c_str(), with(login), body.dump(), "application/json");
    }
    // Sends the cookie only, with neither Origin nor token: reading needs just the session.
    httplib::Result get(const std::string& path, const Login& login) const {
        return client().Get(path.c_str(), {{"Cookie", login.cookie}});
    }
    // With exceptions turned off, a body that is not JSON gives a discarded value here instead of
    // a parse error.
    static Json json_of(const httplib::Result& result) { return Json::parse(result->body, nullptr, false); }

    // Puts the files under the same form field, in the given order, with their names unaltered, so
    // names holding "../" or a Windows path reach the module for it to deal with.
    httplib::Result upload(const Login& login,
                           const std::vector<std::pair<std::string, std::string>>& files) const {
        httplib::MultipartFormDataItems items;
        for (const auto& [name, content] : files) {
            items.push_back({"file", content, name, "application/octet-stream"});
        }
        return client().Post("/api/blueprints/upload", with(login), items);
    }
};

}  // namespace

// Collects the answers first and checks the headers in one loop, so that errors, refusals and
// assets are held to the same rule as the page. The later checks go by position: 0 is the page, 7
// the unknown path and 9 the POST without a token.
TEST_F(Console, EveryAnswerCarriesTheSecurityHeadersAndThePageNoInlineScript) {
    start();
    const Login session = login();
    const std::vector<std::pair<std::string, httplib::Result>> answers = [&] {
        std::vector<std::pair<std::string, httplib::Result>> got;
        for (const char* path :
             {"/", "/assets/app.js", "/assets/app.css", "/assets/icon.png", "/api/session", "/api/texts",
              "/api/status", "/nothing-here", "/api/blueprints/file?name=x"}) {
            got.emplace_back(path, client().Get(path, {{"Cookie", session.cookie}}));
        }
        got.emplace_back("POST /api/server/start (no token)",
                         client().Post("/api/server/start", "", "application/json"));
        got.emplace_back("GET /api/status (no session)", client().Get("/api/status"));
        return got;
    }();
    for (const auto& [what, result] : answers) {
        ASSERT_TRUE(result) << what;
        const std::string policy = result->get_header_value("Content-Security-Policy");
        EXPECT_THAT(policy, HasSubstr("script-src 'self'")) << what;
        EXPECT_THAT(policy, HasSubstr("frame-ancestors 'none'")) << what;
        // One search rules out both 'unsafe-inline' and 'unsafe-eval' in any directive of the
        // policy.
        EXPECT_THAT(policy, Not(HasSubstr("unsafe"))) << what;
        EXPECT_EQ(result->get_header_value("X-Frame-Options"), "DENY") << what;
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff") << what;
        EXPECT_EQ(result->get_header_value("Referrer-Policy"), "no-referrer") << what;
    }
    const std::string page = answers[0].second->body;
    EXPECT_EQ(answers[0].second->status, 200);
    EXPECT_THAT(answers[0].second->get_header_value("Content-Type"), HasSubstr("text/html"));
    // Scripts only from the module's own file: no inline script, no handler attributes.
    EXPECT_FALSE(std::regex_search(page, std::regex("<script(?![^>]*\\bsrc=)")));
    // Looks for white space, "on", letters and an equals sign, as in " onclick=", in upper or
    // lower case.
    EXPECT_FALSE(std::regex_search(page, std::regex("\\son[a-z]+=", std::regex::icase)));
    EXPECT_FALSE(std::regex_search(page, std::regex("style=")));
    EXPECT_EQ(answers[7].second->status, 404);
    EXPECT_EQ(answers[9].second->status, 403);  // a change from no page of this console
}

// Follows one session from a refused login to its end, and checks on the way what the cookie looks
// like, that altered cookies fail and that no secret leaks.
TEST_F(Console, LoginLogoutAndWhatAWrongPasswordGets) {
    start();
    const httplib::Result wrong = try_login("135790");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));
    EXPECT_TRUE(
        controller.logged_line_starting("⚠️ Web 控制端登录失败（密码错误）: 127.0.0.1"));

    const httplib::Result right = try_login(kPassword);
    ASSERT_TRUE(right);
    ASSERT_EQ(right->status, 200);
    const std::string cookie = right->get_header_value("Set-Cookie");
    EXPECT_THAT(cookie, HasSubstr("HttpOnly"));
    EXPECT_THAT(cookie, HasSubstr("SameSite=Strict"));
    EXPECT_THAT(cookie, Not(HasSubstr("Secure")));  // plain HTTP: a Secure cookie would never come back
    // The id is 32 hex digits, which makes 128 bits. The captured group is reused below to build
    // cookies that are only slightly wrong.
    const std::regex id("orvane_session=([0-9a-f]{32});.*");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(cookie, match, id)) << cookie;

    Login session{cookie.substr(0, cookie.find(';')), Json::parse(right->body)["csrf"].get<std::string>()};
    EXPECT_EQ(session.csrf.size(), 32u);
    EXPECT_EQ(get("/api/status", session)->status, 200);
    // This route answers without a login too and tells the page whether it has a session, which is
    // why the forged cookies below get `authenticated` false here but a 401 from the status route.
    EXPECT_EQ(json_of(get("/api/session", session))["authenticated"], true);
    EXPECT_EQ(json_of(get("/api/session", session))["csrf"], session.csrf);

    // A made-up id, one of another length, or none: not logged in.
    for (const std::string& forged :
         {std::string("orvane_session=") + std::string(32, 'a'),
          std::string("orvane_session=") + match[1].str().substr(0, 31), std::string("orvane_session="),
          std::string("other=") + match[1].str()}) {
        // The four cookies are a well-formed id that was not issued, a real id short of its last
        // digit, an empty id, and the real id under another cookie name. The correct token is sent
        // along in Login but get() does not use it.
        EXPECT_EQ(get("/api/status", {forged, session.csrf})->status, 401) << forged;
        EXPECT_EQ(json_of(get("/api/session", {forged, ""}))["authenticated"], false) << forged;
    }
    // The secrets of the settings never show.
    for (const char* path :
         {"/api/session", "/api/status", "/api/servers", "/api/log?after=0", "/api/texts"}) {
        const std::string body = get(path, session)->body;
        // The console's password, the API token and the token of a monitored server all stand in
        // the settings file the module reads, so each of them could slip into a reply.
        for (const char* secret : {kPassword, "tok-SECRET-123456", "server-token-abcdef"}) {
            EXPECT_THAT(body, Not(HasSubstr(secret))) << path;
        }
    }
    for (const std::string& line : controller.logged()) {
        EXPECT_THAT(line, Not(HasSubstr(kPassword)));
        // The mistyped password must stay out of the log as well, as it may be close to the right
        // one.
        EXPECT_THAT(line, Not(HasSubstr("135790")));
    }

    const httplib::Result out = post("/api/logout", session);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 200);
    EXPECT_THAT(out->get_header_value("Set-Cookie"), HasSubstr("Max-Age=0"));
    // Max-Age=0 only asks the browser to drop the cookie. Sending the old cookie once more shows
    // that the session has ended on the server too.
    EXPECT_EQ(get("/api/status", session)->status, 401);
}

// The settings file is rewritten while the console runs, with no restart. The old password stops
// working at once, and the session opened with it is refused although it is neither idle nor old.
TEST_F(Console, ThePasswordIsReadAtEachLoginAndAChangeEndsOldSessions) {
    start();
    const Login before = login();
    write_settings({{"web_password", "975310"}});
    EXPECT_EQ(try_login(kPassword)->status, 401);
    const Login after = login("975310");
    EXPECT_EQ(get("/api/status", before)->status, 401);
    EXPECT_EQ(get("/api/status", after)->status, 200);
}

// Traces the pause by the manual clock: the fifth failure starts 30 seconds, and one more failure
// after that starts 60. At 59 seconds the right password still gets 429; at 60 it is accepted.
TEST_F(Console, FailedLoginsPauseTheAddressForLongerEachTime) {
    start();
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_EQ(try_login("000000")->status, 401) << attempt;
    }
    // The failure that starts the pause is itself still a 401, with the waiting time in its body.
    // Only the following request gets 429 and the Retry-After header.
    const httplib::Result fifth = try_login("000000");
    EXPECT_EQ(fifth->status, 401);
    EXPECT_EQ(json_of(fifth)["retry_after"], 30);
    EXPECT_TRUE(controller.logged_line_starting("🚫 Web 控制端登录失败次数过多，127.0.0.1 暂停 30 秒"));
    // Paused: even the right password is not looked at.
    const httplib::Result paused = try_login(kPassword);
    EXPECT_EQ(paused->status, 429);
    EXPECT_EQ(paused->get_header_value("Retry-After"), "30");

    controller.manual_clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(try_login("000000")->status, 401);  // one more failure: twice as long
    controller.manual_clock.advance(std::chrono::seconds(59));
    EXPECT_EQ(try_login(kPassword)->status, 429);
    controller.manual_clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(try_login(kPassword)->status, 200);
    // A success forgets the address's failures.
    EXPECT_EQ(try_login("000000")->status, 401);
    // Had the earlier failures still counted, the single wrong try before this line would have
    // started another pause and this login would get 429.
    EXPECT_EQ(try_login(kPassword)->status, 200);
}

// There are two separate limits: a session ends when it lies unused for too long, and it ends at a
// greatest age however much it is used. 29 idle minutes pass and 31 do not.
TEST_F(Console, SessionsEndWhenIdleAndOnTheLongestDay) {
    start();
    const Login idle = login();
    controller.manual_clock.advance(std::chrono::minutes(29));
    EXPECT_EQ(get("/api/status", idle)->status, 200);  // a request counts as use
    controller.manual_clock.advance(std::chrono::minutes(31));
    EXPECT_EQ(get("/api/status", idle)->status, 401);

    const Login busy = login();
    // 36 steps of 20 minutes make 720 minutes, and at exactly 12 hours the session still answers.
    // One minute later it is refused although it was used a minute before, so the age must be what
    // ended it.
    for (int step = 0; step < 36; ++step) {  // used every 20 minutes for 12 hours
        controller.manual_clock.advance(std::chrono::minutes(20));
        EXPECT_EQ(get("/api/status", busy)->status, 200) << step;
    }
    controller.manual_clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(get("/api/status", busy)->status, 401);
}

// Checks the guards on changes one at a time: each case has a valid session cookie and differs
// from a correct request in a single header, so a 403 points at that header.
TEST_F(Console, ChangesNeedPostTheSessionsTokenAndThisConsolesOrigin) {
    start();
    const Login session = login();
    // A second live session supplies a token that is genuine but belongs to another cookie.
    const Login other = login();
    struct Case {
        std::string what;
        httplib::Headers headers;
        int status;
    };
    // The last two cases differ from the real origin only in the port or only in the scheme, so
    // comparing host names alone would let them through.
    const Case cases[] = {
        {"no token", {{"Cookie", session.cookie}, {"Origin", origin}}, 403},
        {"wrong token",
         {{"Cookie", session.cookie}, {"Origin", origin}, {web::CSRF_HEADER, std::string(32, '0')}},
         403},
        {"another session's token",
         {{"Cookie", session.cookie}, {"Origin", origin}, {web::CSRF_HEADER, other.csrf}},
         403},
        {"no origin", {{"Cookie", session.cookie}, {web::CSRF_HEADER, session.csrf}}, 403},
        {"another site",
         {{"Cookie", session.cookie}, {"Origin", "http://evil.example"}, {web::CSRF_HEADER, session.csrf}},
         403},
        {"same host, other port",
         {{"Cookie", session.cookie}, {"Origin", "http://127.0.0.1:1"}, {web::CSRF_HEADER, session.csrf}},
         403},
        {"https origin on http",
         {{"Cookie", session.cookie},
          {"Origin", "https://127.0.0.1:" + std::to_string(port)},
          {web::CSRF_HEADER, session.csrf}},
         403},
    };
    for (const Case& c : cases) {
        const httplib::Result result =
            client().Post("/api/server/start", c.headers, "{}", "application/json");
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, c.status) << c.what;
    }
    // A login from another site's page is refused too.
    EXPECT_EQ(client()
                  .Post("/api/login", {{"Origin", "http://evil.example"}},
                        Json{{"password", kPassword}}.dump(), "application/json")
                  ->status,
              403);
    // An empty record shows that the refusals came before the controller was asked to do anything,
    // not merely that the replies said 403.
    EXPECT_TRUE(controller.recorded().empty());

    // GET changes nothing: there is no GET route for a change at all.
    for (const char* path :
         {"/api/server/start", "/api/server/stop", "/api/backups/run", "/api/blueprints/delete",
          "/api/blueprints/upload", "/api/login", "/api/logout", "/api/update/check"}) {
        // The cookie is valid here, so the 404 comes from the missing route and not from a missing
        // login.
        EXPECT_EQ(get(path, session)->status, 404) << path;
    }
    EXPECT_TRUE(controller.recorded().empty());
    EXPECT_EQ(get("/api/status", session)->status, 200);  // the session lives on

    // The same route that refused the cases above now works with the right cookie, origin and
    // token, which shows that those requests failed for their headers.
    for (const char* action : {"start", "stop", "restart"}) {
        const httplib::Result done = post(std::string("/api/server/") + action, session);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 200) << action;
        EXPECT_EQ(json_of(done)["ok"], true);
    }
    EXPECT_EQ(controller.recorded(), (std::vector<std::string>{"start", "stop", "restart"}));
    EXPECT_TRUE(controller.logged_line_starting("🌐 Web 控制端操作: 启动服务器（来自 127.0.0.1）"));
}

// First sends foreign names over a real connection, then calls the address and name rules directly
// for cases that loopback cannot show, such as a LAN address or IPv6.
TEST_F(Console, OnlyThisConsolesOwnNamesAreServed) {
    start();
    // Another site's name pointed at this machine (DNS rebinding) names itself in Host.
    for (const std::string& name :
         {std::string("evil.example:") + std::to_string(port), std::string("evil.example"), std::string(""),
          std::string("127.0.0.1.evil.example")}) {
        httplib::Headers headers = {{"Host", name}};
        const httplib::Result page = client().Get("/", headers);
        ASSERT_TRUE(page) << name;
        // 421 is the status for a request sent to a server that does not answer for that name.
        // Even the page itself is withheld, so a rebound name gets nothing to run.
        EXPECT_EQ(page->status, 421) << name;
        // The Origin is made to agree with the Host, so a check that only compared the two with
        // each other would accept this login. The name itself has to be refused.
        headers.emplace("Origin", "http://" + name);
        const httplib::Result in =
            client().Post("/api/login", headers, Json{{"password", kPassword}}.dump(), "application/json");
        EXPECT_TRUE(!in || in->status >= 400) << name;
    }
    for (const std::string& name : {"localhost:" + std::to_string(port), "127.0.0.1:" + std::to_string(port),
                                    std::string("LOCALHOST")}) {
        // The port may be left out and case does not matter, as the bare "LOCALHOST" shows.
        EXPECT_EQ(client().Get("/", {{"Host", name}})->status, 200) << name;
    }
    // With no password set, another machine is told that the password is missing, while this
    // machine needs no login. The second address is IPv4 loopback written in its IPv6-mapped form
    // and has to count as this machine.
    EXPECT_EQ(web::login_mode_for("192.168.1.20", "", true), "password_missing");
    EXPECT_EQ(web::login_mode_for("::ffff:127.0.0.1", "", true), "none");
    // The whole 127 block is loopback, not just 127.0.0.1. The two cases after it look alike at
    // the start but are a longer name and an address whose last part exceeds 255.
    EXPECT_TRUE(web::is_loopback_address("127.1.2.3"));
    EXPECT_FALSE(web::is_loopback_address("127.0.0.1.evil.example"));
    EXPECT_FALSE(web::is_loopback_address("127.0.0.256"));
    // The arguments are the Host header, the address the connection came in on, and further names
    // to accept. The port and the IPv6 brackets are taken off before comparing, so "[::1]:8899"
    // matches "::1".
    EXPECT_TRUE(web::host_allowed("[::1]:8899", "::1", {}));
    EXPECT_TRUE(web::host_allowed("192.168.1.5:8899", "192.168.1.5", {}));
    EXPECT_TRUE(web::host_allowed("MyPC.local", "192.168.1.5", {"mypc.local"}));
    EXPECT_FALSE(web::host_allowed("localhost:8899", "192.168.1.5", {}));  // only on a loopback connection
    EXPECT_FALSE(web::host_allowed("192.168.1.6:8899", "192.168.1.5", {}));
}

// An empty password does not mean an open console: the page still has to POST a login, with an
// empty object, to get a cookie and a token. Until then `authenticated` is false.
TEST_F(Console, WithoutAPasswordThisMachineNeedsNoLogin) {
    write_settings({{"web_password", ""}});
    start();
    const Json info = json_of(client().Get("/api/session"));
    EXPECT_EQ(info["login"], "none");
    EXPECT_EQ(info["authenticated"], false);
    const httplib::Result opened =
        client().Post("/api/login", {{"Origin", origin}}, "{}", "application/json");
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->status, 200);
    const std::string cookie = opened->get_header_value("Set-Cookie");
    const Login session{cookie.substr(0, cookie.find(';')), json_of(opened)["csrf"].get<std::string>()};
    EXPECT_EQ(get("/api/status", session)->status, 200);
    // Setting a password later ends the open session.
    write_settings();
    // The session was opened without a password, so it must not outlive the moment one is set. The
    // file is read again while the console runs, and the login mode changes with it.
    EXPECT_EQ(get("/api/status", session)->status, 401);
    EXPECT_EQ(json_of(client().Get("/api/session"))["login"], "password");
}

// Sends five files in one request and expects five results in the same order. The request as a
// whole is a 200 because some were saved; the later upload with nothing acceptable gets 400.
TEST_F(Console, UploadsKeepOnlyTheLastNameComponentAndNeverReplace) {
    start();
    const Login session = login();
    dir.write("blueprints/Existing.sbp", "old");
    const httplib::Result sent = upload(session, {{"../escape.sbp", "one"},
                                                  {"Existing.sbp", "new"},
                                                  {"a.exe", "MZ"},
                                                  {"C:\\fakepath\\Hall.sbpcfg", "cfg"},
                                                  {"..", "x"}});
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 200);
    const Json files = json_of(sent)["files"];
    ASSERT_EQ(files.size(), 5u);
    // "../escape.sbp" loses its folder part and is stored inside the blueprint folder. The name
    // with "C:\fakepath\" is cut at the backslash in the same way, although that is no separator
    // on this platform.
    EXPECT_EQ(files[0]["saved_as"], "escape.sbp");
    // The name is taken, so the new file gets a date and time before its extension and the old one
    // keeps its content. The exact suffix can be expected because the controller hands out a
    // manual clock.
    EXPECT_EQ(files[1]["saved_as"], "Existing_20250314_120000.sbp");
    EXPECT_EQ(files[2]["ok"], false);
    EXPECT_EQ(files[3]["saved_as"], "Hall.sbpcfg");
    EXPECT_EQ(files[4]["ok"], false);
    EXPECT_FALSE(TempDir::exists(dir.file("escape.sbp")));
    EXPECT_EQ(dir.read("blueprints/escape.sbp"), "one");
    EXPECT_EQ(dir.read("blueprints/Existing.sbp"), "old");
    EXPECT_EQ(dir.read("blueprints/Existing_20250314_120000.sbp"), "new");
    EXPECT_FALSE(TempDir::exists(dir.file("blueprints/a.exe")));
    EXPECT_TRUE(controller.logged_line_starting("蓝图已上传: Existing_20250314_120000.sbp"));
    // Three files were saved, but the host is told of the change once for the request.
    EXPECT_EQ(controller.blueprint_changes, 1);

    const httplib::Result only_bad = upload(session, {{"run.exe", "MZ"}});
    EXPECT_EQ(only_bad->status, 400);
    // The switch takes effect on the next request without a restart. The list reports it as well,
    // so the page can tell.
    write_settings({{"blueprint_upload_enabled", false}});
    const httplib::Result off = upload(session, {{"late.sbp", "x"}});
    EXPECT_EQ(off->status, 403);
    EXPECT_FALSE(TempDir::exists(dir.file("blueprints/late.sbp")));
    EXPECT_EQ(json_of(get("/api/blueprints", session))["upload_enabled"], false);
}

// Exercises list, download and delete with a name outside ASCII and binary content, and then with
// names that lead to a file just outside the folder.
TEST_F(Console, BlueprintListDownloadAndDeleteStayInTheFolder) {
    start();
    const Login session = login();
    // The length is given because the data begins with a zero byte: built from the literal alone
    // the string would be empty. Two control bytes and "binary" make 8.
    dir.write("blueprints/工厂 1.sbp", std::string("\0\1binary", 8));
    dir.write("blueprints/b.sbpcfg", "cfg");
    dir.write("victim.sbp", "keep");
    const Json list = json_of(get("/api/blueprints", session));
    EXPECT_EQ(list["folder_exists"], true);
    ASSERT_EQ(list["files"].size(), 2u);
    EXPECT_EQ(list["files"][0]["name"], "b.sbpcfg");

    const httplib::Result file =
        get("/api/blueprints/file?name=" + QUrl::toPercentEncoding("工厂 1.sbp").toStdString(), session);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, std::string("\0\1binary", 8));
    // Reads the header exactly as it goes over the wire. The plain filename has one underscore for
    // each non-ASCII byte, so two characters of three UTF-8 bytes give six, and filename* carries
    // the true name percent-encoded.
    RawConnection raw(port);
    raw.send("GET /api/blueprints/file?name=" + QUrl::toPercentEncoding("工厂 1.sbp").toStdString() +
             " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + session.cookie + "\r\n\r\n");
    EXPECT_THAT(raw.head(), HasSubstr("Content-Disposition: attachment; filename=\"______ 1.sbp\"; "
                                      "filename*=UTF-8''%E5%B7%A5%E5%8E%82%201.sbp\r\n"));
    // A relative path, an absolute path and an encoded slash. The query string is decoded by the
    // server, so the third name also means "../victim.sbp" there, while in the JSON body it stays
    // literal. All get 404, the same as a file that does not exist.
    for (const std::string& name :
         {std::string("../victim.sbp"), dir.file("victim.sbp"), std::string("..%2Fvictim.sbp")}) {
        const httplib::Result outside = get("/api/blueprints/file?name=" + name, session);
        EXPECT_EQ(outside->status, 404) << name;
        EXPECT_THAT(outside->body, Not(HasSubstr("keep")));
        EXPECT_EQ(post("/api/blueprints/delete", session, {{"name", name}})->status, 404) << name;
    }
    EXPECT_EQ(dir.read("victim.sbp"), "keep");
    EXPECT_EQ(post("/api/blueprints/delete", session, {{"name", "b.sbpcfg"}})->status, 200);
    EXPECT_FALSE(TempDir::exists(dir.file("blueprints/b.sbpcfg")));
    EXPECT_TRUE(controller.logged_line_starting("蓝图已删除: b.sbpcfg"));
    EXPECT_EQ(post("/api/blueprints/delete", session, {{"name", "b.sbpcfg"}})->status, 404);

    // The folder is asked for anew at each request. A missing one is reported by the list and
    // makes an upload a 409; it is not created on the way.
    controller.folder = dir.file("no-such-folder");
    EXPECT_EQ(json_of(get("/api/blueprints", session))["folder_exists"], false);
    EXPECT_EQ(upload(session, {{"x.sbp", "x"}})->status, 409);
}

// Only the headers are sent and the body never follows. A server that waited for the body would
// say nothing until the receive limit, and the status line would come back empty.
TEST_F(Console, SizeLimitsAreAnsweredBeforeTheBodyIsRead) {
    start();
    const Login session = login();
    struct Case {
        std::string path;
        std::string length;
        std::string status;
    };
    // The cookie, origin and token are all valid, so the length alone can cause the refusal. The
    // login route turns down 20000 bytes already, and the last case is a length far beyond what a
    // 32-bit number holds.
    const Case cases[] = {
        {"/api/login", "20000", "HTTP/1.1 413"},
        {"/api/blueprints/upload", std::to_string(64 * 1024 * 1024), "HTTP/1.1 413"},
        {"/api/server/start", "999999999999", "HTTP/1.1 413"},
    };
    for (const Case& c : cases) {
        RawConnection raw(port);
        ASSERT_TRUE(raw.connected());
        raw.send("POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin +
                 "\r\nCookie: " + session.cookie + "\r\nX-CSRF-Token: " + session.csrf +
                 "\r\nContent-Type: application/json\r\nContent-Length: " + c.length + "\r\n\r\n");
        EXPECT_EQ(raw.status_line().substr(0, 12), c.status) << c.path;
    }
    // A chunked request states no length, so its size cannot be judged in advance; it is refused
    // with 411, which asks for a Content-Length.
    RawConnection chunked(port);
    chunked.send("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin +
                 "\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(chunked.status_line().substr(0, 12), "HTTP/1.1 411");
    EXPECT_TRUE(controller.recorded().empty());
}

// Fills the server in two steps, first the workers and then the queue, so that exactly one further
// connection is over the cap. The sizes come from ConsoleLimits, so the test follows if they
// change.
TEST_F(Console, ConnectionsOverTheCapGetABusyAnswer) {
    start();
    const Login session = login();
    // Every worker busy with an operation that does not end yet, and the queue behind them full.
    controller.answer_operations = false;
    const std::string request = "POST /api/server/start HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nOrigin: " + origin + "\r\nCookie: " + session.cookie +
                                "\r\nX-CSRF-Token: " + session.csrf + "\r\nContent-Length: 2\r\n\r\n{}";
    // RawConnection can be neither copied nor moved, so the vector holds pointers. Keeping them
    // alive keeps the connections open.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (size_t i = 0; i < web::ConsoleLimits::WORKERS; ++i) {
        held.push_back(std::make_unique<RawConnection>(port));
        held.back()->send(request);
    }
    // Each worker must have taken its request before the queue is filled; a request still waiting
    // there would use up a place and the count would be off.
    ASSERT_TRUE(wait_until([&] { return controller.recorded().size() == web::ConsoleLimits::WORKERS; }));
    for (size_t i = 0; i < web::ConsoleLimits::WAITING_CONNECTIONS; ++i) {
        held.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(held.back()->connected());
    }
    RawConnection over(port);
    over.send("GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(over.status_line().substr(0, 12), "HTTP/1.1 503");

    std::vector<ConsoleDone> answers;
    {
        // The parked callbacks are taken and answering is switched back on under one lock, so no
        // operation can be parked between the two and left behind. They are called after the
        // unlock, because what they set off may need the same mutex.
        const std::lock_guard lock(controller.mutex);
        answers.swap(controller.held);
        controller.answer_operations = true;
    }
    for (ConsoleDone& done : answers) {
        done(true, "");
    }
    EXPECT_EQ(held.front()->status_line().substr(0, 12), "HTTP/1.1 200");
    // Closes the connections, the silent ones included, which gives workers and queue places back.
    // The server notices this in its own time, hence the polling.
    held.clear();
    EXPECT_TRUE(wait_until([&] {
        const httplib::Result page = client().Get("/api/session");
        return page && page->status == 200;
    }));
}

// Sets awkward values on the controller and checks what the page is given: cleaned, cut,
// translated or hidden. It then runs the select, backup and update operations and checks that only
// valid ones got to the host.
TEST_F(Console, OverviewServersBackupsLogAndUpdateRoutes) {
    controller.state = {
        {"numConnectedPlayers", 2},
        {"connectedPlayers", Json::array({{{"name", "Alice"}}, {{"playerName", "Bob"}}, {{"x", 1}}})},
        {"techTier", 3},
        {"gamePhase", "/Game/FactoryGame/GamePhases/GP_Project_Assembly_Phase_2.GP_Project_Assembly_Phase_2"},
        {"activeSchematic", "/Game/FactoryGame/Schematics/Progression/Schematic_3-2.Schematic_3-2_C"},
        {"totalGameDuration", 3661}};
    controller.running = true;
    controller.players = 2;
    controller.limit = 8;
    controller.save = "Orvane Sim World";
    controller.cpu = {10.04, 120.0, -3.0};
    controller.mem = {40.0, 41.26, 42.0};
    controller.servers.push_back({"Friend", "10.0.0.9", 7778});
    controller.panel = {"[12:00:00] line one", "[12:00:01] token tok-SECRET-123456 in a line",
                        "[12:00:02] three"};
    controller.backup_list.auto_enabled = true;
    controller.backup_list.entries.push_back({"satisfactory_backup_20250314_113000", "/backups", "/backups/x",
                                              QDateTime(QDate(2025, 3, 14), QTime(11, 30)), 2048});
    start();
    const Login session = login();

    const Json status = json_of(get("/api/status", session));
    EXPECT_EQ(status["answering"], true);
    // A player's name is taken from either "name" or "playerName". The third entry has neither and
    // is left out of the list.
    EXPECT_EQ(status["players"]["names"], Json::array({"Alice", "Bob"}));
    EXPECT_EQ(status["players"]["max"], 8);
    EXPECT_EQ(status["phase"], "Phase 2 - 建造坞");
    EXPECT_EQ(status["tier"], "T3");
    EXPECT_EQ(status["milestone"], "T3-2");
    // 3661 seconds are one hour, one minute and one second; the seconds are dropped.
    EXPECT_EQ(status["duration"], "1小时1分");
    EXPECT_EQ(status["save_name"], "Orvane Sim World");
    EXPECT_EQ(status["next_backup"], nullptr);
    EXPECT_EQ(status["monitored"]["name"], "本机服务器");
    // Values are rounded to one decimal and held between 0 and 100: 10.04 becomes 10.0, 120
    // becomes 100 and -3 becomes 0.
    EXPECT_EQ(json_of(get("/api/history", session))["cpu"], Json::array({10.0, 100.0, 0.0}));

    const Json log = json_of(get("/api/log?after=1", session));
    EXPECT_EQ(log["last"], 3);
    // Having seen one line, the page gets the second and third. The API token from the settings is
    // masked on the way out, even though the host's own log line holds it.
    EXPECT_EQ(log["lines"], Json::array({"[12:00:01] token ****** in a line", "[12:00:02] three"}));
    // The caller's number is beyond the last line, 99 against 3, so it must stem from an earlier
    // run. The module then sends the log from the start, although the controller returns no lines
    // for that number.
    EXPECT_EQ(json_of(get("/api/log?after=99", session))["lines"].size(), 3u);  // the program started anew

    const Json servers = json_of(get("/api/servers", session));
    ASSERT_EQ(servers["servers"].size(), 2u);
    EXPECT_EQ(servers["servers"][1]["host"], "10.0.0.9");
    EXPECT_FALSE(servers["servers"][1].contains("token"));
    // There are two servers, so index 5 is refused before the host is asked; the record at the end
    // holds only "select:1".
    EXPECT_EQ(post("/api/servers/select", session, {{"index", 5}})->status, 400);
    EXPECT_EQ(post("/api/servers/select", session, {{"index", 1}})->status, 200);

    const Json backups = json_of(get("/api/backups", session));
    EXPECT_EQ(backups["entries"][0]["time"], "2025-03-14 11:30:00");
    EXPECT_EQ(backups["entries"][0]["bytes"], 2048);
    // A failed operation becomes a 409 with the host's message. The language header of that one
    // request decides the translation, though the controller's own language is Chinese.
    controller.operation_result = {false, "❌ 备份失败：未设置安装路径"};
    const httplib::Result failed_backup = client().Post(
        "/api/backups/run",
        [&] {
            httplib::Headers headers = with(session);
            headers.emplace(web::LANGUAGE_HEADER, "en");
            return headers;
        }(),
        "{}", "application/json");
    EXPECT_EQ(failed_backup->status, 409);
    EXPECT_EQ(json_of(failed_backup)["message"], "❌ Backup failed: install path not set");

    // Before the first check there is no result. Afterwards `checking` is already false, because
    // this controller answers within the call.
    EXPECT_EQ(json_of(get("/api/update", session))["result"], nullptr);
    const Json checked = json_of(post("/api/update/check", session));
    EXPECT_EQ(checked["checking"], false);
    EXPECT_EQ(checked["result"]["remote_version"], "v2.3.1");
    EXPECT_EQ(checked["result"]["channel"], "测试版");
    EXPECT_EQ(controller.recorded(), (std::vector<std::string>{"select:1", "backup", "check_update"}));
}

// A fresh server behind the console: claimed from the phone, then administered, its saves down
// and up byte for byte; the admin password reaches no log.
TEST_F(Console, TheWatchedServerIsClaimedAndAdministeredThroughTheConsole) {
    // Runs a simulated game server as a real process, so the admin routes are tested through to
    // the files it writes.
    ASSERT_TRUE(install_simulator(dir.file("server")));
    const int game_port = free_port();
    dir.write("server/fake-server.json", Json{{"claimed", false},
                                              {"startup_seconds", 0.1},
                                              {"save_dir", dir.file("saves")},
                                              {"load_seconds", 0.2}}
                                             .dump());
    QProcess server;
    server.start(QString::fromStdString(dir.file("server/FactoryServer.sh")),
                 {"-Port=" + QString::number(game_port)});
    ASSERT_TRUE(server.waitForStarted());
    const auto stop_server = [&] {
        server.kill();
        server.waitForFinished(5000);
        kill_processes_under(dir.canonical_path());
    };
    // Ends the server process on each way out, including an early return from a failed assertion.
    // It is declared after `server` and so is destroyed first, while the process object still
    // exists. Processes started from the test's folder are ended too, since killing the launched
    // script need not reach its children.
    struct Guard {
        std::function<void()> end;
        ~Guard() { end(); }
    } guard{stop_server};
    controller.endpoint = GameApiEndpoint{"127.0.0.1", game_port, "", ""};
    start();
    const Login session = login();
    constexpr const char* kAdminPassword = "Tr0ub4dor&3";
    // The server needs a moment to come up, and the claim route answers 200 only once it can be
    // asked.
    ASSERT_TRUE(wait_until([&] {
        const auto claim = get("/api/admin/claim", session);
        return claim && claim->status == 200;
    }));
    EXPECT_EQ(json_of(get("/api/admin", session))["has_token"], false);
    EXPECT_EQ(json_of(post("/api/admin/command", session, {{"command", "x"}}))["error"],
              "没有 API Token：请先在「存档」页点击「🔑 获取 Token」");
    EXPECT_EQ(json_of(get("/api/admin/claim", session))["claimed"], false);

    const auto mismatch =
        post("/api/admin/token", session,
             {{"server_name", "Web World"}, {"password", kAdminPassword}, {"repeat", "other"}});
    // The two passwords are compared before anything is claimed: the correct request that follows
    // still finds an unclaimed server.
    EXPECT_EQ(mismatch->status, 400);
    EXPECT_EQ(json_of(mismatch)["error"], "两次输入的密码不一致");
    const auto claimed =
        post("/api/admin/token", session,
             {{"server_name", "Web World"}, {"password", kAdminPassword}, {"repeat", kAdminPassword}});
    ASSERT_EQ(claimed->status, 200) << claimed->body;
    EXPECT_EQ(json_of(claimed)["claimed"], true);
    // The token came to the controller through store_watched_token. A separate client then tries
    // it on the game server directly, so it is known to be real and not just stored.
    const std::string token = controller.watched_game_api()->token;
    ASSERT_FALSE(token.empty());
    EXPECT_TRUE(GameAdmin({"127.0.0.1", game_port, token, ""}).verify_token());
    EXPECT_EQ(json_of(get("/api/admin", session))["has_token"], true);
    EXPECT_EQ(get("/api/admin", session)->body.find(token), std::string::npos);  // never to the page

    // The server is claimed by now, so the same route only logs in: the empty name and repeat are
    // accepted and the password itself is what fails. Refusals by the game server come back as
    // 502, unlike the 400 for bad input.
    const auto wrong =
        post("/api/admin/token", session, {{"password", "wrong"}, {"repeat", ""}, {"server_name", ""}});
    EXPECT_EQ(wrong->status, 502);
    EXPECT_EQ(json_of(wrong)["error"], "管理员密码错误");

    const auto ran = post("/api/admin/command", session, {{"command", "stat fps"}});
    ASSERT_EQ(ran->status, 200);
    EXPECT_EQ(json_of(ran)["output"], "Command not recognized: stat fps");

    ASSERT_EQ(post("/api/admin/save", session, {{"name", "Web_1"}})->status, 200);
    EXPECT_EQ(post("/api/admin/save", session, {{"name", "../escape"}})->status, 400);
    const Json listed = json_of(get("/api/admin/sessions", session));
    ASSERT_EQ(listed["sessions"].size(), 1u);
    EXPECT_EQ(listed["sessions"][0]["saves"][0]["name"], "Web_1");
    const auto downloaded = get("/api/admin/download?save=Web_1", session);
    ASSERT_EQ(downloaded->status, 200);
    // Compares the download with the file on the server's disk, so any change to the bytes on the
    // way through the console would show.
    EXPECT_EQ(downloaded->body, TempDir::read_file(dir.file("saves/Web_1.sav")));
    EXPECT_THAT(downloaded->get_header_value("Content-Disposition"), HasSubstr("Web_1.sav"));
    EXPECT_EQ(get("/api/admin/download?save=Nope", session)->status, 404);

    // The form's "name" field decides what the save is called, not the file name of the upload:
    // "from phone.sav" ends up as Web_2.sav. The "load" field is the text "false", as form fields
    // carry no types.
    const httplib::MultipartFormDataItems items = {
        {"file", downloaded->body, "from phone.sav", "application/octet-stream"},
        {"name", "Web_2", "", ""},
        {"load", "false", "", ""}};
    const auto uploaded = client().Post("/api/admin/upload", with(session), items);
    ASSERT_EQ(uploaded->status, 200) << uploaded->body;
    EXPECT_EQ(TempDir::read_file(dir.file("saves/Web_2.sav")), downloaded->body);
    ASSERT_EQ(post("/api/admin/autoload", session, {{"session", "Orvane Sim World"}})->status, 200);
    ASSERT_EQ(post("/api/admin/delete", session, {{"save", "Web_2"}})->status, 200);
    EXPECT_FALSE(TempDir::exists(dir.file("saves/Web_2.sav")));

    ASSERT_EQ(
        post("/api/admin/options", session, {{"options", {{"autosave_minutes", 10}, {"network_quality", 3}}}})
            ->status,
        200);
    // Ten minutes are stored as "600.0" seconds. The network quality shows up under `pending`,
    // apart from the options that are already in force.
    const Json options = json_of(get("/api/admin/options", session));
    EXPECT_EQ(options["options"]["FG.AutosaveInterval"], "600.0");
    EXPECT_EQ(options["pending"]["FG.NetworkQuality"], "3");
    // Refused are a value below the range, the server's own option name in place of the console's,
    // and text where a yes-or-no value is due.
    for (const Json& bad :
         {Json{{"autosave_minutes", 0}}, Json{{"FG.AutosaveInterval", "1"}}, Json{{"auto_pause", "yes"}}}) {
        EXPECT_EQ(post("/api/admin/options", session, {{"options", bad}})->status, 400) << bad;
    }
    // The players' password may not equal the admin password; another one is accepted right after,
    // which shows that the value was the reason.
    EXPECT_EQ(post("/api/admin/client-password", session, {{"password", kAdminPassword}})->status, 502);
    ASSERT_EQ(post("/api/admin/client-password", session, {{"password", "players"}})->status, 200);

    for (const std::string& line : controller.logged()) {
        EXPECT_EQ(line.find(kAdminPassword), std::string::npos) << line;
    }
    EXPECT_TRUE(controller.logged_line_starting("🌐 Web 控制端操作: 认领服务器并获取 Token"));
}

// Takes the keys out of the page's script itself, so a newly added text without an English row
// fails here without anyone having to extend the test.
TEST_F(Console, EveryTextOfThePageHasItsEnglishRow) {
    start();
    const Json english = json_of(client().Get("/api/texts"))["en"];
    std::ifstream script(ORVANE_WEB_SCRIPT);
    const std::string source((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
    // Matches t("...") with escaped characters inside the string. The word boundary keeps other
    // names that end in t, such as alert("..."), from matching.
    const std::regex call(R"(\bt\(\s*"((?:[^"\\]|\\.)*)\")");
    int texts = 0;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator();
         ++it) {
        // The captured text still has its escapes. Putting it back in quotes and parsing it as
        // JSON turns a sequence such as \n into the character that the table's key contains.
        const std::string key = Json::parse("\"" + (*it)[1].str() + "\"").get<std::string>();
        EXPECT_TRUE(english.contains(key)) << key;
        ++texts;
    }
    // If the script could not be read or the pattern matched nothing, the loop would pass without
    // checking a thing; the lower bound catches that.
    EXPECT_GT(texts, 60);
}

// Covers a working HTTPS setup first and then two broken ones, which must end the run with a log
// line and not fall back to plain HTTP.
TEST_F(Console, HttpsWithTheConfiguredCertificateAndSecureCookies) {
    const TestCertificate& certificate = test_certificate();
    write_settings({{"web_https_cert", certificate.cert_path}, {"web_https_key", certificate.key_path}});
    // Does not use start(), whose plain HTTP polling would get no answer from an HTTPS console.
    host().start(port, settings_file, controller);
    httplib::SSLClient secure("127.0.0.1", port);
    secure.set_ca_cert_path(certificate.cert_path.c_str());
    // The test certificate is the only authority named and verification is on, so a reply proves
    // that the configured certificate is the one being served.
    secure.enable_server_certificate_verification(true);
    ASSERT_TRUE(wait_until([&] { return bool(secure.Get("/")) || host().finished(); }));
    const httplib::Result in =
        secure.Post("/api/login", {{"Origin", "https://127.0.0.1:" + std::to_string(port)}},
                    Json{{"password", kPassword}}.dump(), "application/json");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->status, 200);
    EXPECT_THAT(in->get_header_value("Set-Cookie"), HasSubstr("; Secure"));
    EXPECT_FALSE(client().Get("/"));  // no plain HTTP beside it
    host().stop();

    // Half a setup, or files that are no certificate: no console, and the log says why.
    for (const Json& broken : {Json{{"web_https_cert", certificate.cert_path}, {"web_https_key", ""}},
                               Json{{"web_https_cert", settings_file}, {"web_https_key", settings_file}}}) {
        write_settings(broken);
        // Each start stops the run before it and resets the result to -1, so finished() speaks of
        // this attempt and the result of 1 is not left over from the previous one.
        host().start(port, settings_file, controller);
        ASSERT_TRUE(wait_until([&] { return host().finished(); }));
        EXPECT_EQ(host().result(), 1);
    }
    EXPECT_TRUE(
        controller.logged_line_starting("⚠️ Web 控制端的 HTTPS 需要同时设置证书和私钥"));
    EXPECT_TRUE(controller.logged_line_starting("⚠️ Web 控制端证书或私钥无法使用: "));
}

// Goes through the points at which a stop or an end can come: with nothing running, before the run
// begins, during a waiting request and on a port already in use. It ends with answers that arrive
// too late.
TEST_F(Console, AStopAlwaysEndsTheRun) {
    // Nothing running: a stop does nothing harmful.
    host().shutdown_function()();
    // A stop that comes before the start's thread got going: that start does not serve.
    *host().web_port() = port;
    // The order matters: ConsoleHost::start() shuts down first and writes the port afterwards, and
    // that run must serve, whereas a shutdown after the write must cancel it. The run is called on
    // this thread, so if it did serve, the test would not get past the next line.
    host().shutdown_function()();
    EXPECT_EQ(host().run_function()(port, settings_file.c_str(), &controller), 0);
    EXPECT_FALSE(client().Get("/"));

    // A stop while a request waits for an operation that never ends.
    controller.answer_operations = false;
    start();
    const Login session = login();
    // This request stays open because its operation is not answered, so it needs a thread of its
    // own. Waiting for the recorded call makes sure that the stop arrives while the request is
    // being handled.
    std::thread waiting([&] { post("/api/server/start", session); });
    ASSERT_TRUE(wait_until([&] { return !controller.recorded().empty(); }));
    // The time includes joining the run's thread, so it covers the whole return. A stop that
    // waited for the operation would not end at all, as nobody answers it.
    EXPECT_LT(host().timed_stop().count(), 5000);
    waiting.join();
    EXPECT_EQ(host().result(), 0);

    // The port taken: the run ends and says so.
    const int taken = free_port();
    // Another server holds the port without listening yet, which is enough to make the console's
    // bind fail. The result of 1 tells this apart from a requested stop, which gives 0.
    httplib::Server squatter;
    ASSERT_TRUE(squatter.bind_to_port("0.0.0.0", taken));
    host().start(taken, settings_file, controller);
    ASSERT_TRUE(wait_until([&] { return host().finished(); }));
    EXPECT_EQ(host().result(), 1);
    EXPECT_TRUE(
        controller.logged_line_starting("⚠️ Web 控制端无法监听端口 " + std::to_string(taken)));
    std::thread release([&] { squatter.listen_after_bind(); });
    // Waits until the listening loop runs before stopping it; a stop that came too early could be
    // missed, and the join below would then not return.
    ASSERT_TRUE(wait_until([&] { return squatter.is_running(); }));
    squatter.stop();
    release.join();

    // A late answer of an operation, after the console has gone, harms nothing.
    for (ConsoleDone& done : controller.held) {
        done(true, "");
    }
}
