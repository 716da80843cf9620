/*
 * Runs each cloud operation on a provider built for that call and dropped afterwards. The public
 * operations differ in the lambda they give with_provider, which creates the provider, passes on
 * the stop token, makes the call and completes the result record. As nothing is kept between
 * calls, renewed credentials survive only in that record.
 */
#include "core/cloud_service.h"

#include "core/providers/registry.h"

namespace orvane {
namespace {

// A missing, empty or non-string value gives the fallback, so {"cloud_remote_dir": 5} still leads
// to the default folder. The object test comes first in the condition, before the iterator is
// compared or read.
std::string text_setting(const Json& settings, const char* key, const char* fallback) {
    const auto found = settings.is_object() ? settings.find(key) : settings.end();
    if (!settings.is_object() || found == settings.end() || !found->is_string() ||
        found->get<std::string>().empty()) {
        return fallback;
    }
    return found->get<std::string>();
}

Json with_provider(const Json& settings, const DriveEndpoints& endpoints, std::stop_token stop,
                   const std::function<Json(BaseProvider&)>& call) {
    const std::unique_ptr<BaseProvider> provider = get_cloud_provider(settings, endpoints);
    if (!provider) {
        return failed(UNKNOWN_PROVIDER);
    }
    // Set before the call, so that a stop already requested is known to the provider from its
    // first step.
    provider->set_stop_token(std::move(stop));
    Json result = call(*provider);
    // Keys can be added to an object only; another kind of result goes back unchanged.
    if (!result.is_object()) {
        return result;
    }
    // Also after a failure: a renewal made before it has used up the credentials it replaced.
    if (Json renewed = provider->renewed_credentials(); !renewed.empty()) {
        result[RENEWED_CREDENTIALS] = std::move(renewed);
    }
    // A record without "success" counts as failed. A refusal that a renewal overcame ends in
    // success and is not flagged.
    if (result.value("success", false) != true && provider->credentials_refused()) {
        result[CREDENTIALS_REFUSED] = true;
    }
    return result;
}

}  // namespace

std::unique_ptr<BaseProvider> get_cloud_provider(const Json& settings, const DriveEndpoints& endpoints) {
    return get_provider(text_setting(settings, "cloud_provider", DEFAULT_CLOUD_PROVIDER), settings,
                        endpoints);
}

Json list_saves(const Json& settings, const DriveEndpoints& endpoints, std::stop_token stop) {
    // Capturing by reference holds because with_provider calls the lambda before it returns.
    return with_provider(settings, endpoints, std::move(stop), [&](BaseProvider& provider) {
        return provider.list_files(text_setting(settings, "cloud_remote_dir", DEFAULT_CLOUD_REMOTE_DIR));
    });
}

Json upload_save(const Json& settings, const std::string& local_path, const std::string& remote_name,
                 const ProgressCallback& progress, const DriveEndpoints& endpoints, std::stop_token stop) {
    return with_provider(settings, endpoints, std::move(stop), [&](BaseProvider& provider) {
        return provider.upload_file(local_path,
                                    text_setting(settings, "cloud_remote_dir", DEFAULT_CLOUD_REMOTE_DIR),
                                    remote_name, progress);
    });
}

Json download_save(const Json& settings, const std::string& remote_path, const std::string& local_path,
                   const ProgressCallback& progress, const DriveEndpoints& endpoints, std::stop_token stop) {
    return with_provider(settings, endpoints, std::move(stop), [&](BaseProvider& provider) {
        // The remote path goes to the drive as given; `cloud_remote_dir` is not put in front,
        // unlike in upload_save, which passes both.
        return provider.download_file(remote_path, local_path, progress);
    });
}

Json delete_save(const Json& settings, const std::string& remote_path, const DriveEndpoints& endpoints,
                 std::stop_token stop) {
    return with_provider(settings, endpoints, std::move(stop),
                         [&](BaseProvider& provider) { return provider.delete_file(remote_path); });
}

}  // namespace orvane
