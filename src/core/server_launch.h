#pragma once

#include <atomic>

#include "core/server_manager.h"

namespace orvane {

// One launch of the server. Its stop mark stays with it, so a later restart that clears the
// manager's flag cannot turn the stopped launch's exit into an automatic restart.
struct ServerManager::Launch {
    std::atomic<bool> started{false};
    std::atomic<bool> exited{false};
    std::atomic<bool> stopped{false};
};

}  // namespace orvane
