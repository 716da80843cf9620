#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace orvane {

// UTF-8 text to a path, without the system's narrow code page.
std::filesystem::path fs_path(const std::string& utf8);
// A path back to UTF-8 text.
std::string path_text(const std::filesystem::path& path);

// Copies a folder with everything in it, keeping modification times. A link to a file is copied as
// the file; a link to a folder as a link. Entries for which `skip` says so (given their path
// relative to `from`) are passed over with all they hold. Throws std::filesystem::filesystem_error
// with the system's words on the first failure, and std::runtime_error when `cancelled` says so.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
               const std::function<bool()>& cancelled = {},
               const std::function<bool(const std::filesystem::path& relative)>& skip = {});

}  // namespace orvane
