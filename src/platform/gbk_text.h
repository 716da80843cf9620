#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// Windows converts to GBK (code page 936, what cmd.exe reads a Chinese system's scripts in) itself;
// elsewhere the caller brings a converter of its own.
#if defined(_WIN32)
inline constexpr bool SYSTEM_CONVERTS_TO_GBK = true;
#else
inline constexpr bool SYSTEM_CONVERTS_TO_GBK = false;
#endif

// UTF-8 to GBK through the system's converter: nullopt when the text is not UTF-8, when a character
// has no GBK form (nothing is replaced by a look-alike), or where the system has no converter.
std::optional<std::string> to_gbk_by_system(std::string_view utf8);

}  // namespace orvane::platform
