/*
 * Converts UTF-8 to UTF-16 and that to code page 936, each step sized by a first call and filled
 * by a second.
 */
#include "gbk_text.h"

#include <windows.h>

namespace orvane::platform {

std::optional<std::string> to_gbk_by_system(std::string_view utf8) {
    // The converter rejects a length of zero, so empty text would otherwise be reported as
    // invalid.
    if (utf8.empty()) {
        return std::string();
    }
    const int wide_size =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (wide_size <= 0) {
        return std::nullopt;
    }
    std::wstring wide(size_t(wide_size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(),
                          wide_size);
    BOOL lossy = FALSE;
    const int size =
        ::WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, nullptr, 0, nullptr, &lossy);
    // The system sets lossy when it had to put in its default character.
    if (size <= 0 || lossy) {
        return std::nullopt;
    }
    std::string out(size_t(size), '\0');
    ::WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, out.data(), size, nullptr,
                          &lossy);
    return lossy ? std::nullopt : std::optional<std::string>(out);
}

}  // namespace orvane::platform
