/*
 * Sends each line to standard output and, if one is open, to a log file. One mutex covers both
 * writes, so the two keep the same line order.
 */
#include "line_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace orvane::tools {

namespace {

// A closed or full pipe must never stop the server: failures are dropped, like the real one does.
void write_all(int fd, std::string_view data) {
    // A write may take only part of the data, so the loop carries on with the rest.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data.remove_prefix(size_t(n));
    }
}

}  // namespace

LineWriter::~LineWriter() {
    if (log_fd_ >= 0) {
        ::close(log_fd_);
    }
}

void LineWriter::open_log_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // If the open failed, fd is -1 and lines go to standard output only.
    std::lock_guard lock(mutex_);
    if (log_fd_ >= 0) {
        ::close(log_fd_);
    }
    log_fd_ = fd;
}

void LineWriter::line(std::string_view text, bool newline) {
    std::string out(text);
    if (newline) {
        out += '\n';
    }
    std::lock_guard lock(mutex_);
    write_all(STDOUT_FILENO, out);
    if (log_fd_ >= 0) {
        write_all(log_fd_, out);
    }
}

}  // namespace orvane::tools
