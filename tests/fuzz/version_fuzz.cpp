// Any text as a version: never empty, never throws.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto numbers = orvane::parse_version(std::string_view(reinterpret_cast<const char*>(data), size));
    if (numbers.empty()) {
        std::abort();
    }
    return 0;
}
