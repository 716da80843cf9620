/*
 * Gathers archive members in memory through chained calls and writes them with libarchive only
 * when save() runs. Each adding call appends one record, and save() writes the records in that
 * order, so a hard link belongs after the member it points to. save() leaves the list as it is, so
 * one writer can be saved again or extended and saved once more. Errors from libarchive surface as
 * exceptions from save().
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// Needs LibArchive::LibArchive.
namespace orvane::test {

enum class ArchiveFormat { zip, tar_gz };

// Readable names in GoogleTest's output of parameterised tests.
inline void PrintTo(ArchiveFormat format, std::ostream* out) {
    *out << (format == ArchiveFormat::zip ? "zip" : "tar.gz");
}

// Builds zip or tar.gz files member by member, names taken exactly as given (hostile ones too):
//
//     ArchiveWriter(ArchiveFormat::zip).file("bin/run.sh", "#!/bin/sh\n", 0755).save(path);
class ArchiveWriter {
public:
    explicit ArchiveWriter(ArchiveFormat format) : format_(format) {}

    ArchiveWriter& file(const std::string& name, const std::string& content, int mode = 0644) {
        members_.push_back({AE_IFREG, name, content, {}, mode});
        return *this;
    }
    ArchiveWriter& folder(const std::string& name, int mode = 0755) {
        members_.push_back({AE_IFDIR, name, {}, {}, mode});
        return *this;
    }
    ArchiveWriter& symlink(const std::string& name, const std::string& target) {
        members_.push_back({AE_IFLNK, name, {}, target, 0777});
        return *this;
    }
    // Zip has no hard links; only tar.gz can hold them.
    ArchiveWriter& hardlink(const std::string& name, const std::string& target) {
        // Refused here, at the adding call, so the exception points at the line that asked for the
        // link and not at a later save().
        if (format_ == ArchiveFormat::zip) {
            throw std::logic_error("archive writer: zip cannot hold hard links");
        }
        // Type 0 is this class's own mark for a hard link, which save() turns into the matching
        // libarchive entry.
        members_.push_back({0, name, {}, target, 0644});
        return *this;
    }

    // Writes the archive; throws (failing the test) when libarchive refuses.
    const ArchiveWriter& save(const std::string& path) const {
        // The handle's deleter frees it on every way out, including a throw from check().
        const std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(),
                                                                          &archive_write_free);
        if (format_ == ArchiveFormat::zip) {
            archive_write_set_format_zip(out.get());
        } else {
            // Restricted pax writes plain ustar headers and adds pax extensions just for entries
            // that need them, such as very long names.
            archive_write_set_format_pax_restricted(out.get());
            archive_write_add_filter_gzip(out.get());
        }
        check(out.get(), archive_write_open_filename(out.get(), path.c_str()));
        for (const Member& member : members_) {
            const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                                      &archive_entry_free);
            archive_entry_copy_pathname(entry.get(), member.name.c_str());
            // The time is taken at each save, so two saves of the same members need not be byte
            // for byte equal.
            archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
            archive_entry_set_perm(entry.get(), mode_t(member.mode));
            // A hard link is a regular entry that names its target and carries no data, hence the
            // size of 0.
            if (member.type == 0) {
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_copy_hardlink(entry.get(), member.target.c_str());
                archive_entry_set_size(entry.get(), 0);
            } else {
                archive_entry_set_filetype(entry.get(), mode_t(member.type));
                if (member.type == AE_IFLNK) {
                    archive_entry_copy_symlink(entry.get(), member.target.c_str());
                }
                // The size has to be known before the header is written: "#!/bin/sh\n" gives 10, a
                // folder or symlink 0.
                archive_entry_set_size(entry.get(), la_int64_t(member.content.size()));
            }
            check(out.get(), archive_write_header(out.get(), entry.get()));
            if (!member.content.empty() &&
                archive_write_data(out.get(), member.content.data(), member.content.size()) < 0) {
                // The fixed code makes check() throw with the error text that the failed write
                // left on the handle.
                check(out.get(), ARCHIVE_FATAL);
            }
        }
        // Closed explicitly because the final flush can fail, and the deleter would discard that
        // result.
        check(out.get(), archive_write_close(out.get()));
        return *this;
    }

private:
    struct Member {
        int type;  // AE_IFREG, AE_IFDIR, AE_IFLNK, or 0 for a hard link
        std::string name;
        std::string content;
        std::string target;
        int mode;
    };

    static void check(archive* a, int rc) {
        // ARCHIVE_OK and ARCHIVE_WARN pass; ARCHIVE_FAILED and ARCHIVE_FATAL are lower and throw.
        if (rc < ARCHIVE_WARN) {
            const char* text = archive_error_string(a);
            throw std::runtime_error(std::string("archive writer: ") + (text ? text : "failed"));
        }
    }

    ArchiveFormat format_;
    std::vector<Member> members_;
};

}  // namespace orvane::test
