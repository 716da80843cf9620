#include "executable_path.h"

#include <windows.h>

#include <vector>

#include "win_text.h"

namespace orvane::platform {

std::string executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (size == 0) {
            return {};
        }
        if (size < buffer.size()) {
            return to_utf8(std::wstring(buffer.data(), size));
        }
        buffer.resize(buffer.size() * 2);  // long paths are cut silently; try a larger buffer
    }
}

}  // namespace orvane::platform
