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

// Installed by the system's package manager (the Debian package marks its `_internal` with the
// file `system-install`): the program folder belongs to the package manager, so the data goes to
// the user's settings folder even for a user who could write into it, and new versions come
// through the package manager, not through the self-update.
bool is_system_install();

AppPaths resolve_paths();

// An interrupted self-update can leave the packaged build without `_internal`. Failures are ignored.
void ensure_internal_dir();

}  // namespace orvane
