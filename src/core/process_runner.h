#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/output_process.h"

namespace orvane {

struct ProcessSpec {
    std::string program;
    std::vector<std::string> args;
    std::string working_dir;
    // The dedicated server must outlive the manager; tools like SteamCMD need not.
    bool outlive_manager = false;
};

using RunningProcess = platform::OutputProcess;

// Creates the process: standard input the null device, standard error discarded (so it can never
// block on a full pipe), standard output a pipe read line by line. Returns null with `error` set
// when it could not be started.
std::unique_ptr<RunningProcess> start_process(const ProcessSpec& command, std::string& error);

enum class ReadEnd { exited, stop_requested };

// Hands every line of the process's output (bytes up to a line feed) to `on_line` until the output
// has ended and the process has exited, or until `stop` is requested. Lines are decoded as UTF-8
// with replacement characters, trimmed, and empty ones skipped. The wait is on the pipe itself: a
// quiet process costs nothing, and a stop request ends the wait at once.
ReadEnd read_output_lines(RunningProcess& process, std::stop_token stop,
                          const std::function<void(const std::string&)>& on_line);

// The exit code as a shell-less caller sees it: the code, or minus the signal that ended it.
// Waits for the end; call it once the output has ended.
int exit_code_of(RunningProcess& process);

// Whether SIGKILL ended it: the process itself, or the program a launch script waited for (the
// script then exits with 128 + 9). Never on Windows, which has no such signal.
bool ended_by_sigkill(int exit_code);

// Leaves a still-running process alone when its owner goes away: our end of its output closes, so
// its writes fail quietly instead of filling the pipe, and it runs on.
void abandon_running_process(std::unique_ptr<RunningProcess> process);

}  // namespace orvane
