#pragma once

#include <string>

namespace orvane {

struct AppPaths {
    std::string base_dir;      // data: server_config.json, the default install root, update files
    std::string resource_dir;  // read-only resources: icons, the web console module
};

// A packaged build runs from anywhere but the build tree it was compiled in. Decided by where the
// executable is rather than by a file, so that a lost `_internal` cannot change the mode.
bool is_packaged_build();

AppPaths resolve_paths();

// An interrupted self-update can leave the packaged build without `_internal`. Failures are ignored.
void ensure_internal_dir();

}  // namespace orvane
