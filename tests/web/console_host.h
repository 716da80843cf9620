#pragma once

#include <QLibrary>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/console_controller.h"

namespace orvane::test {

// Loads the web console module as the program does (QLibrary, by its three names) and runs it on
// a thread of its own. The module stays loaded for the life of the process, as in the program.
class ConsoleHost {
public:
    using Run = int (*)(int, const char*, ConsoleController*);
    using Shutdown = void (*)();

    explicit ConsoleHost(const std::string& module_path = ORVANE_WEB_MODULE)
        : library_(QString::fromStdString(module_path)) {
        if (!library_.load()) {
            throw std::runtime_error("cannot load the web module: " + library_.errorString().toStdString());
        }
        port_ = reinterpret_cast<int*>(library_.resolve("WEB_PORT"));
        run_ = reinterpret_cast<Run>(library_.resolve("run_web_server"));
        shutdown_ = reinterpret_cast<Shutdown>(library_.resolve("shutdown_web_server"));
        if (!port_ || !run_ || !shutdown_) {
            throw std::runtime_error("the web module lacks an entry point");
        }
    }
    ~ConsoleHost() { stop(); }

    // Starts serving on `port`; returns at once.
    void start(int port, const std::string& config_file, ConsoleController& controller) {
        stop();
        *port_ = port;
        result_ = -1;
        thread_ = std::thread([this, port, config_file, &controller] {
            result_ = run_(port, config_file.c_str(), &controller);
        });
    }
    // Asks the module to stop and waits (bounded by the module's own promise) for its thread.
    void stop() {
        shutdown_();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Ends the run and tells how long run_web_server took to return after the stop.
    std::chrono::milliseconds timed_stop() {
        const auto begin = std::chrono::steady_clock::now();
        stop();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     begin);
    }
    bool finished() const { return result_.load() != -1; }
    int result() const { return result_.load(); }
    int* web_port() const { return port_; }
    Run run_function() const { return run_; }
    Shutdown shutdown_function() const { return shutdown_; }

private:
    QLibrary library_;
    int* port_ = nullptr;
    Run run_ = nullptr;
    Shutdown shutdown_ = nullptr;
    std::thread thread_;
    std::atomic<int> result_{-1};
};

}  // namespace orvane::test
