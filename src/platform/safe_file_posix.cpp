/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, so a
 * reader sees the old content or the new, not a mixture. The calls run open, write as often as
 * needed, commit; write and commit open on demand, and discard or the destructor drops an
 * unfinished temporary. The first error stays in the shared state and makes later open, write and
 * commit calls return false. Reading is separate: it takes a size limit, and checks for a regular
 * file on the name first and again on the opened descriptor.
 */
#include "safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <system_error>

namespace orvane::platform {
namespace {

std::string error_text(int error, const std::string& path) {
    return std::generic_category().message(error) + ": " + path;
}

// The folder to sync after a rename: "/etc/a.cfg" gives "/etc", "/a.cfg" gives "/" rather than an
// empty text, and "a.cfg" gives ".".
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A link is replaced where it points, so that a settings file kept elsewhere through a link stays
// where the user put it.
std::string resolved_target(const std::string& path) {
    struct stat link {};
    // lstat looks at the name itself, where stat would follow the link. A path that does not exist
    // yet is used as given; so is a link that realpath cannot resolve, and then the rename
    // replaces the link.
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        return path;
    }
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string random_suffix() {
    // Seeded once per thread, so threads share no generator and need no lock. The name need not be
    // unique, because O_EXCL in open() detects a clash.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    constexpr const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 8; ++i) {
        suffix += digits[generator() % 36];
    }
    return suffix;
}

void sync_folder(const std::string& folder) {
    // Makes the rename itself durable. File systems that cannot sync a folder say so with EINVAL;
    // the file's content is on the disk already, so nothing is reported.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

struct AtomicFileWriter::State {
    std::string target;
    AtomicWriteOptions options;
    std::string temporary;
    // -1 while no descriptor is owned, just as temporary is empty while there is no file to
    // remove.
    int fd = -1;
    long long written = 0;
    bool opened = false;
    std::string error;

    bool fail(int code, const std::string& path) {
        if (error.empty()) {
            error = error_text(code, path);
        }
        return false;
    }
    // Can be called repeatedly: what has been released is marked as gone, so the destructor finds
    // nothing to do after a failure or a finished commit.
    void close_and_remove() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        if (!temporary.empty()) {
            ::unlink(temporary.c_str());
            temporary.clear();
        }
    }
};

AtomicFileWriter::AtomicFileWriter(std::string path, AtomicWriteOptions options)
    : state_(std::make_unique<State>()) {
    state_->target = resolved_target(path);
    state_->options = options;
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

bool AtomicFileWriter::open() {
    State& s = *state_;
    if (!s.error.empty() || s.opened) {
        return s.error.empty();
    }
    // Set before the attempts, so a failed open is not tried again; the next call finds the
    // recorded error and returns false.
    s.opened = true;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The temporary shares the target's folder because rename cannot move a file to another
        // file system.
        const std::string candidate = s.target + ".orvane-tmp-" + random_suffix();
        // O_EXCL refuses a name that exists, so no other file is overwritten. The umask reduces
        // 0666, for example to 0644 with a umask of 022.
        s.fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (s.fd >= 0) {
            s.temporary = candidate;
            break;
        }
        // Only a name clash is worth another suffix; a missing folder or a denied permission would
        // fail the same way 16 times.
        if (errno != EEXIST) {
            return s.fail(errno, s.target);
        }
    }
    if (s.fd < 0) {
        return s.fail(EEXIST, s.target);
    }
    // The rename brings the temporary's mode along, so an existing target's mode is copied first:
    // 0100644 & 07777 drops the file type and leaves 0644. With owner_only the old mode is
    // ignored, and a new file otherwise keeps what the umask left.
    struct stat existing {};
    if (s.options.owner_only) {
        // File systems without modes (FAT, some shares) refuse this; the file must still be written.
        ::fchmod(s.fd, 0600);
    } else if (::stat(s.target.c_str(), &existing) == 0) {
        ::fchmod(s.fd, existing.st_mode & 07777);
    }
    return true;
}

bool AtomicFileWriter::write(std::string_view bytes) {
    State& s = *state_;
    if (!s.error.empty() || (!s.opened && !open())) {
        return false;
    }
    while (!bytes.empty()) {
        const ssize_t done = ::write(s.fd, bytes.data(), bytes.size());
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved first, because close and unlink may change errno.
            const int code = errno;
            s.close_and_remove();
            return s.fail(code, s.target);
        }
        // Without this exit, a call that accepts nothing would be repeated forever.
        if (done == 0) {
            s.close_and_remove();
            return s.fail(ENOSPC, s.target);
        }
        // A short write is no failure yet: the next call reports why the rest does not fit.
        bytes.remove_prefix(size_t(done));
        s.written += done;
    }
    return true;
}

