#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::platform {

struct AtomicWriteOptions {
    // Mode 0600 on POSIX, for files holding secrets. Otherwise a replaced file keeps its mode and a
    // new one gets the usual 0666 less the umask.
    bool owner_only = false;
};

// Replaces a file so that it is always either the old one or the whole new one. The bytes go to a
// temporary file beside the target; every write is checked, the data is flushed to the disk, and
// only then is the temporary file renamed over the target (on POSIX the folder is synced too).
// Any failure removes the temporary file and leaves the target byte for byte as it was: a full disk
// must never turn a good file into an empty one. A target that is a link is replaced where the
// link points, so the link stays.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::string path, AtomicWriteOptions options = {});
    ~AtomicFileWriter();  // discards what was not committed
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Each returns false after a failure (this one or an earlier one), with error() set.
    bool open();
    bool write(std::string_view bytes);
    bool commit();
    // Removes the temporary file; the target is not touched.
    void discard();

    long long written() const;
    // The system's words and the path, for the first failure; empty while all went well.
    const std::string& error() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole file at once; empty on success, else the error text.
std::string write_file_atomically(const std::string& path, std::string_view bytes,
                                  AtomicWriteOptions options = {});

// Adds the bytes at the end of a file, creating it when missing; every write is checked and the data
// flushed to the disk. With owner_only the file, new or not, gets mode 0600 (POSIX). For files that
// grow by whole lines, such as a known_hosts file; unlike a replacement, a failure may leave part of
// the bytes at the end. Empty on success, else the system's words and the path.
std::string append_to_file(const std::string& path, std::string_view bytes, AtomicWriteOptions options = {});

struct RegularFileRead {
    enum class Outcome { ok, missing, not_regular, too_large, failed };
    Outcome outcome = Outcome::failed;
    std::string bytes;  // the content when ok
    std::string error;  // the system's words and the path, for every outcome but ok and missing
};

// Reads a plain file of at most `max_bytes`. Anything else (a folder, a pipe, a device, a link to
// one) is refused without waiting on it, so a pipe cannot hang the reader and an endless device
// cannot fill the memory.
RegularFileRead read_regular_file(const std::string& path, size_t max_bytes);

}  // namespace orvane::platform
