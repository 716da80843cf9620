/*
 * Starts a program by fork and exec with its output on a pipe, and wraps the running child in an
 * object that reads, wakes and waits. A second pipe carries the error number back if the child
 * cannot change directory or exec, so start knows the outcome before it returns. Reading polls the
 * output together with an eventfd, which wake writes to from any thread.
 */
#include "output_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include "child_process.h"
#include "program_search.h"

namespace orvane::platform {
namespace {

class PosixOutputProcess final : public OutputProcess {
public:
    PosixOutputProcess(pid_t pid, int output, int wake) : pid_(pid), output_(output), wake_(wake) {}
    ~PosixOutputProcess() override {
        ::close(output_);  // its writes now fail (it ignores SIGPIPE) instead of filling the pipe
        ::close(wake_);
    }

    Read read(std::string& appended) override {
        pollfd watched[2] = {{output_, POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return Read::ended;
            }
            // The wake is checked first, so steady output cannot hold it back; output already in
            // the pipe stays there for the next read.
            if (watched[1].revents & POLLIN) {
                // Reading resets the counter to zero, so several wakes before one read give a
                // single woken.
                eventfd_t ignored = 0;
                ::eventfd_read(wake_, &ignored);
                return Read::woken;
            }
            // POLLHUP can come while data is still in the pipe, so the read decides: it returns
            // what is left, and 0 only when the pipe is empty and closed.
            if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[65536];
                const ssize_t got = ::read(output_, buffer, sizeof(buffer));
                if (got > 0) {
                    appended.append(buffer, size_t(got));
                    return Read::data;
                }
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                return Read::ended;
            }
        }
    }

    void wake() override { ::eventfd_write(wake_, 1); }

    int wait_for_exit() override {
        // A child can be reaped only once; a second waitpid would fail, so the first result is
        // kept.
        if (exit_code_) {
            return *exit_code_;
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) {
                return -1;
            }
        }
        // An exit with 3 gives 3, a death by SIGKILL gives -9.
        exit_code_ = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
        return *exit_code_;
    }

    long long pid() const override { return pid_; }

private:
    pid_t pid_;
    int output_;
    int wake_;
    std::optional<int> exit_code_;
};

// Runs in the child and ends in exec or _exit. The copies made by dup2 lose the close-on-exec
// flag, so standard output survives the exec while the original pipe ends close.
[[noreturn]] void run_child(const OutputProcess::Launch& launch, char* const* argv, int output, int report) {
    if (launch.outlive_manager) {
        detach_child_from_manager();
    }
    const int null_in = ::open("/dev/null", O_RDONLY);
    const int null_out = ::open("/dev/null", O_WRONLY);
    ::dup2(null_in, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(null_out, STDERR_FILENO);
    if (!launch.working_dir.empty() && ::chdir(launch.working_dir.c_str()) != 0) {
        const int failure = errno;
        ::write(report, &failure, sizeof(failure));
        ::_exit(127);
    }
    ::execv(argv[0], argv);
    const int failure = errno;
    ::write(report, &failure, sizeof(failure));  // the parent reads why
    ::_exit(127);
}

}  // namespace

std::unique_ptr<OutputProcess> OutputProcess::start(const Launch& launch, std::string& error) {
    // The words are built before the fork, so the child has them ready for execv.
    ExecWords exec;
    exec_words(launch.program, launch.args, exec);
    const std::vector<char*>& argv = exec.argv;

    int output[2];
    int report[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        ::close(output[0]);
        ::close(output[1]);
        return nullptr;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without an eventfd the fork is skipped, and both failures share the cleanup below.
    const pid_t pid = wake < 0 ? -1 : ::fork();
    if (pid == 0) {
        ::close(output[0]);
        ::close(report[0]);
        run_child(launch, argv.data(), output[1], report[1]);
    }
    // Saved before the closes, which may change errno. The parent must give up both writing ends,
    // or its reads would never see the end of either pipe.
    const int fork_failure = errno;
    ::close(output[1]);
    ::close(report[1]);
    if (pid < 0) {
        error = std::strerror(fork_failure);
        ::close(output[0]);
        ::close(report[0]);
        if (wake >= 0) {
            ::close(wake);
        }
        return nullptr;
    }
    // Closed by the exec on success; else the child says why it could not run.
    int failure = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &failure, sizeof(failure));
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // Zero bytes mean that the exec closed the pipe and the program runs. A whole int is the
    // child's errno; the child is then reaped here, as no object will do it.
    if (got == ssize_t(sizeof(failure))) {
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);
        ::close(output[0]);
        ::close(wake);
        error = std::strerror(failure);
        return nullptr;
    }
    return std::make_unique<PosixOutputProcess>(pid, output[0], wake);
}

// With SIGKILL as 9, this accepts -9 and 137.
bool ended_by_sigkill(int exit_code) {
    return exit_code == -SIGKILL || exit_code == 128 + SIGKILL;
}

}  // namespace orvane::platform
