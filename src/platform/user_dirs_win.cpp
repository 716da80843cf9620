/*
 * Builds the per-user folders under LOCALAPPDATA; when that is unset, the save and data folders
 * become relative paths and the cache folder is empty.
 */
#include "user_dirs.h"

#include "dedicated_server.h"

#include <windows.h>

#include <vector>

#include "win_text.h"

namespace orvane::platform {
namespace {

std::string local_app_data() {
    // With no buffer the call returns the size needed, terminator included, or 0 when the variable
    // is unset.
    const DWORD size = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::vector<wchar_t> buffer(size, L'\0');
    ::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer.data(), size);
    return to_utf8(buffer.data());
}

}  // namespace

std::string default_save_games_dir() {
    const std::string base = local_app_data();
    const std::string relative = dedicated_server::SAVE_GAMES_RELATIVE;
    return base.empty() ? relative : base + "\\" + relative;
}

std::string fallback_data_dir() {
    const std::string base = local_app_data();
    return base.empty() ? "Orvane" : base + "\\Orvane";
}

std::string user_cache_dir() {
    return local_app_data();
}

}  // namespace orvane::platform
