#pragma once

#include <chrono>
#include <string>

namespace orvane::platform {

enum class KillOutcome {
    killed,      // at least one process of that name was ended
    none_found,  // the facility ran, and nothing of that name was running
    failed,      // the facility could not run or did not finish in time
};

// Forcibly ends every process of this user that runs under `image_name`. Windows: taskkill /IM
// name /F. Linux: SIGKILL to every process whose executable, or whose script started through its
// "#!" line, has that file name. A non-empty `only_under` narrows this (Linux only) to programs
// lying in that folder, so that tests never touch a server they did not start.
KillOutcome kill_processes_named(const std::string& image_name, std::chrono::milliseconds time_limit,
                                 const std::string& only_under = {});

}  // namespace orvane::platform
