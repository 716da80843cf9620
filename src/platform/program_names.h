#pragma once

// Names of the outside programs as they are installed on this system.
namespace orvane::platform {

#if defined(_WIN32)
inline constexpr const char* STEAMCMD_PROGRAM = "steamcmd.exe";
inline constexpr const char* SERVER_PROGRAM = "FactoryServer.exe";
#else
inline constexpr const char* STEAMCMD_PROGRAM = "steamcmd.sh";
inline constexpr const char* SERVER_PROGRAM = "FactoryServer.sh";
#endif

}  // namespace orvane::platform
