// Any text as a downloaded signature file, or as the public key: refused or read, never a crash,
// and never taken for a genuine signature.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/package_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A throw-away public key; nobody holds a secret key that fits it for the fuzzer's files.
    static constexpr std::string_view key = "RWRaNa9LOItL2ZPtQJGzLem3KDRR/c3kjZX+cwCJVKLOwFAn3JquCzf3";
    if (orvane::verify_minisign_file(key, "/dev/null", text).ok() ||
        orvane::verify_minisign_file(text, "/dev/null", text).ok()) {
        std::abort();
    }
    orvane::trusted_comment_fields(text);
    return 0;
}
