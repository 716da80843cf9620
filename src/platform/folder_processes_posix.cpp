/*
 * Finds this user's processes by walking /proc and signals those whose executable or interpreted
 * script lies under a folder. The folder is resolved once per listing; scan then tests a process's
 * exe link first and falls back to its command line to find a script. Interrupting and killing
 * work from fresh listings and keep no state between calls, so the caller carries the pids already
 * asked. A process may vanish at any step: the failed read gives an empty string, which lies under
 * no folder.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "folder_processes.h"

namespace orvane::platform {
namespace {

std::string_view file_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Plain reads: a process can end while it is being looked at, and that is no error here.
std::string read_start_of_file(const std::string& path, size_t limit) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, since the path can come from another
    // process's arguments.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    std::string content;
    char buffer[4096];
    ssize_t got = 0;
    while (content.size() < limit && (got = ::read(fd, buffer, sizeof(buffer))) > 0) {
        content.append(buffer, size_t(got));
    }
    ::close(fd);
    // Blocks of up to 4096 bytes can overshoot the limit: with a limit of 256, a full first block
    // is cut back to 256.
    return content.substr(0, limit);
}

// The kernel ends each argument with a NUL, so "sh\0run.sh\0" gives sh and run.sh. An empty
// argument between others is kept, which leaves the positions intact.
std::vector<std::string> command_line(const std::string& proc_dir) {
    const std::string raw = read_start_of_file(proc_dir + "/cmdline", 1 << 16);
    std::vector<std::string> args;
    size_t start = 0;
    while (start < raw.size()) {
        const size_t end = raw.find('\0', start);
        // Without a closing NUL, end is npos and the count exceeds what is left, so substr takes
        // the rest.
        args.push_back(raw.substr(start, end - start));
        start = end == std::string::npos ? raw.size() : end + 1;
    }
    return args;
}

// readlink writes no terminator, so the returned size alone sets the length.
std::string link_target(const std::string& link) {
    std::array<char, PATH_MAX> buffer{};
    const ssize_t size = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    return size > 0 ? std::string(buffer.data(), size_t(size)) : std::string();
}

// A binary replaced while it runs (an update renames the new one over it) still counts as itself.
std::string executable(const std::string& proc_dir) {
    std::string exe = link_target(proc_dir + "/exe");
    constexpr std::string_view deleted = " (deleted)";
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
        exe.resize(exe.size() - deleted.size());
    }
    return exe;
}

// Resolves symbolic links and dot segments; the path must exist, otherwise the result is empty.
std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool is_shell(std::string_view name) {
    for (std::string_view shell : {"sh", "dash", "bash", "zsh", "ksh", "busybox"}) {
        if (name == shell) {
            return true;
        }
    }
    return false;
}

// The interpreter a "#!" line names, resolved, or empty when the file has no such line.
std::string shebang_interpreter(const std::string& script) {
    const std::string head = read_start_of_file(script, 256);
    if (head.rfind("#!", 0) != 0) {
        return {};
    }
    const size_t start = head.find_first_not_of(" \t", 2);
    if (start == std::string::npos) {
        return {};
    }
    // For "#!/bin/sh -e" this takes /bin/sh and drops the option. If nothing follows the path, the
    // search gives npos and substr runs to the end.
    const std::string path = head.substr(start, head.find_first_of(" \t\r\n", start) - start);
    const std::string resolved = canonical(path);
    return resolved.empty() ? path : resolved;
}

// A relative argument is relative to the working directory of the process looked at, not to ours.
std::string absolute(const std::string& proc_dir, const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return path;
    }
    const std::string cwd = link_target(proc_dir + "/cwd");
    return cwd.empty() ? std::string() : cwd + "/" + path;
}

// The added slash keeps /srv/app2 from counting as under /srv/app. The folder must come without a
// trailing slash, as canonical returns it.
bool lies_under(const std::string& path, const std::string& folder) {
    return !path.empty() && path.rfind(folder + "/", 0) == 0;
}

// The script an interpreter runs: the first argument after it that is not an option, when that
// file begins with a "#!" line for this interpreter (or the interpreter is a shell, which runs any
// script it is given). So a pager or an editor showing the script is never taken for it.
std::string interpreted_script(const std::string& proc_dir, const std::string& exe,
                               const std::vector<std::string>& args) {
    // Only the first argument that is neither empty nor an option is judged; whatever follows it
    // belongs to the script.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].empty() || args[i].front() == '-') {
            continue;
        }
        const std::string given = absolute(proc_dir, args[i]);
        std::string script = canonical(given);
        if (script.empty()) {
            script = given;
        }
        const std::string interpreter = shebang_interpreter(script);
        if (interpreter.empty()) {
            return {};
        }
        // Comparing file names accepts the same interpreter found in another directory. The shell
        // case also covers "#!/usr/bin/env bash", where the line names env while the running
        // executable is bash.
        const bool runs_it =
            interpreter == exe || file_name(interpreter) == file_name(exe) || is_shell(file_name(exe));
        return runs_it ? script : std::string();
    }
    return {};
}

std::vector<FolderProcess> scan(const std::string& folder) {
    std::vector<FolderProcess> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string dir = "/proc/" + name;
        struct stat info {};
        const long pid = std::strtol(name.c_str(), nullptr, 10);
        // The owner of /proc/<pid> tells whose process it is; a failed stat usually means that it
        // has just ended.
        if (pid == self || ::stat(dir.c_str(), &info) != 0 || info.st_uid != me) {
            continue;
        }
        const std::string exe = executable(dir);
        // The executable is tested first, so a process is listed once, as a binary, even if it
        // also runs a script from the folder.
        if (lies_under(exe, folder)) {
            found.push_back({pid, exe, false});
            continue;
        }
        const std::string script = interpreted_script(dir, exe, command_line(dir));
        if (lies_under(script, folder)) {
            found.push_back({pid, script, true});
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace

// The folder is resolved because the exe links hold resolved paths, and a symbolic link would
// match none of them. The root directory is refused, since it would cover every program on the
// system.
std::vector<FolderProcess> processes_under(const std::string& folder) {
    const std::string root = folder.empty() ? std::string() : canonical(folder);
    if (root.empty() || root == "/") {
        return {};
    }
    return scan(root);
}

std::vector<long> interrupt_processes_under(const std::string& folder,
                                            const std::vector<long>& already_asked) {
    const std::vector<FolderProcess> found = processes_under(folder);
    const bool any_binary =
        std::any_of(found.begin(), found.end(), [](const FolderProcess& process) { return !process.script; });
    std::vector<long> asked;
    for (const FolderProcess& process : found) {
        const bool earlier =
            std::find(already_asked.begin(), already_asked.end(), process.pid) != already_asked.end();
        // With start.sh as 99 and its server as 100, only 100 is asked. On a later call with 100
        // in already_asked, 99 is still left alone, even if the server has gone by then.
        const bool script_left_alone = process.script && (any_binary || !already_asked.empty());
        // The signal is sent by the last operand, so it goes out only when both earlier tests are
        // false. A process that cannot be signalled is not reported as asked.
        if (earlier || script_left_alone || ::kill(pid_t(process.pid), SIGINT) != 0) {
            continue;
        }
        asked.push_back(process.pid);
    }
    return asked;
}

KillResult kill_processes_under(const std::string& folder, std::chrono::milliseconds time_limit) {
    KillResult result;
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    // The deadline is checked after a round, so one round runs even with a limit of zero. The cap
    // of 20 rounds ends the loop if new processes keep appearing.
    for (int round = 0; round < 20; ++round) {
        int killed = 0;
        for (const FolderProcess& process : processes_under(folder)) {
            if (::kill(pid_t(process.pid), SIGKILL) == 0) {
                ++killed;
                const std::string name(file_name(process.program));
                if (std::find(result.programs.begin(), result.programs.end(), name) ==
                    result.programs.end()) {
                    result.programs.push_back(name);
                }
            } else if (errno != ESRCH) {
                // ESRCH means it ended between the listing and the signal, which is what was
                // wanted; other errors count as failure.
                result.failed = true;
            }
        }
        if (killed == 0 || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        // Gives the killed processes time to disappear before the next listing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return result;
}

}  // namespace orvane::platform
