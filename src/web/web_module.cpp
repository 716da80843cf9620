// The module's entry points, as the program loads them by name.
#include <mutex>
#include <set>

#include "web/console_server.h"

#if defined(_WIN32)
#define WEB_EXPORT __declspec(dllexport)
#else
#define WEB_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Every console serving now; a stop ends them all.
std::mutex running_mutex;
std::set<orvane::web::ConsoleServer*> running;

}  // namespace

extern "C" {

// The port of the next start: the host sets it before each start. A stop sets it to 0, so that a
// start whose thread comes in only after that stop does not serve.
WEB_EXPORT int WEB_PORT = 8899;

WEB_EXPORT int run_web_server(int port, const char* config_file, orvane::ConsoleController* controller) {
    if (!config_file || !controller || port <= 0 || port > 65535) {
        return 2;
    }
    orvane::web::ConsoleServer server(*controller, config_file, port);
    {
        const std::lock_guard lock(running_mutex);
        if (WEB_PORT == 0) {
            return 0;
        }
        running.insert(&server);
    }
    int result = 1;
    try {
        result = server.run();
    } catch (...) {
        // Nothing may leave the console's thread.
    }
    const std::lock_guard lock(running_mutex);
    running.erase(&server);
    return result;
}

WEB_EXPORT void shutdown_web_server() {
    const std::lock_guard lock(running_mutex);
    WEB_PORT = 0;
    for (orvane::web::ConsoleServer* server : running) {
        server->stop();
    }
}

}  // extern "C"
