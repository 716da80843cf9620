/*
 * Resolves the /proc/self/exe link; a target that fills all 4096 bytes may have been cut, so it
 * yields empty.
 */
#include "executable_path.h"

#include <unistd.h>

#include <vector>

namespace orvane::platform {

std::string executable_path() {
    std::vector<char> buffer(4096);
    const ssize_t size = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (size <= 0 || size_t(size) >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), size_t(size));
}

}  // namespace orvane::platform
