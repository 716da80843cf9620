#include "termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace orvane::platform {
namespace {

int wake_pipe[2] = {-1, -1};

void on_signal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: the watcher thread does the rest.
    [[maybe_unused]] const auto written = ::write(wake_pipe[1], &byte, 1);
}

}  // namespace

void on_termination_request(std::function<void()> handler) {
    if (wake_pipe[0] >= 0 || ::pipe2(wake_pipe, O_CLOEXEC) != 0) {
        return;
    }
    std::thread([handler = std::move(handler)] {
        char byte = 0;
        while (::read(wake_pipe[0], &byte, 1) > 0) {
            handler();
        }
    }).detach();

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace orvane::platform
