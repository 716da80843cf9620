#pragma once

#include <string>
#include <vector>

namespace orvane {

struct ExtractResult {
    bool ok = false;
    std::string error;  // the library's or the system's text when !ok
    int files_written = 0;
};

// Extracts a zip or tar.gz archive beneath target_dir only: leading "/" and ".." steps of member
// names are dropped, and symbolic or hard link members are skipped, so nothing lands outside.
// File modes (the run bit) are kept.
ExtractResult extract_archive(const std::string& archive_path, const std::string& target_dir);

struct ArchiveMember {
    enum class Kind { file, folder, link, other };
    std::string name;  // as stored, unsanitised
    Kind kind = Kind::other;
};
struct ArchiveListing {
    bool ok = false;
    std::string error;
    std::vector<ArchiveMember> members;
};

// Reads every member's name and kind without writing anything, so a download can be judged before
// a single file of it lands on disk.
ArchiveListing list_archive(const std::string& archive_path);

}  // namespace orvane
