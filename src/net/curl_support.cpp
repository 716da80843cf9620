/*
 * Small helpers around libcurl: one-time set-up, text trimming and lowering, a loopback test,
 * error wording and time rounding.
 */
#include "net/curl_support.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace orvane::curl_support {

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The result points into `text`, which must outlive it.
std::string_view trim(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

bool is_loopback_url(const std::string& url) {
    CURLU* parsed = curl_url();
    char* host = nullptr;
    bool loopback = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        // `host` stays null when parsing fails, so it is read only here; curl_free accepts null.
        // IPv6 hosts keep their brackets, hence "[::1]".
        const std::string name = lower(host);
        // Names ending in ".localhost" are loopback too; curl resolves them so itself.
        const bool under_localhost =
            name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0;
        loopback = name == "localhost" || under_localhost || name.rfind("127.", 0) == 0 || name == "[::1]";
    }
    curl_free(host);
    curl_url_cleanup(parsed);
    return loopback;
}

std::string describe(int code, const char* detail) {
    std::string text = curl_easy_strerror(static_cast<CURLcode>(code));
    // The detail may be null or blank, and is left out when it merely repeats curl's general text.
    const std::string_view extra = trim(detail == nullptr ? "" : detail);
    if (!extra.empty() && extra != text) {
        text += ": ";
        text += extra;
    }
    return text;
}

long seconds_rounded_up(std::chrono::milliseconds duration) {
    // 1500 ms gives 2499 / 1000 = 2, and 2000 ms stays 2. Rounding down would turn 500 ms into 0,
    // which switches curl's low-speed check off.
    return static_cast<long>((duration.count() + 999) / 1000);
}

}  // namespace orvane::curl_support
