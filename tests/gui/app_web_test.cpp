// The web console in the window: its card's switch and port, and the console driving the window's
// own server actions over HTTP, as a phone would.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support/app_fixture.h"
#include "support/simulated_server.h"
#include "ui/views/config_page.h"

namespace orvane {
namespace {

using test::AppFixture;

// Another program listening on a port of 127.0.0.1.
class Listener {
public:
    // Takes a port the system picks: sin_port stays 0 from the value initialisation, so bind
    // chooses a free one and a test never depends on a fixed number.
    Listener() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(socket_, 4);
        // The address passed to bind still says port 0, so the chosen number has to be read back
        // from the socket.
        socklen_t length = sizeof(address);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // Closing gives the port up, so it counts as taken only while the object lives. The test keeps
    // its Listener as a local until its end.
    ~Listener() { ::close(socket_); }
    int port() const { return port_; }

private:
    int socket_;
    int port_ = 0;
};

class WebConsoleHostTest : public AppFixture {
protected:
    // Skips the first 11 bytes of a log line and compares the rest exactly, so a message with
    // anything added does not match. The size check comes first because substr throws when its
    // start lies past the end of the line.
    bool logged(const std::string& message) const {
        for (const std::string& line : app->recent_logs()) {
            if (line.size() > 11 && line.substr(11) == message) {
                return true;
            }
        }
        return false;
    }
    int count_logged(const std::string& message) const {
        int count = 0;
        for (const std::string& line : app->recent_logs()) {
            // Adds the bool as 0 or 1; the whole && expression is evaluated before +=.
            count += line.size() > 11 && line.substr(11) == message;
        }
        return count;
    }
    // The click toggles, so its effect depends on the state the switch was left in. The port is
    // typed first so that it is in the field when the click is handled.
    void click_switch(const QString& port) {
        app->config_page()->web_port()->setText(port);
        QTest::mouseClick(app->config_page()->web_switch(), Qt::LeftButton);
    }
    QString status() const { return app->config_page()->web_status()->text(); }
};

// Four clicks on one switch: on with a taken port, off, on with a free port, off. Each step relies
// on the state left by the one before.
TEST_F(WebConsoleHostTest, ATakenPortIsNamedAndTheConsoleStartsOnceAndStops) {
    open();
    const Listener other;
    click_switch(QString::number(other.port()));
    EXPECT_TRUE(
        logged("⚠️ Web 端口 " + std::to_string(other.port()) + " 已被占用，请更换端口或关闭占用程序"));
    EXPECT_EQ(status(), "已停止");
    EXPECT_EQ(ConfigManager(settings_path()).get("web_enabled"), true);  // tried again at the next start
    EXPECT_FALSE(app->web_server_running());

    click_switch(QString());  // off, with nothing typed: the default port is stored
    EXPECT_EQ(ConfigManager(settings_path()).get("web_port"), 8899);
    EXPECT_TRUE(logged("🌐 Web 控制端已停止"));  // said also when nothing ran

    // The Listener still holds its own port, so this one differs from it.
    const int port = test::free_port();
    click_switch(QString::number(port));
    ASSERT_TRUE(app->web_server_running());
    EXPECT_TRUE(logged("🌐 Web 控制端已启动: http://localhost:" + std::to_string(port)));
    // The label may follow the running state late, so it is waited for, while web_server_running()
    // is checked at once.
    ASSERT_TRUE(wait_until([&] { return status() == "运行中"; }));
    httplib::Client browser("127.0.0.1", port);
    // A Result is true for any HTTP reply, whatever its status; the loop only retries until the
    // console answers.
    ASSERT_TRUE(wait_until([&] { return bool(browser.Get("/")); }, 5000));
    app->start_web_server();  // a second start does nothing
    EXPECT_EQ(count_logged("🌐 Web 控制端已启动: http://localhost:" + std::to_string(port)), 1);

    // A rebuild shows it running and starts nothing.
    app->switch_language("en");
    EXPECT_EQ(status(), "Running");
    app->switch_language("zh-CN");

    click_switch(QString::number(port));
    EXPECT_FALSE(app->web_server_running());
    ASSERT_TRUE(wait_until([&] { return status() == "已停止"; }));
}

TEST_F(WebConsoleHostTest, AMissingModuleIsSaidAndChangesNothing) {
    // Must be set before open(). The directory exists but is empty, so only the module is lacking.
    resource_dir = dir.file("resources-without-console");
    QDir().mkpath(QString::fromStdString(resource_dir));
    open();
    click_switch(QString::number(test::free_port()));
    EXPECT_TRUE(logged("⚠️ web_server 不存在，无法启动 Web 端"));
    EXPECT_FALSE(app->web_server_running());
    EXPECT_EQ(status(), "已停止");
}

// Started by the settings at the window's start, the console starts and stops the window's
// server as its buttons would, and the window shows it.
TEST_F(WebConsoleHostTest, ThePhonesStartAndStopAreTheWindows) {
    const std::string root = dir.canonical_path() + "/install";
    ASSERT_TRUE(test::install_simulator(root + "/server"));
    const int game_port = test::free_port();
    const int port = test::free_port();
    // The settings are saved before open(), since the window has to find them when it starts; no
    // switch is clicked in this test.
    config->set("install_path", root);
    config->set("game_port", game_port);
    config->set("beacon_port", game_port + 1);
    config->set("web_enabled", true);
    config->set("web_port", port);
    config->set("web_password", "271828");
    config->save();
    open();
    ASSERT_TRUE(app->web_server_running());

    httplib::Client phone("127.0.0.1", port);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    // Status 0 stands for no reply, which lets the waits below use it as their sign that a request
    // is still unanswered.
    struct Answer {
        int status = 0;
        std::string body;
        std::string cookie;
    };
    const auto post = [&](const std::string& path, const httplib::Headers& headers, const std::string& body) {
        const httplib::Result result = phone.Post(path, headers, body, "application/json");
        return result ? Answer{result->status, result->body, result->get_header_value("Set-Cookie")}
                      : Answer{};
    };
    Answer login;
    // Retries only while there is no reply. A refused login has a nonzero status, ends the wait
    // and fails the next assertion with its body shown.
    ASSERT_TRUE(wait_until(
        [&] {
            login = post("/api/login", {{"Origin", origin}}, R"({"password": "271828"})");
            return login.status != 0;
        },
        5000));
    ASSERT_EQ(login.status, 200) << login.body;
    // A Set-Cookie such as "a=b; Path=/" is cut to "a=b"; without a semicolon, find gives npos and
    // substr keeps it whole.
    const httplib::Headers session{{"Origin", origin},
                                   {"Cookie", login.cookie.substr(0, login.cookie.find(';'))},
                                   {"X-CSRF-Token", Json::parse(login.body)["csrf"].get<std::string>()}};

    Answer started;
    // The post blocks until its reply, so it gets its own thread while this one, where the window
    // lives, goes on through wait_until.
    std::thread press([&] { started = post("/api/server/start", session, "{}"); });
    ASSERT_TRUE(wait_until([&] { return !app->header()->start_button()->isEnabled(); }, 10000));
    EXPECT_TRUE(wait_until([&] { return test::processes_under(dir.canonical_path()).size() == 2; }, 15000));
    // Waits before join, which would block the window's thread. The result is ignored because a
    // missing reply leaves status 0 and fails the check after the join.
    wait_until([&] { return started.status != 0; }, 10000);
    press.join();
    EXPECT_EQ(started.status, 200) << started.body;

    Answer stopped;
    std::thread stop([&] { stopped = post("/api/server/stop", session, "{}"); });
    EXPECT_TRUE(wait_until([&] { return test::processes_under(dir.canonical_path()).empty(); }, 15000));
    wait_until([&] { return stopped.status != 0; }, 10000);
    stop.join();
    EXPECT_EQ(stopped.status, 200) << stopped.body;
    // The server's end reaches the header through the window's queue, a drain after it ended.
    EXPECT_TRUE(wait_until([&] { return app->header()->start_button()->isEnabled(); }));
    // The EXPECT checks above do not end the test, so processes left by a failed stop are cleared
    // here.
    test::kill_processes_under(dir.canonical_path());
}

}  // namespace
}  // namespace orvane
