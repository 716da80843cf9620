#include "native_path.h"

namespace orvane::platform {

NativePath native_path(const std::string& utf8) {
    return utf8;  // file names are bytes here; converting them could only refuse some
}

}  // namespace orvane::platform
