#include "process_kill.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::platform {
namespace {

std::string_view file_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Plain reads: a process can end while it is being looked at, and that is no error here.
std::string read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string content;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof(buffer))) > 0) {
        content.append(buffer, size_t(got));
    }
    ::close(fd);
    return content;
}

std::vector<std::string> command_line(const std::string& proc_dir) {
    const std::string raw = read_small_file(proc_dir + "/cmdline");
    std::vector<std::string> args;
    size_t start = 0;
    while (start < raw.size()) {
        const size_t end = raw.find('\0', start);
        args.push_back(raw.substr(start, end - start));
        start = end == std::string::npos ? raw.size() : end + 1;
    }
    return args;
}

std::string executable(const std::string& proc_dir) {
    std::array<char, 4096> buffer{};
    const ssize_t size = ::readlink((proc_dir + "/exe").c_str(), buffer.data(), buffer.size() - 1);
    return size > 0 ? std::string(buffer.data(), size_t(size)) : std::string();
}

bool is_script_interpreter(std::string_view name) {
    for (std::string_view shell : {"sh", "dash", "bash", "zsh", "ksh", "busybox"}) {
        if (name == shell) {
            return true;
        }
    }
    return false;
}

std::string absolute(const std::string& proc_dir, const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return path;
    }
    std::array<char, 4096> buffer{};
    const ssize_t size = ::readlink((proc_dir + "/cwd").c_str(), buffer.data(), buffer.size() - 1);
    return size > 0 ? std::string(buffer.data(), size_t(size)) + "/" + path : path;
}

// The path of the program the process runs as `image_name`, or empty. A binary shows its own
// name as its executable; a script started through its "#!" line shows the interpreter there, and
// the script as the argument after it.
std::string program_named(const std::string& proc_dir, std::string_view image_name) {
    const std::string exe = executable(proc_dir);
    if (!exe.empty() && file_name(exe) == image_name) {
        return exe;
    }
    const std::vector<std::string> args = command_line(proc_dir);
    if (args.empty()) {
        return {};
    }
    if (file_name(args[0]) == image_name) {
        return absolute(proc_dir, args[0]);
    }
    const bool interpreted =
        is_script_interpreter(file_name(exe)) || is_script_interpreter(file_name(args[0]));
    if (interpreted && args.size() > 1 && file_name(args[1]) == image_name) {
        return absolute(proc_dir, args[1]);
    }
    return {};
}

bool lies_under(const std::string& path, const std::string& folder) {
    if (folder.empty()) {
        return true;
    }
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return path.rfind(prefix, 0) == 0;
}

struct Pass {
    int killed = 0;
    bool refused = false;
    bool listed = true;
};

// One look through /proc, ending every process of this user that runs as `image_name`.
Pass kill_pass(const std::string& image_name, const std::string& only_under) {
    Pass pass;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        pass.listed = false;
        return pass;
    }
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string dir = "/proc/" + name;
        struct stat info {};
        const pid_t pid = pid_t(std::strtol(name.c_str(), nullptr, 10));
        if (pid == self || ::stat(dir.c_str(), &info) != 0 || info.st_uid != me) {
            continue;
        }
        const std::string program = program_named(dir, image_name);
        if (program.empty() || !lies_under(program, only_under)) {
            continue;
        }
        if (::kill(pid, SIGKILL) == 0) {
            ++pass.killed;
        } else if (errno != ESRCH) {
            pass.refused = true;
        }
    }
    ::closedir(proc);
    return pass;
}

}  // namespace

KillOutcome kill_processes_named(const std::string& image_name, std::chrono::milliseconds time_limit,
                                 const std::string& only_under) {
    // A launch script may have forked its server child just before it was ended; that child only
    // shows in a later look. Look again until a look finds nothing (bounded).
    bool killed = false;
    bool refused = false;
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    for (int round = 0; round < 10; ++round) {
        const Pass pass = kill_pass(image_name, only_under);
        if (!pass.listed) {
            return killed ? KillOutcome::killed : KillOutcome::failed;
        }
        killed = killed || pass.killed > 0;
        refused = refused || pass.refused;
        if (pass.killed == 0 || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (killed) {
        return KillOutcome::killed;
    }
    return refused ? KillOutcome::failed : KillOutcome::none_found;
}

}  // namespace orvane::platform
