#pragma once

#include <chrono>
#include <string>
#include <string_view>

// What the callers of libcurl in this folder share; curl itself stays in the .cpp files.
namespace orvane::curl_support {

// curl_global_init is not thread-safe in every libcurl build, and must run before the first handle.
void init_once();
// Whether the address's host is this machine (localhost, names under .localhost, 127.x, [::1]):
// curl would send even those through a proxy named in the environment.
bool is_loopback_url(const std::string& url);
// curl's words for a failure code, with the detail of its error buffer when that says more.
std::string describe(int code, const char* detail);
std::string_view trim(std::string_view text);
std::string lower(std::string_view text);
long seconds_rounded_up(std::chrono::milliseconds duration);

}  // namespace orvane::curl_support
