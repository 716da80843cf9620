#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Remote paths are slash-separated from the drive's root: "/apps/Orvane/" -> {"apps", "Orvane"}.
// Empty segments ("a//b") name no folder and are dropped.
std::vector<std::string> path_segments(std::string_view path);

// A remote file path: the folder it lies in ("" for the root) and its name.
struct RemoteFile {
    std::string folder;
    std::string name;
};
RemoteFile split_remote_file(std::string_view path);

// The `path` of a listed file: the folder as given, "/", the name.
std::string entry_path(std::string_view folder, std::string_view name);

}  // namespace orvane
