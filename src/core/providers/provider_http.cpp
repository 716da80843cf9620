/*
 * Builds requests, runs them and reads the answers without throwing on JSON of an unexpected
 * shape. An API call goes from api_request() through call_json(), and its answer is then read with
 * text_of(), integer_of() and flag_of(). File content goes out as a FileBody attached to a request
 * and comes in through download_to_file(), which streams chunks to disk instead of holding the
 * body in memory. Failures travel as text rather than as exceptions.
 */
#include "core/providers/provider_http.h"
#include "core/text_trim.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "platform/safe_file.h"

namespace orvane {

const Json& JsonReply::member(const char* key) const {
    // One shared null serves every miss, so a reference can be returned. On a hit the reference
    // points into body and must not outlive this reply.
    static const Json none;
    if (!body.is_object()) {
        return none;
    }
    const auto found = body.find(key);
    return found == body.end() ? none : *found;
}

std::string JsonReply::problem() const {
    if (!transferred()) {
        return response.error;
    }
    const Json& message = member("message");
    if (message.is_string() && !message.get<std::string>().empty()) {
        return message.get<std::string>();
    }
    // A web page sent with status 200 gives "HTTP 200: the answer is not JSON"; the same page with
    // 502 gives just "HTTP 502". An empty body counts as not JSON too.
    if (!body.is_object() && response.status < 400) {
        return "HTTP " + std::to_string(response.status) + ": the answer is not JSON";
    }
    return "HTTP " + std::to_string(response.status);
}

JsonReply call_json(const HttpRequest& request) {
    JsonReply reply;
    reply.response = HttpClient().perform(request);
    if (reply.response.transferred() && !reply.response.body.empty()) {
        // The false turns parse exceptions off: broken JSON comes back as a discarded value and is
        // then replaced by null, so callers have one state to test. Answers with an error status
        // are parsed as well, because problem() looks for their message.
        reply.body = Json::parse(reply.response.body, nullptr, false);
        if (reply.body.is_discarded()) {
            reply.body = nullptr;
        }
    }
    return reply;
}

DriveEndpoints with_default_bases(DriveEndpoints endpoints, const char* api_base, const char* web_base) {
    if (endpoints.api_base.empty()) {
        endpoints.api_base = api_base;
    }
    if (endpoints.web_base.empty()) {
        endpoints.web_base = web_base;
    }
    return endpoints;
}

std::optional<std::string> folder_of_file(BaseProvider& provider, const RemoteFile& file,
                                          std::string* failure) {
    // Tested before ensure_dir(), so a path that names no file creates no folder and leaves
    // `failure` untouched.
    if (file.name.empty()) {
        return std::nullopt;
    }
    const Json folder = provider.ensure_dir(file.folder);
    if (!flag_of(folder, "success")) {
        if (failure != nullptr) {
            *failure = text_of(folder, "message");
        }
        return std::nullopt;
    }
    // A record without folder_id, such as the one from BaseProvider's own ensure_dir(), gives a
    // present but empty string, not nullopt.
    return text_of(folder, "folder_id");
}

HttpRequest api_request(std::string method, std::string url, const DriveEndpoints& endpoints,
                        std::stop_token stop) {
    HttpRequest request;
    request.cancel = std::move(stop);
    request.method = std::move(method);
    request.url = std::move(url);
    request.connect_timeout = BaseProvider::TIMEOUT;
    request.timeout = BaseProvider::TIMEOUT;
    request.max_body_bytes = API_ANSWER_BYTES;
    request.follow_redirects = false;
    request.ca_file = endpoints.ca_file;
    return request;
}

HttpRequest transfer_request(std::string method, std::string url, const DriveEndpoints& endpoints,
                             std::stop_token stop) {
    HttpRequest request;
    request.cancel = std::move(stop);
    request.method = std::move(method);
    request.url = std::move(url);
    request.connect_timeout = BaseProvider::TIMEOUT;
    request.stall_timeout = BaseProvider::TRANSFER_TIMEOUT;
    // The content addresses the drive hands out carry their own signature, not our credentials.
    request.follow_redirects = true;
    request.ca_file = endpoints.ca_file;
    return request;
}

std::string header_value(std::string_view text) {
    std::string clean;
    // Breaks are dropped, not turned into spaces: "a=1;\r\n b=2" becomes "a=1; b=2".
    std::copy_if(text.begin(), text.end(), std::back_inserter(clean),
                 [](char c) { return c != '\r' && c != '\n'; });
    return trimmed(clean);
}

std::string text_of(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        return {};
    }
    if (found->is_string()) {
        return found->get<std::string>();
    }
    // An id sent as the number 42 becomes "42", so ids can be handled as text whichever way they
    // arrive. Booleans, null, arrays and objects give an empty string.
    return found->is_number() ? found->dump() : std::string();
}

