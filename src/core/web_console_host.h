#pragma once

#include <QLibrary>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvane {

class ConfigManager;
class ConsoleController;

struct WebConsoleHostContext {
    std::string resource_dir;  // where the module `web_server` lies
    ConfigManager& config;
    ConsoleController& controller;
    std::function<void(const std::string& line)> log;
    // Called with the new state whenever it changes; from the console's thread when it ends by
    // itself (a port that could not be bound), so it must only hand on.
    std::function<void(bool running)> state_changed;
};

// Runs the web console module in this process: loads it, starts it on a thread of its own, stops
// it. Start and stop belong to one thread (the window's, or the headless host's main thread).
class WebConsoleHost {
public:
    explicit WebConsoleHost(WebConsoleHostContext context);
    // Stops the console and waits for its thread: no call reaches the controller after this.
    ~WebConsoleHost();

    bool running() const;
    // On `port`, else on the port of `web_port` (8899 when missing). Does nothing while the console
    // runs.
    void start(std::optional<int> port = std::nullopt);
    // Logs and reports the stop also when nothing ran.
    void stop();

private:
    using Run = int (*)(int, const char*, ConsoleController*);
    using Shutdown = void (*)();

    void _ended(unsigned long long run, int result);
    void _join_finished();

    WebConsoleHostContext c_;
    std::unique_ptr<QLibrary> module_;
    Shutdown shutdown_ = nullptr;
    mutable std::mutex mutex_;
    bool running_ = false;
    unsigned long long run_ = 0;  // numbers the starts, so that an old run's end changes nothing
    struct Serving {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> returned = std::make_shared<std::atomic<bool>>(false);
    };
    std::list<Serving> threads_;
};

}  // namespace orvane
