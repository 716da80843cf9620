#include "core/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/native_path.h"

namespace orvane {
namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// RETRY counts as a failure too: the tar reader reports a damaged header with it.
bool failed(int rc) {
    return rc != ARCHIVE_OK && rc != ARCHIVE_WARN && rc != ARCHIVE_EOF;
}

std::string error_of(archive* a, const char* fallback) {
    const char* text = archive_error_string(a);
    return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

// Mirrors what Python's zipfile.extractall does: the name is split on both separators (a zip made
// on Windows may use "\"), a drive ("C:") and every empty, "." and ".." step are dropped, and the
// rest is kept as a relative path. An empty result means the member has nowhere to go.
std::string sanitised_name(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        std::string_view part = name.substr(start, end - start);
        if (parts.empty() && part.size() >= 2 && part[1] == ':' &&
            ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'))) {
            part.remove_prefix(2);
        }
        if (!part.empty() && part != "." && part != "..") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string_view part : parts) {
        if (!out.empty()) {
            out += '/';
        }
        out += part;
    }
    return out;
}

std::string member_name(archive_entry* entry) {
    // The UTF-8 form needs a locale that can convert the stored name; the raw bytes are the
    // fallback (tar names written on Linux are UTF-8 bytes already).
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
        return utf8;
    }
    const char* raw = archive_entry_pathname(entry);
    return raw != nullptr ? raw : "";
}

// libarchive takes a name in either form; the system's own is chosen by its type, so that neither an
// ANSI code page nor the C locale of a program that never called setlocale converts it.
[[maybe_unused]] void set_disk_path(archive_entry* entry, const std::string& bytes) {
    archive_entry_copy_pathname(entry, bytes.c_str());
}

[[maybe_unused]] void set_disk_path(archive_entry* entry, const std::wstring& wide) {
    archive_entry_copy_pathname_w(entry, wide.c_str());
}

[[maybe_unused]] int open_archive(archive* in, const std::string& bytes) {
    return archive_read_open_filename(in, bytes.c_str(), 64 * 1024);
}

[[maybe_unused]] int open_archive(archive* in, const std::wstring& wide) {
    return archive_read_open_filename_w(in, wide.c_str(), 64 * 1024);
}

// A reader for the formats packages come in (zip, tar, gzipped tar), opened on `path`; null with
// `error` set when it cannot be.
std::unique_ptr<archive, ReadDeleter> open_reader(const std::string& path, std::string& error) {
    std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
    if (!in) {
        error = "Out of memory";
        return nullptr;
    }
    archive_read_support_format_zip(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_filter_gzip(in.get());
    if (open_archive(in.get(), platform::native_path(path)) != ARCHIVE_OK) {
        error = error_of(in.get(), "Cannot open the archive");
        return nullptr;
    }
    return in;
}

// The next member; null at the end, and also when the archive is damaged, with `error` set then.
archive_entry* next_member(archive* in, std::string& error) {
    archive_entry* entry = nullptr;
    const int header = archive_read_next_header(in, &entry);
    if (header == ARCHIVE_EOF) {
        return nullptr;
    }
    if (failed(header)) {
        error = error_of(in, "Damaged archive");
        return nullptr;
    }
    return entry;
}

// What a warning of finishing a file means when it is not about times or modes: the file's last
// bytes never reached the disk.
bool lost_data(int error) {
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG;
}

// Only plain files and folders are extracted: links could point anywhere, and devices, pipes
// and sockets have no business in a download.
bool wanted(archive_entry* entry) {
    if (archive_entry_hardlink(entry) != nullptr) {
        return false;
    }
    const auto type = archive_entry_filetype(entry);
    return type == AE_IFREG || type == AE_IFDIR;
}

}  // namespace

