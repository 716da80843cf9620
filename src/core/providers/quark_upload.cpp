// Quark drive: the upload, as the web page does it. The drive hands out a task on an object store;
// every request to the store is signed by the drive, part by part, and the merged object becomes
// the file at the finish.
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#include "core/providers/quark_provider.h"

namespace orvane {
namespace {

constexpr const char* CONTENT_TYPE = "application/octet-stream";
constexpr const char* STORE_AGENT = "aliyun-sdk-js/6.6.1 Chrome 120.0.0.0 on Windows 10 64-bit";
constexpr long long DEFAULT_PART_SIZE = 4LL * 1024 * 1024;

// The C locale gives English day and month names whatever the system language is, as an HTTP date
// needs. The time is already UTC, so GMT is a quoted literal and no conversion takes place.
std::string http_date() {
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toStdString();
}

// Reads the file once in pieces of 1 MiB and feeds both digests, so memory use stays flat for
// large files. The results are lower-case hex; on failure only `error` is set. An empty file skips
// the loop and gives the digests of no data.
bool file_hashes(const std::string& path, std::string& md5, std::string& sha1, std::string& error) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString().toStdString();
        return false;
    }
    QCryptographicHash md5_hash(QCryptographicHash::Md5);
    QCryptographicHash sha1_hash(QCryptographicHash::Sha1);
    while (!file.atEnd()) {
        const QByteArray piece = file.read(1 << 20);
        // A failed read returns an empty piece without reaching the end, so without this exit the
        // loop could go on for ever.
        if (piece.isEmpty() && file.error() != QFileDevice::NoError) {
            error = file.errorString().toStdString();
            return false;
        }
        md5_hash.addData(piece);
        sha1_hash.addData(piece);
    }
    md5 = md5_hash.result().toHex().toStdString();
    sha1 = sha1_hash.result().toHex().toStdString();
    return true;
}

std::string http_failure(int status) {
    return "上传失败 (HTTP " + std::to_string(status) + ")";
}

}  // namespace

struct QuarkProvider::Upload {
    std::string task_id;
    std::string upload_id;
    std::string obj_key;
    std::string bucket;
    std::string store;  // "https://<bucket>.<host>" of the object store
    std::string auth_info;
    std::string callback;  // base64 of the drive's callback for the merge; may be empty
    long long part_size = DEFAULT_PART_SIZE;
    long long size = 0;

    // The resource line of the text to be signed: bucket and key appear here in plain form, while
    // url() has the bucket in the host and the key percent-encoded. Both must get the same query.
    std::string resource(const std::string& query) const {
        return "/" + bucket + "/" + obj_key + "?" + query;
    }
    std::string url(const std::string& query) const {
        return store + "/" + QUrl::toPercentEncoding(QString::fromStdString(obj_key), "/").toStdString() +
               "?" + query;
    }
};

