#pragma once

#include <QDateTime>
#include <atomic>
#include <stop_token>
#include <string>

#include "core/server_manager.h"

namespace orvane {

// One launch of the server, or one server found running. Its marks stay with it, so a later
// restart that clears the manager's flag cannot turn the stopped launch's end into an automatic
// restart.
struct ServerManager::Launch {
    std::string install_root;
    std::string server_dir;
    int game_port = 7777;
    bool adopted = false;  // found running: no handle, no exit code
    QDateTime began;

    std::atomic<bool> started{false};
    std::atomic<bool> exited{false};          // no server process of this launch is left
    std::atomic<bool> settled{false};         // its end has been handled and announced
    std::atomic<bool> stopped{false};         // the manager asked for this end
    std::atomic<bool> watchdog_ended{false};  // the watchdog ended it as hung: abnormal, restarted
    std::atomic<bool> killed{false};          // the manager forced it
    std::stop_source ended;                   // wakes its watchdog when it has ended
};

// A text setting; empty when it is missing or not a text.
std::string setting_text(const ConfigManager& config, const char* key);
// A whole-number setting within [low, high]; the fallback for anything else.
int bounded_setting(const ConfigManager& config, const char* key, int fallback, int low, int high);

}  // namespace orvane