ExtractResult extract_archive(const std::string& archive_path, const std::string& target_dir) {
    ExtractResult result;

    const QString target = QString::fromStdString(target_dir);
    if (target.isEmpty() || !QDir().mkpath(target)) {
        result.error = "Cannot create the folder " + target_dir;
        return result;
    }
    // SECURE_SYMLINKS checks every step of the path it is given, the target's own prefix included;
    // the canonical path has no links (nor "..") in it, so only the archive's own steps are judged.
    const std::string root = QFileInfo(target).canonicalFilePath().toStdString();
    if (root.empty()) {
        result.error = "Cannot open the folder " + target_dir;
        return result;
    }

    const std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    if (!out) {
        result.error = "Out of memory";
        return result;
    }

    // Names are sanitised and joined to the canonical target above, so every path handed over
    // is absolute by design; SECURE_NOABSOLUTEPATHS would refuse them all, and changing the
    // working folder to extract relative paths is not an option in a multithreaded program.
    // NODOTDOT and SYMLINKS stay as a second line of defence behind the sanitising. Without
    // EXTRACT_PERM the user's umask applies to the stored modes, as for any file the user makes.
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    const std::unique_ptr<archive, ReadDeleter> in = open_reader(archive_path, result.error);
    if (!in) {
        return result;
    }

    while (archive_entry* entry = next_member(in.get(), result.error)) {
        const std::string name = member_name(entry);
        const std::string relative = sanitised_name(name);
        if (!wanted(entry) || relative.empty()) {
            if (failed(archive_read_data_skip(in.get()))) {
                result.error = error_of(in.get(), "Damaged archive");
                return result;
            }
            continue;
        }

        set_disk_path(entry, platform::native_path(root + "/" + relative));
        // Set-user-ID, set-group-ID and sticky bits from a download are never wanted, and neither
        // is a file anyone on the machine may change: the program and its server run from these.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0775);
        if (failed(archive_write_header(out.get(), entry))) {
            result.error = name + ": " + error_of(out.get(), "cannot be written");
            return result;
        }
        if (archive_entry_filetype(entry) == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(in.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF) {
                    break;
                }
                if (failed(read)) {
                    result.error = name + ": " + error_of(in.get(), "damaged data");
                    return result;
                }
                // A write that fails or comes up short (a full disk) is only a warning to
                // libarchive; here it is a file that is not what the archive holds.
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
                    result.error = name + ": " + error_of(out.get(), "cannot be written");
                    return result;
                }
            }
        }
        const int finished = archive_write_finish_entry(out.get());
        if (failed(finished) || (finished == ARCHIVE_WARN && lost_data(archive_errno(out.get())))) {
            result.error = name + ": " + error_of(out.get(), "cannot be written");
            return result;
        }
        if (archive_entry_filetype(entry) == AE_IFREG) {
            ++result.files_written;
        }
    }
    if (!result.error.empty()) {
        return result;
    }

    // Folder times and modes are applied only now, after everything inside them was written.
    if (failed(archive_write_close(out.get()))) {
        result.error = error_of(out.get(), "Cannot finish writing");
        return result;
    }
    result.ok = true;
    return result;
}

ArchiveListing list_archive(const std::string& archive_path) {
    ArchiveListing listing;
    const std::unique_ptr<archive, ReadDeleter> in = open_reader(archive_path, listing.error);
    if (!in) {
        return listing;
    }
    while (archive_entry* entry = next_member(in.get(), listing.error)) {
        ArchiveMember member;
        member.name = member_name(entry);
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK) {
            member.kind = ArchiveMember::Kind::link;
        } else if (type == AE_IFREG) {
            member.kind = ArchiveMember::Kind::file;
        } else if (type == AE_IFDIR) {
            member.kind = ArchiveMember::Kind::folder;
        }
        listing.members.push_back(std::move(member));
        if (failed(archive_read_data_skip(in.get()))) {
            listing.error = error_of(in.get(), "Damaged archive");
            return listing;
        }
    }
    if (!listing.error.empty()) {
        return listing;
    }
    listing.ok = true;
    return listing;
}

}  // namespace orvane
