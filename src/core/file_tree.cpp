#include "core/file_tree.h"

#include <stdexcept>
#include <vector>

namespace orvane {

namespace fs = std::filesystem;

fs::path fs_path(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void copy_tree(const fs::path& from, const fs::path& to, const std::function<bool()>& cancelled,
               const std::function<bool(const fs::path& relative)>& skip) {
    fs::create_directories(to);
    std::vector<std::pair<fs::path, fs::file_time_type>> folders = {{to, fs::last_write_time(from)}};
    for (auto entry = fs::recursive_directory_iterator(from); entry != fs::recursive_directory_iterator();
         ++entry) {
        if (cancelled && cancelled()) {
            throw std::runtime_error("cancelled");
        }
        // Lexically: a link inside the tree must not take the copy to where the link points.
        const fs::path relative = entry->path().lexically_relative(from);
        if (skip && skip(relative)) {
            entry.disable_recursion_pending();
            continue;
        }
        const fs::path target = to / relative;
        const fs::file_status status = entry->symlink_status();
        if (fs::is_symlink(status) && !fs::is_regular_file(entry->status())) {
            fs::copy_symlink(entry->path(), target);  // a folder link stays a link: no loops
        } else if (fs::is_directory(status)) {
            fs::create_directory(target);
            folders.emplace_back(target, fs::last_write_time(entry->path()));
        } else if (fs::is_regular_file(entry->status())) {  // a file link is copied as its content
            fs::copy_file(entry->path(), target, fs::copy_options::overwrite_existing);
            fs::last_write_time(target, fs::last_write_time(entry->path()));
        }
    }
    // Folder times last: writing into a folder changes its own.
    for (const auto& [folder, time] : folders) {
        fs::last_write_time(folder, time);
    }
}

}  // namespace orvane
