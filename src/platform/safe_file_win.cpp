/*
 * Replaces a file by writing a temporary one beside it, flushing and closing it, and moving it
 * over the target. A writer goes through open, write and commit, the last two opening on demand;
 * its state owns the handle and the temporary until the move succeeds, and discard or the
 * destructor releases what is left. The first error is kept and stops later steps. Appending works
 * directly on the file instead, without a temporary, and reading loads a disk file whole up to a
 * size limit.
 */
#include "safe_file.h"

#include <windows.h>

#include <random>

#include "win_text.h"

namespace orvane::platform {
namespace {

std::string error_text(DWORD code, const std::string& path) {
    return system_error_text(code) + ": " + path;
}

std::string random_suffix() {
    // One generator per thread, so no lock is needed. CREATE_NEW in open() settles whether a name
    // is free, not the randomness.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    constexpr const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 8; ++i) {
        suffix += digits[generator() % 36];
    }
    return suffix;
}

// Virus scanners and search indexers hold files open for a moment; the rename is tried a few times.
bool move_over(const std::wstring& from, const std::wstring& to, DWORD& code) {
    // Only the two codes a briefly held file produces are retried, with 50 ms after each try, so a
    // file that stays locked costs about half a second. The last code is left in `code` for the
    // caller's message.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        code = ::GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) {
            return false;
        }
        ::Sleep(50);
    }
    return false;
}

}  // namespace

struct AtomicFileWriter::State {
    std::string target;
    AtomicWriteOptions options;
    std::string temporary;
    // CreateFileW reports failure with INVALID_HANDLE_VALUE and not with null, so that value also
    // marks "no handle owned".
    HANDLE handle = INVALID_HANDLE_VALUE;
    long long written = 0;
    bool opened = false;
    std::string error;

    bool fail(DWORD code, const std::string& path) {
        // A later error does not replace the first one.
        if (error.empty()) {
            error = error_text(code, path);
        }
        return false;
    }
    // The handle goes first: it was opened without sharing, so the temporary cannot be deleted
    // while it is open. Both fields are reset, which makes a second call harmless.
    void close_and_remove() {
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
        if (!temporary.empty()) {
            ::DeleteFileW(to_wide(temporary).c_str());
            temporary.clear();
        }
    }
};

AtomicFileWriter::AtomicFileWriter(std::string path, AtomicWriteOptions options)
    : state_(std::make_unique<State>()) {
    state_->target = std::move(path);
    state_->options = options;  // the folder's permissions already keep other users out
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

bool AtomicFileWriter::open() {
    State& s = *state_;
    if (!s.error.empty() || s.opened) {
        return s.error.empty();
    }
    // Marks the attempt and not its success: after a failure the recorded error makes further
    // calls return false without a new try.
    s.opened = true;
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 16 && s.handle == INVALID_HANDLE_VALUE; ++attempt) {
        const std::string candidate = s.target + ".orvane-tmp-" + random_suffix();
        // CREATE_NEW fails if the name exists, so no other file is overwritten. Share mode 0 keeps
        // other programs from opening the half-written temporary.
        s.handle = ::CreateFileW(to_wide(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s.handle != INVALID_HANDLE_VALUE) {
            s.temporary = candidate;
            return true;
        }
        code = ::GetLastError();
        // A clash leads to a new suffix; other errors would come back with the next name too.
        // After 16 clashes the last code is reported.
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    return s.fail(code, s.target);
}

bool AtomicFileWriter::write(std::string_view bytes) {
    State& s = *state_;
    if (!s.error.empty() || (!s.opened && !open())) {
        return false;
    }
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, and 4 GiB cast straight to DWORD would become 0. Pieces
        // of at most 1 GiB avoid that: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const DWORD piece = bytes.size() > 0x40000000 ? 0x40000000 : DWORD(bytes.size());
        DWORD done = 0;
        if (!::WriteFile(s.handle, bytes.data(), piece, &done, nullptr)) {
            // Read before the cleanup, whose own calls may change the last error.
            const DWORD code = ::GetLastError();
            s.close_and_remove();
            return s.fail(code, s.target);
        }
        // Success with nothing written would otherwise repeat this loop forever.
        if (done == 0) {
            s.close_and_remove();
            return s.fail(ERROR_DISK_FULL, s.target);
        }
        bytes.remove_prefix(done);
        s.written += done;
    }
    return true;
}

bool AtomicFileWriter::commit() {
    State& s = *state_;
    // A commit without any write opens the temporary here and so yields an empty file.
    if (!s.error.empty() || (!s.opened && !open())) {
        discard();
        return false;
    }
    // The content has to be on the disk before the move gives it the target's name.
    if (!::FlushFileBuffers(s.handle)) {
        const DWORD code = ::GetLastError();
        s.close_and_remove();
        return s.fail(code, s.target);
    }
    const HANDLE handle = s.handle;
    // Cleared before the close, so the cleanup after a failed close does not close the handle
    // twice. The close itself has to precede the move, which an unshared open handle would block.
    s.handle = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) {
        const DWORD code = ::GetLastError();
        s.close_and_remove();
        return s.fail(code, s.target);
    }
    DWORD code = 0;
    if (!move_over(to_wide(s.temporary), to_wide(s.target), code)) {
        s.close_and_remove();
        return s.fail(code, s.target);
    }
    // The move has used up this name; left set, it would make the destructor try to delete it.
    s.temporary.clear();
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
    // The first step that fails ends the chain, and its text is returned; empty means success.
    if (writer.open() && writer.write(bytes) && writer.commit()) {
        return {};
    }
    return writer.error();
}

