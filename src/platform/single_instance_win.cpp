#include "single_instance.h"

#include <windows.h>

#include "win_text.h"

namespace orvane::platform {

InstanceLock acquire_instance_lock(const std::string& name) {
    HANDLE handle = ::CreateMutexW(nullptr, FALSE, to_wide(name).c_str());
    if (handle == nullptr) {
        return InstanceLock::unavailable;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(handle);
        return InstanceLock::already_running;
    }
    return InstanceLock::first;  // the handle is kept until the process ends
}

}  // namespace orvane::platform
