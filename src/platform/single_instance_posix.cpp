#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvane::platform {
namespace {

std::string lock_file_path(const std::string& name) {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir && *runtime_dir) {
        return std::string(runtime_dir) + "/" + name;
    }
    // The temp folder is shared by every user: the user id keeps one user's lock from blocking another.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && *tmp) ? tmp : "/tmp";
    return dir + "/" + name + "-" + std::to_string(::getuid());
}

}  // namespace

InstanceLock acquire_instance_lock(const std::string& name) {
    const int fd = ::open(lock_file_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return InstanceLock::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return InstanceLock::first;  // the descriptor stays open for the life of the process
    }
    const bool held_elsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return held_elsewhere ? InstanceLock::already_running : InstanceLock::unavailable;
}

}  // namespace orvane::platform