long long integer_of(const Json& object, const char* key, long long fallback) {
    if (!object.is_object()) {
        return fallback;
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return fallback;
    }
    // A float loses its fraction: 12.9 becomes 12. A number sent as text, such as "200", never
    // gets here and yields the fallback.
    return found->is_number_float() ? static_cast<long long>(found->get<double>()) : found->get<long long>();
}

bool flag_of(const Json& object, const char* key) {
    // Only a JSON true counts; 1 and "true" are false here.
    return object.is_object() && object.value(key, Json(false)) == Json(true);
}

std::string download_to_file(const HttpRequest& request, const std::string& local_path,
                             const ProgressCallback& progress) {
    const QString target = QString::fromStdString(local_path);
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder)) {
        return "cannot create the folder " + folder.toStdString();
    }
    // The save is written beside the target and renamed over it only once all of it is on the disk.
    platform::AtomicFileWriter file(local_path);
    if (!file.open()) {
        return file.error();
    }
    int status = 0;
    long long total = 0;
    long long received = 0;
    std::string write_error;
    // on_body depends on the status and total noted here. An unknown length is negative and
    // becomes 0, which switches off both the excess check and the progress calls.
    const auto on_head = [&](const HttpResponse& head) {
        status = head.status;
        total = std::max(head.content_length, 0LL);
    };
    const auto on_body = [&](std::string_view chunk) {
        if (status != 200) {
            return false;  // an error page is not the save
        }
        // Checked before writing: with 100 bytes announced and 90 received, a chunk of 20 is
        // refused whole and the transfer ends.
        if (total > 0 && received + static_cast<long long>(chunk.size()) > total) {
            write_error = "more than the announced " + std::to_string(total) + " bytes";
            return false;
        }
        if (!file.write(chunk)) {
            write_error = file.error();
            return false;
        }
        received += static_cast<long long>(chunk.size());
        if (total > 0) {
            report_progress(progress, received, total);
        }
        return true;
    };
    const HttpResponse response = HttpClient().perform(request, on_body, on_head);
    std::string problem;
    // The order matters, because a callback that returns false also ends the transfer. Our own
    // write error comes first, then the HTTP status, then the transport's error, so a refused 404
    // page is told as "HTTP 404" and not as a broken transfer.
    if (!write_error.empty()) {
        problem = write_error;
    } else if (response.status != 0 && response.status != 200) {
        problem = "HTTP " + std::to_string(response.status);
    } else if (!response.transferred()) {
        problem = response.error;
    } else if (response.content_length >= 0 && received != response.content_length) {
        // A short answer fails here, say 900 bytes of an announced 1000. With no announced length
        // there is nothing to compare, and the file goes on to commit().
        problem = "received " + std::to_string(received) + " of " + std::to_string(response.content_length) +
                  " bytes";
    } else if (!file.commit()) {
        problem = file.error();
    }
    if (!problem.empty()) {
        file.discard();
    }
    return problem;
}

FileBody::FileBody(const std::string& path) : file_(QString::fromStdString(path)) {}

bool FileBody::open() {
    const QFileInfo info(file_.fileName());
    // A missing path and a folder both end here with the same message.
    if (!info.isFile()) {
        error_ = "not a file";
        return false;
    }
    if (!file_.open(QIODevice::ReadOnly)) {
        error_ = file_.errorString().toStdString();
        return false;
    }
    // Call open() before attach(): the size taken here is the one attach() announces as the body's
    // length, and it is 0 until then.
    size_ = file_.size();
    return true;
}

void FileBody::attach(HttpRequest& request) {
    // Starting over lets the same FileBody be attached again after an earlier request has read it.
    file_.seek(0);
    request.body_size = size_;
    request.body_source = [this](char* buffer, size_t capacity) -> long long {
        const qint64 read = file_.read(buffer, qint64(capacity));
        // Zero means the end of the file and a negative count a failed read. The callback can
        // return only a number, so the reason is kept for error().
        if (read < 0) {
            error_ = file_.errorString().toStdString();
        }
        return read;
    };
}

}  // namespace orvane
