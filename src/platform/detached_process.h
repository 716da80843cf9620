#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

// A program started apart from this one, so that it goes on after this one has ended: scripts
// that wait for the manager to end, installers.
struct DetachedLaunch {
    std::string program;  // a path; a bare name is looked up the system's way (PATH)
    std::vector<std::string> args;
    std::string working_dir;  // empty: ours
};

// POSIX: a session of its own, the null device as its standard streams, and started through a
// short-lived middle process that is reaped here, so that no zombie of ours remains and nothing
// has to wait for it. Windows: no console window and no handle of ours inherited; a program that
// asks for elevation (an installer) is started through the elevation prompt.
// Its process id, or nullopt with `error` in the system's words when it could not be started.
std::optional<long long> start_detached(const DetachedLaunch& launch, std::string& error);

}  // namespace orvane::platform
