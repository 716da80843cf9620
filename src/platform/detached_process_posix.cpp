#include "detached_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "child_process.h"
#include "program_search.h"

namespace orvane::platform {
namespace {

// What the two children tell the caller through the report pipe; one message is far below
// PIPE_BUF, so the two writers' messages never interleave.
struct Report {
    enum Kind : int { started, failed } kind;
    long long value;  // the program's id, or the errno of the failed step
};

void send(int pipe, Report::Kind kind, long long value) {
    const Report report{kind, value};
    [[maybe_unused]] const ssize_t sent = ::write(pipe, &report, sizeof(report));
}

// The program's process: the null device as its streams, its folder, then the program itself.
[[noreturn]] void run_program(const DetachedLaunch& launch, char* const* argv, int null_device, int report) {
    ::dup2(null_device, STDIN_FILENO);
    ::dup2(null_device, STDOUT_FILENO);
    ::dup2(null_device, STDERR_FILENO);
    if (!launch.working_dir.empty() && ::chdir(launch.working_dir.c_str()) != 0) {
        send(report, Report::failed, errno);
        ::_exit(127);
    }
    ::execv(argv[0], argv);
    send(report, Report::failed, errno);
    ::_exit(127);
}

// The middle process: a session of its own, which the program inherits, and gone at once, so that
// the program's parent becomes the system's reaper instead of us.
[[noreturn]] void run_middle(const DetachedLaunch& launch, char* const* argv, int null_device, int report) {
    detach_child_from_manager();
    const pid_t program = ::fork();
    if (program == 0) {
        run_program(launch, argv, null_device, report);
    }
    if (program < 0) {
        send(report, Report::failed, errno);
        ::_exit(127);
    }
    send(report, Report::started, program);
    ::_exit(0);
}

}  // namespace

std::optional<long long> start_detached(const DetachedLaunch& launch, std::string& error) {
    ExecWords exec;
    exec_words(launch.program, launch.args, exec);
    const std::vector<char*>& argv = exec.argv;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t middle = null_device < 0 ? -1 : ::fork();
    if (middle == 0) {
        ::close(report[0]);
        run_middle(launch, argv.data(), null_device, report[1]);
    }
    const int fork_failure = errno;
    ::close(report[1]);
    if (null_device >= 0) {
        ::close(null_device);
    }
    if (middle < 0) {
        ::close(report[0]);
        error = std::strerror(fork_failure);
        return std::nullopt;
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe ends when the middle process has gone and the program has started (its copy is
    // closed by the exec) or has given up.
    std::optional<long long> started;
    int failure = 0;
    for (;;) {
        Report message{};
        const ssize_t got = ::read(report[0], &message, sizeof(message));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != ssize_t(sizeof(message))) {
            break;
        }
        if (message.kind == Report::started) {
            started = message.value;
        } else {
            failure = int(message.value);
        }
    }
    ::close(report[0]);
    if (failure != 0 || !started) {
        error = std::strerror(failure != 0 ? failure : ECHILD);
        return std::nullopt;
    }
    return started;
}

}  // namespace orvane::platform
