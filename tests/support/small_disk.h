#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane::test {

// A folder that fills up on demand, for the writes that must lose nothing on a full disk. Where the
// test may mount (root, as in CI) it is a small tmpfs, and leave_room() fills it with a file of its
// own so that writes fail with ENOSPC as on a real full disk; elsewhere the process's file size
// limit stands in (EFBIG for any file growing past the room). Either way, after leave_room(n) a file
// of more than n bytes cannot be written there.
class SmallDisk {
public:
    static constexpr const char* FILLER = ".filler";

    explicit SmallDisk(size_t bytes = 1024 * 1024) {
        char pattern[] = "/tmp/orvane-small-disk-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        path_ = pattern;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
    }
    ~SmallDisk() {
        if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
            std::signal(SIGXFSZ, saved_signal_);
        }
        std::error_code ignored;
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        } else {
            for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
                std::filesystem::remove_all(entry.path(), ignored);
            }
        }
        ::rmdir(path_.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    bool is_tmpfs() const { return mounted_; }

    // From now on a file of more than `bytes` cannot be written here.
    void leave_room(size_t bytes) {
        room_ = bytes;
        if (!mounted_) {
            rlimit limit = saved_limit_;
            limit.rlim_cur = bytes;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a dead process
            limited_ = true;
            return;
        }
        struct statvfs info {};
        ::statvfs(path_.c_str(), &info);
        const unsigned long long free = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
        if (free <= bytes) {
            return;
        }
        const int fd = ::open(file(FILLER).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        static const char zeros[4096] = {};
        for (unsigned long long left = free - bytes; left > 0;) {
            const ssize_t done = ::write(fd, zeros, left < sizeof zeros ? size_t(left) : sizeof zeros);
            if (done <= 0) {
                break;
            }
            left -= static_cast<unsigned long long>(done);
        }
        ::close(fd);
    }
    // More than fits after leave_room().
    size_t too_much() const { return room_ * 4 + 64 * 1024; }

private:
    std::string path_;
    bool mounted_ = false;
    bool limited_ = false;
    size_t room_ = 0;
    rlimit saved_limit_{};
    void (*saved_signal_)(int) = SIG_DFL;
};

}  // namespace orvane::test