bool AtomicFileWriter::commit() {
    State& s = *state_;
    // With no write before it, commit opens the temporary here and so produces an empty file.
    if (!s.error.empty() || (!s.opened && !open())) {
        discard();
        return false;
    }
    // The data and the size that reads it back; the file's times need not reach the disk first.
    if (::fdatasync(s.fd) != 0) {
        const int code = errno;
        s.close_and_remove();
        return s.fail(code, s.target);
    }
    const int fd = s.fd;
    // Ownership ends before the close, so close_and_remove() cannot close the same number again
    // after another thread has been given it.
    s.fd = -1;
    if (::close(fd) != 0) {
        const int code = errno;
        s.close_and_remove();
        return s.fail(code, s.target);
    }
    // Must follow the sync: a crash could otherwise leave the target's name on content that never
    // reached the disk.
    if (::rename(s.temporary.c_str(), s.target.c_str()) != 0) {
        const int code = errno;
        s.close_and_remove();
        return s.fail(code, s.target);
    }
    // The temporary name no longer exists, so the destructor must not try to remove it.
    s.temporary.clear();
    sync_folder(folder_of(s.target));
    return true;
}

void AtomicFileWriter::discard() {
    state_->close_and_remove();
}

long long AtomicFileWriter::written() const {
    return state_->written;
}

const std::string& AtomicFileWriter::error() const {
    return state_->error;
}

std::string write_file_atomically(const std::string& path, std::string_view bytes,
                                  AtomicWriteOptions options) {
    AtomicFileWriter writer(path, options);
    // The chain stops at the first failure, whose text is returned; an empty result means success.
    if (writer.open() && writer.write(bytes) && writer.commit()) {
        return {};
    }
    return writer.error();
}

RegularFileRead read_regular_file(const std::string& path, size_t max_bytes) {
    using Outcome = RegularFileRead::Outcome;
    RegularFileRead result;
    const auto fail = [&](Outcome outcome, int code) {
        result.outcome = outcome;
        result.bytes.clear();
        if (outcome == Outcome::not_regular) {
            result.error = "not a regular file: " + path;
        } else if (outcome == Outcome::too_large) {
            result.error = "larger than " + std::to_string(max_bytes) + " bytes: " + path;
        } else {
            result.error = error_text(code, path);
        }
        return result;
    };
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? RegularFileRead{Outcome::missing, {}, {}} : fail(Outcome::failed, errno);
    }
    // Judged before opening: opening a pipe waits for a writer, and a device may act on being opened.
    if (!S_ISREG(info.st_mode)) {
        return fail(Outcome::not_regular, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    // O_NONBLOCK keeps the open from waiting if the name has become a pipe since the check, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? RegularFileRead{Outcome::missing, {}, {}} : fail(Outcome::failed, errno);
    }
    // The name may have been swapped between the two looks.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(Outcome::not_regular, EINVAL);
    }
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > max_bytes) {
        ::close(fd);
        return fail(Outcome::too_large, EFBIG);
    }
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int code = errno;
            ::close(fd);
            return fail(Outcome::failed, code);
        }
        if (got == 0) {
            break;
        }
        // The size seen earlier is not relied on. With a limit of 100000, reads of 65536 and 40000
        // bytes end here at 105536; exactly 100000 bytes would pass.
        if (bytes.size() + size_t(got) > max_bytes) {  // it grew while being read
            ::close(fd);
            return fail(Outcome::too_large, EFBIG);
        }
        bytes.append(buffer, size_t(got));
    }
    ::close(fd);
    result.outcome = Outcome::ok;
    result.bytes = std::move(bytes);
    return result;
}

}  // namespace orvane::platform
