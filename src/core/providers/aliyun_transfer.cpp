// Aliyun Drive: moving save files up and down.
#include <QFileInfo>

#include "core/providers/aliyun_provider.h"

namespace orvane {

Json AliyunProvider::upload_file(const std::string& local_path, const std::string& remote_dir,
                                 const std::string& remote_name, const ProgressCallback& progress) {
    const std::string name = remote_name.empty()
                                 ? QFileInfo(QString::fromStdString(local_path)).fileName().toStdString()
                                 : remote_name;
    if (_drive_id.empty()) {
        return failed("drive_id 未设置");
    }
    FileBody content(local_path);
    if (!QFileInfo(QString::fromStdString(local_path)).isFile()) {
        return failed("文件不存在: " + local_path);
    }
    if (!content.open()) {
        return failed("上传异常: " + content.error());
    }
    const Json folder = ensure_dir(remote_dir);
    if (!flag_of(folder, "success")) {
        return folder;
    }
    const std::string token = setting("cloud_access_token");
    // "auto_rename": a name already taken keeps its file, and the drive names the new one.
    const JsonReply created = _post("/adrive/v1.0/openFile/create",
                                    Json{{"drive_id", _drive_id},
                                         {"parent_file_id", text_of(folder, "folder_id")},
                                         {"name", name},
                                         {"type", "file"},
                                         {"check_name_mode", "auto_rename"},
                                         {"size", content.size()},
                                         {"part_info_list", Json::array({Json{{"part_number", 1}}})}},
                                    token);
    if (!created.transferred()) {
        return failed("上传异常: " + created.problem());
    }
    if (flag_of(created.body, "rapid_upload")) {
        return succeeded();  // the drive holds this content already
    }
    const Json& parts = created.member("part_info_list");
    const std::string upload_url =
        parts.is_array() && !parts.empty() ? text_of(parts.front(), "upload_url") : std::string();
    if (upload_url.empty()) {
        return failed("获取上传地址失败");
    }

    // The address is signed without a Content-Type, so the PUT must not carry one, nor our token.
    HttpRequest put = transfer_request("PUT", upload_url, endpoints_, stop_token());
    put.headers = {{"User-Agent", USER_AGENT}};
    content.attach(put);
    // What went out so far; the whole size is told only once the drive has the file.
    put.upload_progress = [&](long long sent) {
        if (sent < content.size()) {
            report_progress(progress, sent, content.size());
        }
    };
    put.max_body_bytes = API_ANSWER_BYTES;  // the store answers with a few headers
    const HttpResponse sent = HttpClient().perform(put);
    if (!sent.transferred() && sent.status == 0) {
        return failed("上传异常: " + (content.error().empty() ? sent.error : content.error()));
    }
    // 409: this part arrived already.
    if (sent.status != 200 && sent.status != 409) {
        return failed("上传失败 (HTTP " + std::to_string(sent.status) + ")");
    }
    const JsonReply completed = _post("/adrive/v1.0/openFile/complete",
                                      Json{{"drive_id", _drive_id},
                                           {"file_id", text_of(created.body, "file_id")},
                                           {"upload_id", text_of(created.body, "upload_id")}},
                                      token);
    // Without the completion the drive keeps no file, so the save is not in the cloud.
    if (!completed.transferred()) {
        return failed("上传异常: " + completed.problem());
    }
    if (completed.response.status != 200) {
        return failed("上传失败 (HTTP " + std::to_string(completed.response.status) + ")");
    }
    report_progress(progress, content.size(), content.size());
    return succeeded();
}

Json AliyunProvider::download_file(const std::string& remote_path, const std::string& local_path,
                                   const ProgressCallback& progress) {
    if (_drive_id.empty()) {
        return failed("drive_id 未设置");
    }
    std::string failure;
    const std::string file_id = _resolve_file_id(remote_path, &failure);
    if (file_id.empty()) {
        return failed(failure.empty() ? "找不到文件" : failure);
    }
    const JsonReply address =
        _post("/adrive/v1.0/openFile/getDownloadUrl", Json{{"drive_id", _drive_id}, {"file_id", file_id}},
              setting("cloud_access_token"));
    if (!address.transferred()) {
        return failed("下载异常: " + address.problem());
    }
    const std::string url = text_of(address.body, "url");
    if (url.empty()) {
        return failed("获取下载地址失败");
    }
    HttpRequest get = transfer_request("GET", url, endpoints_, stop_token());
    get.headers = {{"Referer", endpoints_.web_base + "/"}, {"User-Agent", USER_AGENT}};
    const std::string problem = download_to_file(get, local_path, progress);
    return problem.empty() ? succeeded() : failed("下载异常: " + problem);
}

}  // namespace orvane
