#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orvane::platform {

// A program started with its standard output as a pipe to us (standard input the null device,
// standard error discarded, so that it can never block on a pipe nobody reads). Reading waits on
// the pipe itself, not on a timer: an idle program costs nothing, and wake() ends a wait at once.
// Destroying this object closes our end of the pipe and leaves the program running.
class OutputProcess {
public:
    struct Launch {
        std::string program;  // a path; a bare name is looked up on PATH
        std::vector<std::string> args;
        std::string working_dir;  // empty: ours
        // The dedicated server outlives the manager: a session of its own (a Ctrl-C in our terminal
        // does not reach it), writes into a pipe whose reader is gone fail quietly instead of
        // killing it, and, on Windows, a console window of its own.
        bool outlive_manager = false;
    };
    enum class Read { data, ended, woken };

    // Null, with `error` in the system's words, when it could not be started.
    static std::unique_ptr<OutputProcess> start(const Launch& launch, std::string& error);
    virtual ~OutputProcess() = default;

    // Waits for output and appends what came; `ended` once every writer of the pipe has closed it
    // (the program and whatever it started), `woken` after wake().
    virtual Read read(std::string& appended) = 0;
    // Any thread: a read under way, or the next one, returns `woken`.
    virtual void wake() = 0;
    // Waits for the program's end: its exit code, or minus the signal that ended it (POSIX).
    virtual int wait_for_exit() = 0;
    virtual long long pid() const = 0;
};

// Whether an exit code (as wait_for_exit gives it) says SIGKILL ended the program: itself, or the
// program a launch script waited for (the script then exits with 128 + 9). Never on Windows.
bool ended_by_sigkill(int exit_code);

}  // namespace orvane::platform
