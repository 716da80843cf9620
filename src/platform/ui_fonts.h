#pragma once

// Font families that carry Chinese glyphs, colour emoji and fixed-width text on this system.
namespace orvane::platform {

#if defined(_WIN32)
inline constexpr const char* CJK_FONT = "Microsoft YaHei";
inline constexpr const char* EMOJI_FONT = "Segoe UI Emoji";
inline constexpr const char* MONOSPACE_FONT = "Consolas";
#else
inline constexpr const char* CJK_FONT = "Noto Sans CJK SC";
inline constexpr const char* EMOJI_FONT = "Noto Color Emoji";
inline constexpr const char* MONOSPACE_FONT = "Monospace";
#endif

}  // namespace orvane::platform