// FILE_APPEND_DATA without general write access sends each write to the end of the file, and
// OPEN_ALWAYS creates a missing one. Others may read meanwhile, but a second writer is refused.
// Pieces written before a failure stay in the file.
std::string append_to_file(const std::string& path, std::string_view bytes, AtomicWriteOptions) {
    // The folder's permissions already keep other users out.
    const HANDLE handle = ::CreateFileW(to_wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return error_text(::GetLastError(), path);
    }
    DWORD failure = 0;
    while (!bytes.empty()) {
        const DWORD piece = bytes.size() > 0x40000000 ? 0x40000000 : DWORD(bytes.size());
        DWORD done = 0;
        if (!::WriteFile(handle, bytes.data(), piece, &done, nullptr)) {
            failure = ::GetLastError();
            break;
        }
        if (done == 0) {
            failure = ERROR_DISK_FULL;
            break;
        }
        bytes.remove_prefix(done);
    }
    // Skipped after a failed write, so that `failure` keeps the first error; the handle is closed
    // in either case.
    if (failure == 0 && !::FlushFileBuffers(handle)) {
        failure = ::GetLastError();
    }
    if (!::CloseHandle(handle) && failure == 0) {
        failure = ::GetLastError();
    }
    return failure == 0 ? std::string() : error_text(failure, path);
}

RegularFileRead read_regular_file(const std::string& path, size_t max_bytes) {
    using Outcome = RegularFileRead::Outcome;
    RegularFileRead result;
    // The code is read only for outcomes without a fixed text, which is why some callers pass 0.
    const auto fail = [&](Outcome outcome, DWORD code) {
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
    const std::wstring wide = to_wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        // A missing folder on the way counts as a missing file too.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            result.outcome = Outcome::missing;
            return result;
        }
        return fail(Outcome::failed, code);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return fail(Outcome::not_regular, 0);
    }
    // Writers are tolerated while reading, so the size may still change. Deletion is not shared,
    // so replacing the file has to wait until this handle is closed.
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            result.outcome = Outcome::missing;
            return result;
        }
        return fail(Outcome::failed, code);
    }
    LARGE_INTEGER size{};
    // A name such as NUL opens a device, which the directory check above does not catch.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return fail(Outcome::not_regular, 0);
    }
    if (!::GetFileSizeEx(handle, &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
        ::CloseHandle(handle);
        return fail(Outcome::too_large, 0);
    }
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD code = ::GetLastError();
            ::CloseHandle(handle);
            return fail(Outcome::failed, code);
        }
        if (got == 0) {
            break;
        }
        // Counts what really arrived, since the file may have grown after the size check. A file
        // of exactly max_bytes is accepted.
        if (bytes.size() + got > max_bytes) {
            ::CloseHandle(handle);
            return fail(Outcome::too_large, 0);
        }
        bytes.append(buffer, got);
    }
    ::CloseHandle(handle);
    result.outcome = Outcome::ok;
    result.bytes = std::move(bytes);
    return result;
}

}  // namespace orvane::platform
