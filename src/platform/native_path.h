#pragma once

#include <string>

namespace orvane::platform {

// A UTF-8 path in the form the system's own file calls take: UTF-16 on Windows (never through the
// ANSI code page), the bytes themselves elsewhere. For libraries that offer both forms.
#if defined(_WIN32)
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif

NativePath native_path(const std::string& utf8);

}  // namespace orvane::platform
