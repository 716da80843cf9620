/*
 * Splits remote paths into folder and name and joins them again by plain text work, without asking
 * a drive.
 */
#include "core/providers/remote_path.h"

namespace orvane {

std::vector<std::string> path_segments(std::string_view path) {
    std::vector<std::string> segments;
    size_t start = 0;
    // A path ending in a slash runs once more with `start` at its size, finds nothing and adds no
    // segment.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            segments.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return segments;
}

RemoteFile split_remote_file(std::string_view path) {
    std::vector<std::string> segments = path_segments(path);
    RemoteFile file;
    if (segments.empty()) {
        return file;
    }
    file.name = std::move(segments.back());
    segments.pop_back();
    for (const std::string& segment : segments) {
        // "/x/y/f" gives folder "x/y" and name "f".
        file.folder += file.folder.empty() ? segment : "/" + segment;
    }
    return file;
}

std::string entry_path(std::string_view folder, std::string_view name) {
    // A folder given with a trailing slash must not give "//" before the name.
    while (!folder.empty() && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    // The root "/" has shrunk to empty by now, so the result is still "/name".
    return std::string(folder) + "/" + std::string(name);
}

}  // namespace orvane
