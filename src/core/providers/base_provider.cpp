/*
 * Supplies what a provider does when it overrides nothing, plus the result records and the
 * progress call that providers share. The default log-in check and headers read config through
 * setting() at each call, so a change to config shows in the next one.
 */
#include "core/providers/base_provider.h"

#include "core/clock.h"

namespace orvane {

// Settings that are not an object, null included, become an empty object, so setting() can look
// keys up in config without checking its kind.
BaseProvider::BaseProvider(Json settings)
    : config(settings.is_object() ? std::move(settings) : Json::object()) {}

BaseProvider::~BaseProvider() = default;

bool BaseProvider::is_authenticated() const {
    return !setting("cloud_access_token").empty();
}

Json BaseProvider::ensure_dir(const std::string&) {
    return Json{{"success", true}};
}

HeaderList BaseProvider::_headers() const {
    const std::string token = setting("cloud_access_token");
    return {{"Authorization", token.empty() ? std::string() : "Bearer " + token}};
}

Json BaseProvider::renewed_credentials() const {
    return Json::object();
}

bool BaseProvider::credentials_refused() const {
    return false;
}

bool BaseProvider::pause(std::chrono::milliseconds duration) const {
    return system_clock().sleep_for(duration, stop_);
}

std::string BaseProvider::setting(const char* key) const {
    const auto found = config.find(key);
    // A number or null under the key also reads as empty; get<std::string>() would throw on it.
    return found != config.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Json succeeded() {
    return Json{{"success", true}};
}

Json failed(const std::string& message) {
    return Json{{"success", false}, {"message", message}};
}

void report_progress(const ProgressCallback& progress, long long done, long long total) {
    if (!progress) {
        return;
    }
    try {
        progress(done, total);
    } catch (...) {
        // A display that fails must not fail the transfer.
    }
}

}  // namespace orvane
