#pragma once

#include <string>

namespace orvane::platform {

// UTF-8 <-> UTF-16 at the Win32 boundary; never through the ANSI code page.
std::wstring to_wide(const std::string& utf8);
std::string to_utf8(const std::wstring& wide);

}  // namespace orvane::platform
