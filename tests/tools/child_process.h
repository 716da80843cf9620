#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

using namespace std::chrono_literals;

// A program started in a process group of its own, its standard output collected line by line. The
// destructor kills the whole group (a launcher script and its child alike) and reaps it.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // Waits (bounded) for a line for which `match` holds, looking at the lines seen so far too.
    bool wait_for_line(const std::function<bool(const std::string&)>& match,
                       std::chrono::milliseconds timeout = 10s);
    bool wait_for_line_containing(const std::string& text, std::chrono::milliseconds timeout = 10s);
    std::vector<std::string> lines() const;
    // Waits until standard output is closed, so every line is in.
    bool wait_for_output_end(std::chrono::milliseconds timeout = 10s);

    // The exit code, -N when ended by signal N, or nothing if still running after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);
    bool running();
    void send_signal(int signal) const;

private:
    void read_output(int fd);

    pid_t pid_ = -1;
    std::optional<int> exit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool output_closed_ = false;
    bool stop_reading_ = false;
    std::thread reader_;
};

// Processes whose parent is `parent`, found through /proc.
std::vector<pid_t> children_of(pid_t parent);
std::string executable_of(pid_t pid);
std::vector<std::string> command_line_of(pid_t pid);

bool has_line(const std::vector<std::string>& lines, const std::string& text);

}  // namespace orvane::test
