/*
 * Gives the program's name and version as compile-time text constants.
 */
#pragma once

namespace orvane {

inline constexpr const char* APP_NAME = "Orvane";
inline constexpr const char* APP_VERSION = "v2.3.1";
inline constexpr const char* APP_VERSION_NUM = "2.3.1";  // for packaging

}  // namespace orvane
