/*
 * Turns signals into ordinary function calls: the signal handler writes one byte to a pipe, and a
 * detached thread reads it and runs the stored handler. A handler is stored first, then the pipe
 * and thread are started, and only then is the signal installed, so an arriving signal finds
 * everything ready.
 */
#include "termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace orvane::platform {
namespace {

constexpr char TERMINATE = 1;
constexpr char RELOAD = 2;

int wake_pipe[2] = {-1, -1};
std::mutex handlers_mutex;
std::function<void()> termination_handler;
std::function<void()> reload_handler;

void wake(char what) {
    // Only async-signal-safe work here: the watcher thread does the rest.
    const int saved = errno;
    [[maybe_unused]] const auto written = ::write(wake_pipe[1], &what, 1);
    errno = saved;
}
void on_terminate_signal(int) {
    wake(TERMINATE);
}
void on_reload_signal(int) {
    wake(RELOAD);
}

// One watcher thread for every request, started with the first handler.
bool watching() {
    // A static local is initialised once even when threads race; a failed pipe is therefore not
    // tried again.
    static const bool started = [] {
        if (::pipe2(wake_pipe, O_CLOEXEC) != 0) {
            return false;
        }
        std::thread([] {
            char what = 0;
            while (::read(wake_pipe[0], &what, 1) > 0) {
                std::function<void()> handler;
                {
                    const std::lock_guard lock(handlers_mutex);
                    // Copied under the lock but called after its release, so a handler that
                    // registers another one does not deadlock.
                    handler = what == RELOAD ? reload_handler : termination_handler;
                }
                if (handler) {
                    handler();
                }
            }
        }).detach();
        return true;
    }();
    return started;
}

void install(int signal, void (*function)(int)) {
    struct sigaction action {};
    action.sa_handler = function;
    sigemptyset(&action.sa_mask);
    // Restarts interrupted calls; otherwise a signal landing on the watcher could end its read
    // loop.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

// False when a handler was set before: the first one stays.
bool keep(std::function<void()>& slot, std::function<void()> handler) {
    const std::lock_guard lock(handlers_mutex);
    if (slot) {
        return false;
    }
    slot = std::move(handler);
    return true;
}

}  // namespace

void on_termination_request(std::function<void()> handler) {
    // A second registration stops here and changes nothing.
    if (!keep(termination_handler, std::move(handler)) || !watching()) {
        return;
    }
    install(SIGTERM, on_terminate_signal);
    install(SIGINT, on_terminate_signal);
}

void on_reload_request(std::function<void()> handler) {
    if (!keep(reload_handler, std::move(handler)) || !watching()) {
        return;
    }
    install(SIGHUP, on_reload_signal);
}

void ignore_broken_pipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace orvane::platform
