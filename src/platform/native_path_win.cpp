/*
 * Hands the path to to_wide, whose UTF-16 result is the NativePath.
 */
#include "native_path.h"

#include "win_text.h"

namespace orvane::platform {

NativePath native_path(const std::string& utf8) {
    return to_wide(utf8);
}

}  // namespace orvane::platform
