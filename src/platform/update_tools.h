#pragma once

namespace orvane::platform {

// Windows takes a new version of the program through .exe installers and cmd.exe scripts (started
// hidden through a VBScript launcher); other systems take archives only and restart through a
// POSIX shell script.
#if defined(_WIN32)
inline constexpr bool RUNS_WINDOWS_INSTALLERS = true;
#else
inline constexpr bool RUNS_WINDOWS_INSTALLERS = false;
#endif

}  // namespace orvane::platform
