#pragma once

#include <QProcess>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace orvane {

struct ProcessSpec {
    std::string program;
    std::vector<std::string> args;
    std::string working_dir;
    // The dedicated server must outlive the manager; tools like SteamCMD need not.
    bool outlive_manager = false;
};

// Creates the process: standard input the null device, standard error discarded (so it can never
// block on a full pipe), standard output a pipe read line by line. Returns null with `error` set
// when it could not be started.
std::unique_ptr<QProcess> start_process(const ProcessSpec& command, std::string& error);

enum class ReadEnd { exited, stop_requested };

// Hands every line of the process's output (bytes up to a line feed) to `on_line` until the output
// has ended and the process has exited, or until `stop` is requested. Lines are decoded as UTF-8
// with replacement characters, trimmed, and empty ones skipped.
ReadEnd read_output_lines(QProcess& process, std::stop_token stop,
                          const std::function<void(const std::string&)>& on_line);

// The exit code as a shell-less caller sees it: the code, or minus the signal that ended it.
int exit_code_of(const QProcess& process);

// Whether SIGKILL ended it: the process itself, or the program a launch script waited for (the
// script then exits with 128 + 9). Never on Windows, which has no such signal.
bool ended_by_sigkill(int exit_code);

// Leaves a still-running process alone when its owner goes away: a destroyed QProcess would kill it.
void abandon_running_process(std::unique_ptr<QProcess> process);

}  // namespace orvane
