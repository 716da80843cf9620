/*
 * Stores each entry as a string value under the current user's Run key, with names and commands
 * converted to wide text first. The registry calls return their error code directly, so that
 * status, not GetLastError, is passed on to become the error text. A key that was opened is closed
 * before the result is judged.
 */
#include "autostart.h"

#include <windows.h>

#include "win_text.h"

namespace orvane::platform {
namespace {

const wchar_t* RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string error_text(LSTATUS status) {
    return system_error_text(static_cast<unsigned long>(status));
}

}  // namespace

bool autostart_entry_exists(const std::string& name) {
    // Without a buffer this only asks whether the value exists, whatever its type. Any failure
    // reads as absent.
    return ::RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, to_wide(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                          nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string set_autostart_entry(const std::string& name, const std::string& command) {
    HKEY key = nullptr;
    // Opens the key if it is there and creates it otherwise.
    LSTATUS status =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return error_text(status);
    }
    const std::wstring data = to_wide(command);
    // The size is in bytes and includes the terminating null: three characters take (3 + 1) * 2 =
    // 8.
    status =
        ::RegSetValueExW(key, to_wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                         DWORD((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string() : error_text(status);
}

std::string remove_autostart_entry(const std::string& name) {
    HKEY key = nullptr;
    LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return {};  // no Run key, so no entry
    }
    if (status != ERROR_SUCCESS) {
        return error_text(status);
    }
    status = ::RegDeleteValueW(key, to_wide(name).c_str());
    ::RegCloseKey(key);
    return (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) ? std::string() : error_text(status);
}

}  // namespace orvane::platform