// Runs the steps in the order their data requires: the pre call yields the task and the store's
// address, the hash call may end the job early, then come the parts, the merge and the finish. The
// first failing step ends the upload with its message, and nothing here undoes the earlier steps
// on the drive.
Json QuarkProvider::upload_file(const std::string& local_path, const std::string& remote_dir,
                                const std::string& remote_name, const ProgressCallback& progress) {
    const QFileInfo info(QString::fromStdString(local_path));
    const std::string name = remote_name.empty() ? info.fileName().toStdString() : remote_name;
    // Checked ahead of ensure_dir, so a missing path, or a folder, ends here before the drive is
    // asked for anything.
    if (!info.isFile()) {
        return failed("文件不存在: " + local_path);
    }
    Upload upload;
    upload.size = info.size();
    const Json folder = ensure_dir(remote_dir);
    if (!flag_of(folder, "success")) {
        return folder;
    }
    std::string md5;
    std::string sha1;
    std::string error;
    if (!file_hashes(local_path, md5, sha1, error)) {
        return failed("上传异常: " + error);
    }

    const long long now = QDateTime::currentMSecsSinceEpoch();
    const JsonReply pre = _api("POST", "/file/upload/pre", {},
                               Json{{"ccp_hash_update", true},
                                    {"dir_name", ""},
                                    {"file_name", name},
                                    {"format_type", CONTENT_TYPE},
                                    {"l_created_at", now},
                                    {"l_updated_at", now},
                                    {"pdir_fid", text_of(folder, "folder_id")},
                                    {"size", upload.size}});
    if (!pre.transferred()) {
        return failed("上传异常: " + pre.problem());
    }
    if (!_ok(pre)) {
        return failed("预上传失败");
    }
    const Json& data = pre.member("data");
    upload.task_id = text_of(data, "task_id");
    upload.upload_id = text_of(data, "upload_id");
    upload.obj_key = text_of(data, "obj_key");
    upload.bucket = text_of(data, "bucket");
    upload.auth_info = text_of(data, "auth_info");
    // Only host and port are taken from upload_url. With host "h", port 8080 and bucket "b" the
    // store is "b.h:8080" over https; QUrl gives port -1 when none is named, hence the test for
    // above 0.
    const QUrl store_host(QString::fromStdString(text_of(data, "upload_url")));
    if (store_host.host().isEmpty() || upload.bucket.empty() || upload.obj_key.empty() ||
        upload.upload_id.empty()) {
        return failed("获取上传地址失败");
    }
    upload.store = "https://" + upload.bucket + "." + store_host.host().toStdString() +
                   (store_host.port() > 0 ? ":" + std::to_string(store_host.port()) : std::string());
    // The same base64 text is later signed and sent by _merge. When the drive names no callback
    // the string stays empty and _merge leaves the header out of both.
    if (data.contains("callback") && data["callback"].is_object() && !data["callback"].empty()) {
        upload.callback = QByteArray::fromStdString(data["callback"].dump()).toBase64().toStdString();
    }
    // The floor of 1 keeps _send from dividing by zero.
    upload.part_size = std::max(integer_of(pre.member("metadata"), "part_size", DEFAULT_PART_SIZE), 1LL);

    const JsonReply hashed = _api("POST", "/file/update/hash", {},
                                  Json{{"md5", md5}, {"sha1", sha1}, {"task_id", upload.task_id}});
    if (!_ok(hashed)) {
        return failed("上传异常: " + hashed.problem());
    }
    if (flag_of(hashed.member("data"), "finish")) {
        return succeeded();  // the drive holds this content already
    }
    const Json sent = _send(upload, local_path, progress);
    if (!flag_of(sent, "success")) {
        return sent;
    }
    const JsonReply finished = _api("POST", "/file/upload/finish", {},
                                    Json{{"obj_key", upload.obj_key}, {"task_id", upload.task_id}});
    if (!_ok(finished)) {
        return failed("上传异常: " + finished.problem());
    }
    report_progress(progress, upload.size, upload.size);
    return succeeded();
}

// Has the drive sign `auth_meta`, the exact text the store will rebuild from the request. The key
// comes back as the Authorization value, so method, headers and query sent must match what the
// text names.
std::string QuarkProvider::_sign(const Upload& upload, const std::string& auth_meta, std::string& problem) {
    const JsonReply signed_by_drive =
        _api("POST", "/file/upload/auth", {},
             Json{{"auth_info", upload.auth_info}, {"auth_meta", auth_meta}, {"task_id", upload.task_id}});
    const std::string key = text_of(signed_by_drive.member("data"), "auth_key");
    if (!_ok(signed_by_drive) || key.empty()) {
        problem = "上传异常: " + signed_by_drive.problem();
    }
    return key;
}

// Puts the parts into the object store and merges them; {success} or the failure.
Json QuarkProvider::_send(const Upload& upload, const std::string& local_path,
                          const ProgressCallback& progress) {
    QFile file(QString::fromStdString(local_path));
    if (!file.open(QIODevice::ReadOnly)) {
        return failed("上传异常: " + file.errorString().toStdString());
    }
    std::string parts_xml;
    // Rounds up: 10 MiB in parts of 4 MiB gives 3. An empty file gives 0, raised to 1, so that one
    // empty part is still stored and the merge has something to list.
    const long long parts = std::max(1LL, (upload.size + upload.part_size - 1) / upload.part_size);
    for (long long number = 1; number <= parts; ++number) {
        if (stop_token().stop_requested()) {
            return failed("上传异常: cancelled");
        }
        const QByteArray piece = file.read(upload.part_size);
        // For 10 MiB in parts of 4 MiB the reads must give 4, 4 and 2 MiB. A file that shrank
        // after its size was taken fails here, before the short part is sent.
        if (piece.size() != std::min(upload.part_size, upload.size - (number - 1) * upload.part_size)) {
            return failed("上传异常: " + file.errorString().toStdString());
        }
        std::string etag;
        // What went out so far; the whole size is told only once the drive has the file.
        const long long before = (number - 1) * upload.part_size;
        const auto sent = [&](long long bytes) {
            if (before + bytes < upload.size) {
                report_progress(progress, before + bytes, upload.size);
            }
        };
        const Json stored = _put_part(upload, number, piece.toStdString(), etag, sent);
        if (!flag_of(stored, "success")) {
            return stored;
        }
        // The loop sends one part at a time, so the list is in ascending part order, as the store
        // requires for a merge.
        parts_xml += "<Part>\n<PartNumber>" + std::to_string(number) + "</PartNumber>\n<ETag>" + etag +
                     "</ETag>\n</Part>\n";
    }
    return _merge(upload, parts_xml);
}

