#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "user_dirs.h"

namespace orvane::platform {
namespace {

// A folder only this user can write: anyone who can create the lock file can hold it and keep
// the program from starting. The shared temp folder is never used for that reason.
std::string private_lock_dir() {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir && *runtime_dir) {
        return runtime_dir;
    }
    const std::string cache = user_cache_dir();
    if (cache.empty()) {
        return {};
    }
    ::mkdir(cache.c_str(), 0700);
    const std::string dir = cache + "/Orvane";
    ::mkdir(dir.c_str(), 0700);
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        return {};
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return {};
    }
    return dir;
}

}  // namespace

InstanceLock acquire_instance_lock(const std::string& name) {
    const std::string dir = private_lock_dir();
    if (dir.empty()) {
        return InstanceLock::unavailable;
    }
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
