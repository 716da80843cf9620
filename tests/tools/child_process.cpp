/*
 * Starts a program in a process group of its own and lets a test follow its output and its end.
 * The constructor spawns it with a pipe as standard output and starts a thread that cuts the
 * incoming bytes into lines; the output waits sleep on a condition variable which that thread
 * signals. One mutex guards the lines and the two flags, while the pid and the cached exit status
 * are used without it and so belong to the thread that owns the object. The free functions look at
 * other processes through /proc.
 */
#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace orvane::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    // Killing a launcher script orphans its child; as subreaper we get it back and reap it, instead of
    // leaving a zombie to an init that may not reap.
    static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)subreaper;
    // The caller's entries go in first, and an inherited one is added only when no extra entry
    // sets the same name, so the child never sees two values for an overridden variable.
    std::vector<std::string> env(extra_env);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // The name keeps its '=', so an extra "HOME=/x" replaces HOME but leaves HOMEPAGE alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool overridden = false;
        for (const std::string& extra : extra_env) {
            overridden = overridden || extra.rfind(name, 0) == 0;
        }
        if (!overridden) {
            env.push_back(entry);
        }
    }
    std::vector<char*> argv_c;
    std::vector<char*> env_c;
    // posix_spawn wants writable char pointers, which point into these copies; neither args nor
    // env may change between here and the spawn.
    std::vector<std::string> args(argv);
    for (std::string& arg : args) {
        argv_c.push_back(arg.data());
    }
    for (std::string& entry : env) {
        env_c.push_back(entry.data());
    }
    argv_c.push_back(nullptr);
    env_c.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as its
    // standard output does not carry the flag and survives.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals are inherited across exec, so the child gets an empty mask and
    // default handling for these four, whatever the test process has set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGPIPE, SIGSEGV}) {
        sigaddset(&defaults, s);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 means a new group whose id is the child's own pid; the destructor's kill(-pid_)
    // depends on it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv_c[0], &actions, &attr, argv_c.data(), env_c.data()) == 0) {
        pid_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    // With our write end closed, the reader sees end of file once the last holder of the pipe is
    // gone, or at once when the spawn failed. The thread owns the read end and closes it.
    reader_ = std::thread([this, fd = fds[0]] { read_output(fd); });
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        wait_exit(10s);
        // The rest of the group: children of the leader, handed to us when it died.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // waitpid gives 0 while members of the group still run, a pid for each one reaped, and -1
        // when none is left, which ends the loop before the deadline.
        for (int status = 0;
             ::waitpid(-pid_, &status, WNOHANG) >= 0 && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(1ms);
        }
    }
    {
        // A process that left the group may still hold the pipe open, so end of file might never
        // come; the flag ends the reader anyway. The lock is released before join because the
        // reader needs it.
        std::lock_guard lock(mutex_);
        stop_reading_ = true;
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

void ChildProcess::read_output(int fd) {
    std::string partial;
    char buffer[4096];
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_reading_) {
                break;
            }
        }
        pollfd p{fd, POLLIN, 0};
        // The short timeout brings the loop back to the stop flag at least every 100 ms, and the
        // lock is not held while waiting.
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        partial.append(buffer, size_t(n));
        std::lock_guard lock(mutex_);
        // "ab\ncd" adds the line "ab" and leaves "cd" to be completed by the next read.
        for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
            lines_.push_back(partial.substr(0, end));
        }
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    // A last line without a newline counts too, and it is added under the same lock as the closed
    // flag, so whoever sees the flag has every line.
    if (!partial.empty()) {
        lines_.push_back(partial);
    }
    output_closed_ = true;
    changed_.notify_all();
}

bool ChildProcess::wait_for_line(const std::function<bool(const std::string&)>& match,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    size_t checked = 0;
    // `checked` outlives each wakeup, so no line is matched twice. The wait also ends when the
    // output closes; then `checked` equals the line count and the result is false, while a match
    // leaves it on the matching line. `match` runs with the mutex held and must not call lines()
    // or another wait for output.
    return changed_.wait_for(lock, timeout, [&] {
        for (; checked < lines_.size(); ++checked) {
            if (match(lines_[checked])) {
                return true;
            }
        }
        return output_closed_;
    }) && checked < lines_.size();
}

bool ChildProcess::wait_for_line_containing(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_for_line([&](const std::string& line) { return line.find(text) != std::string::npos; },
                         timeout);
}

std::vector<std::string> ChildProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool ChildProcess::wait_for_output_end(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return output_closed_; });
}

// Polls without blocking and keeps the status in exit_, because waitpid hands it out only once.
// The deadline is tested after waitpid, so a timeout of 0 still checks once, as running() needs.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_ && pid_ > 0) {
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            // Exit code 3 gives 3; death by SIGKILL gives -9. The -1000 below, for a status that
            // cannot be had, lies outside both ranges.
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        } else if (got < 0 && errno != EINTR) {
            exit_ = -1000;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    return exit_;
}

bool ChildProcess::running() {
    return pid_ > 0 && !wait_exit(0ms);
}

// Reaches the leader alone, unlike the destructor, which signals the whole group.
void ChildProcess::send_signal(int signal) const {
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

namespace {

// Plain read(2): a process may vanish while we read its /proc files, which makes a filebuf throw.
std::string read_proc_file(const std::string& path) {
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        content.append(buffer, size_t(n));
    }
    ::close(fd);
    return content;
}

}  // namespace

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return children;
    }
    while (const dirent* entry = ::readdir(proc)) {
        // Names such as "self" turn into 0 and are skipped.
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
        // pid (comm) state ppid ...: comm may hold spaces and parentheses, so read after the last ')'.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // For "42 (a (b) c) S 7 ..." this reads " S 7 ...", so state is S and ppid is 7.
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) {
            children.push_back(pid);
        }
    }
    ::closedir(proc);
    return children;
}

std::string executable_of(pid_t pid) {
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminating NUL, so the length must come from its result; a failed call
    // gives an empty string.
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

std::vector<std::string> command_line_of(pid_t pid) {
    std::istringstream in(read_proc_file("/proc/" + std::to_string(pid) + "/cmdline"));
    std::vector<std::string> args;
    // Each argument ends in a NUL, so "sh\0-c\0" gives two entries and no empty third; a process
    // that is gone gives none.
    for (std::string arg; std::getline(in, arg, '\0');) {
        args.push_back(arg);
    }
    return args;
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

}  // namespace orvane::test
