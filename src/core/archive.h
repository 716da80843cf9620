#pragma once

#include <string>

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

}  // namespace orvane
