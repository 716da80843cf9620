#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

namespace orvane::tools {

// Standard output is a pipe to the manager, so every line goes out with one write(2), unbuffered, and
// lines from the API threads never interleave with the timeline's. A copy goes to the server's log file.
class LineWriter {
public:
    LineWriter() = default;
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    ~LineWriter();

    void open_log_file(const std::filesystem::path& path);
    void line(std::string_view text, bool newline = true);

private:
    std::mutex mutex_;
    int log_fd_ = -1;
};

}  // namespace orvane::tools