Json QuarkProvider::_put_part(const Upload& upload, long long number, std::string piece, std::string& etag,
                              const std::function<void(long long sent)>& sent) {
    const std::string query = "partNumber=" + std::to_string(number) + "&uploadId=" + upload.upload_id;
    // Taken once, because the signed text and the x-oss-date header must carry the same second.
    const std::string date = http_date();
    std::string problem;
    // The lines are method, Content-MD5, content type, date, the x-oss headers and the resource.
    // The empty line after PUT stands for the Content-MD5, which a part does not send.
    const std::string key =
        _sign(upload,
              std::string("PUT\n\n") + CONTENT_TYPE + "\n" + date + "\nx-oss-date:" + date +
                  "\nx-oss-user-agent:" + STORE_AGENT + "\n" + upload.resource(query),
              problem);
    if (key.empty()) {
        return failed(problem);
    }
    HttpRequest put = transfer_request("PUT", upload.url(query), endpoints_, stop_token());
    put.headers = {{"Authorization", header_value(key)},
                   {"Content-Type", CONTENT_TYPE},
                   {"x-oss-date", date},
                   {"x-oss-user-agent", STORE_AGENT},
                   {"Referer", endpoints_.web_base + "/"},
                   {"User-Agent", USER_AGENT}};
    put.body = std::move(piece);
    put.upload_progress = sent;
    put.max_body_bytes = API_ANSWER_BYTES;  // the store answers with a few headers
    const HttpResponse stored = HttpClient().perform(put);
    // Status 0 means that no HTTP status came. With a status at hand the check below decides, even
    // if the transfer broke off later.
    if (!stored.transferred() && stored.status == 0) {
        return failed("上传异常: " + stored.error);
    }
    const auto found = stored.headers.find("etag");
    if (stored.status != 200 || found == stored.headers.end()) {
        return failed(http_failure(stored.status));
    }
    // Kept exactly as the response header gave it, since the merge must name each part by this
    // value.
    etag = found->second;
    return succeeded();
}

Json QuarkProvider::_merge(const Upload& upload, const std::string& parts_xml) {
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUpload>\n" +
                            parts_xml + "</CompleteMultipartUpload>";
    // The digest covers the bytes sent as the body, so `xml` must not change after this.
    // Content-MD5 is base64 of the 16 raw bytes, not of their hex form.
    const std::string md5 = QCryptographicHash::hash(QByteArray::fromStdString(xml), QCryptographicHash::Md5)
                                .toBase64()
                                .toStdString();
    const std::string query = "uploadId=" + upload.upload_id;
    const std::string date = http_date();
    // Signed headers in the store's order: x-oss-* sorted by name.
    const std::string callback =
        upload.callback.empty() ? std::string() : "x-oss-callback:" + upload.callback + "\n";
    std::string problem;
    // The callback line brings its own line break, so an empty callback leaves no blank line in
    // the signed text.
    const std::string key =
        _sign(upload,
              "POST\n" + md5 + "\napplication/xml\n" + date + "\n" + callback + "x-oss-date:" + date +
                  "\nx-oss-user-agent:" + STORE_AGENT + "\n" + upload.resource(query),
              problem);
    if (key.empty()) {
        return failed(problem);
    }
    HttpRequest merge = transfer_request("POST", upload.url(query), endpoints_, stop_token());
    merge.headers = {{"Authorization", header_value(key)},
                     {"Content-MD5", md5},
                     {"Content-Type", "application/xml"},
                     {"x-oss-date", date},
                     {"x-oss-user-agent", STORE_AGENT},
                     {"Referer", endpoints_.web_base + "/"},
                     {"User-Agent", USER_AGENT}};
    if (!upload.callback.empty()) {
        merge.headers.emplace_back("x-oss-callback", upload.callback);
    }
    merge.body = xml;
    merge.max_body_bytes = API_ANSWER_BYTES;
    const HttpResponse merged = HttpClient().perform(merge);
    if (!merged.transferred() && merged.status == 0) {
        return failed("上传异常: " + merged.error);
    }
    // 203: merged, but the store's call back to the drive failed; the finish settles it.
    if (merged.status != 200 && merged.status != 203) {
        return failed(http_failure(merged.status));
    }
    return succeeded();
}

}  // namespace orvane
