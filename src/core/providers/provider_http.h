#pragma once

#include <QFile>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_manager.h"
#include "core/providers/base_provider.h"
#include "core/providers/remote_path.h"
#include "core/text_trim.h"
#include "net/http_client.h"

// What both drives' providers share on the wire.
namespace orvane {

// One answer of a JSON API.
struct JsonReply {
    HttpResponse response;
    Json body;  // the parsed answer; null when there was none or it was not JSON

    bool transferred() const { return response.transferred(); }
    bool is_object() const { return body.is_object(); }
    // Member `key` of the answer; null when the answer is not an object or lacks it.
    const Json& member(const char* key) const;
    // For messages: the transfer's error, else the answer's `message`, else the HTTP status.
    std::string problem() const;
};

JsonReply call_json(const HttpRequest& request);

// An API call, bounded as a whole. Redirects are not followed, so credentials stay with the host
// they were meant for. Both kinds end at once when a stop is requested on `stop`.
HttpRequest api_request(std::string method, std::string url, const DriveEndpoints& endpoints,
                        std::stop_token stop);
// Moving file content: no bound on the whole call (large saves on slow lines), only on silence.
HttpRequest transfer_request(std::string method, std::string url, const DriveEndpoints& endpoints,
                             std::stop_token stop);

// Header values come from settings and pasted text; a line break would start a header of its own.
std::string header_value(std::string_view text);

// A member as text (numbers written out); empty when missing or of another kind.
std::string text_of(const Json& object, const char* key);
long long integer_of(const Json& object, const char* key, long long fallback);
bool flag_of(const Json& object, const char* key);

// `endpoints` with the provider's own addresses where they are left empty.
DriveEndpoints with_default_bases(DriveEndpoints endpoints, const char* api_base, const char* web_base);

// Before looking a file up by path: the drive's id of the folder it lies in, made when missing.
// Null when the path names no file or the folder could not be made; then `failure`, when given,
// gets the folder's message.
std::optional<std::string> folder_of_file(BaseProvider& provider, const RemoteFile& file,
                                          std::string* failure);

// GETs into a temporary file beside `local_path`, creating its folder, and moves the file into
// place only when the answer was 200 and as long as it announced. Returns empty on success, else
// what went wrong; a file already at `local_path` is then left as it was. `progress` gets
// (received, total) after every chunk when the total is known.
std::string download_to_file(const HttpRequest& request, const std::string& local_path,
                             const ProgressCallback& progress);

// A local file sent as a streamed request body.
class FileBody {
public:
    explicit FileBody(const std::string& path);
    // False, with error(), when it is missing or unreadable.
    bool open();
    long long size() const { return size_; }
    const std::string& error() const { return error_; }
    // Points the request's body at the file from its start; the FileBody must outlive the call.
    void attach(HttpRequest& request);

private:
    QFile file_;
    long long size_ = 0;
    std::string error_;
};

}  // namespace orvane
