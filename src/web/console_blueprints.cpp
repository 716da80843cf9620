// The console's blueprint routes. Every name a browser sends goes through the blueprint module's
// last-component rule; no other path is ever built from a request.
#include <QFile>
#include <QFileInfo>

#include "core/blueprint_files.h"
#include "web/console_server.h"

namespace orvane::web {
namespace {

using Access = ConsoleServer::Access;
using Route = ConsoleServer::Route;

// An empty setting counts as missing, and so does a path that names a plain file.
bool folder_exists(const std::string& folder) {
    return !folder.empty() && QFileInfo(QString::fromStdString(folder)).isDir();
}

void list(ConsoleServer& console, Call& call) {
    // Read once, so that the reported folder and the listed files belong together even if the
    // setting changes meanwhile.
    const std::string folder = console.controller().blueprint_dir();
    Json files = Json::array();
    for (const blueprints::BlueprintFile& file : blueprints::list_blueprints(folder)) {
        files.push_back({{"name", file.name},
                         {"bytes", file.bytes},
                         {"modified", file.modified.toString("yyyy-MM-dd HH:mm:ss").toStdString()}});
    }
    send_json(call.res, 200,
              {{"folder", folder},
               {"folder_exists", folder_exists(folder)},
               {"upload_enabled", console.settings().read().upload_enabled},
               {"files", files}});
}

void download(ConsoleServer& console, Call& call) {
    // The reduced name is used for the lookup and for the download header, so the raw parameter
    // reaches neither.
    const std::string name = blueprints::blueprint_file_name(call.req.get_param_value("name"));
    const auto path = blueprints::existing_file(console.controller().blueprint_dir(), name);
    if (!path) {
        send_error(call, 404, "蓝图文件不存在");
        return;
    }
    QFile file(QString::fromStdString(*path));
    // The size is checked before readAll because the whole file is held in memory, and then once
    // more as a string.
    if (!file.open(QIODevice::ReadOnly) || file.size() > qint64(ConsoleLimits::DOWNLOAD_FILE)) {
        send_error(call, 409, "蓝图文件无法读取");
        return;
    }
    const QByteArray content = file.readAll();
    call.res.set_header("Content-Disposition", attachment(name));
    call.res.set_content(content.toStdString(), "application/octet-stream");
}

void upload(ConsoleServer& console, Call& call) {
    if (!console.settings().read().upload_enabled) {
        send_error(call, 403, "Web 端蓝图上传已关闭，可在程序的蓝图管理页开启");
        return;
    }
    const std::string folder = console.controller().blueprint_dir();
    if (!folder_exists(folder)) {
        send_error(call, 409, "未设置安装路径或蓝图目录不存在");
        return;
    }
    // The form's parts are a multimap keyed by field name; this range holds the ones sent as
    // "file".
    const auto [first, end] = call.req.files.equal_range("file");
    const auto count = size_t(std::distance(first, end));
    // The last test refuses forms with parts under other field names: two "file" parts and one
    // "note" give a count of 2 against a size of 3, hence 400.
    if (count == 0 || count > ConsoleLimits::UPLOAD_FILES || call.req.files.size() != count) {
        send_error(call, 400, "请选择要上传的蓝图文件");
        return;
    }
    Json results = Json::array();
    bool any_saved = false;
    // Each part is judged on its own: a refused one gets an error entry and the loop goes on to
    // the next.
    for (auto it = first; it != end; ++it) {
        const httplib::MultipartFormData& part = it->second;
        const std::string name = blueprints::blueprint_file_name(part.filename);
        // The reply repeats the name as the browser sent it, so the page can match results to its
        // files; the name on disk is reported apart as saved_as.
        Json result = {{"name", part.filename}, {"ok", false}};
        if (name.empty() || !blueprints::is_blueprint_file_name(name)) {
            result["error"] = text_in(call.language, "只能上传 .sbp 或 .sbpcfg 蓝图文件");
        } else if (const blueprints::AddResult added = blueprints::add_blueprint(
                       folder, name, part.content, console.controller().clock().now());
                   added.ok) {
            result["ok"] = true;
            result["saved_as"] = added.saved_as;
            any_saved = true;
            console.log("蓝图已上传: {}", added.saved_as);
        } else {
            result["error"] = text_in(call.language, "上传失败: ") + added.error;
        }
        results.push_back(std::move(result));
    }
    // Told once after the loop, not per file, and not at all when nothing was saved.
    if (any_saved) {
        console.controller().blueprints_changed();
    }
    // One saved file is enough for 200: with one saved and two refused, "ok" is true and the two
    // errors stand in their own entries.
    send_json(call.res, any_saved ? 200 : 400, {{"ok", any_saved}, {"files", results}});
}

void remove(ConsoleServer& console, Call& call) {
    // On a bad body json_body has already sent the 400, so returning is all that is left to do.
    const std::optional<Json> body = json_body(call);
    if (!body) {
        return;
    }
    // Taken as Json, not as a string, so that a wrong type does not throw: {"name": 5} and a
    // missing name both reach delete_blueprint as an empty string.
    const Json name = body->value("name", Json(""));
    const blueprints::DeleteResult result = blueprints::delete_blueprint(
        console.controller().blueprint_dir(), name.is_string() ? name.get<std::string>() : std::string());
    switch (result.outcome) {
        case blueprints::DeleteOutcome::deleted:
            console.log("蓝图已删除: {}", result.name);
            console.controller().blueprints_changed();
            send_json(call.res, 200, {{"ok", true}, {"name", result.name}});
            return;
        case blueprints::DeleteOutcome::not_found:
            send_error(call, 404, "蓝图文件不存在");
            return;
        case blueprints::DeleteOutcome::failed:
            // Only the prefix is put through the translation; the error text is appended as it
            // came. That is why this goes through send_json and not send_error, which translates
            // its whole text.
            send_json(call.res, 409, {{"error", text_in(call.language, "删除失败: ") + result.error}});
            return;
    }
}

}  // namespace

// The number in each row is the largest Content-Length the server's gate lets through. With 0, a
// GET that announces even one byte of body is answered 413 and its handler does not run.
std::vector<Route> blueprint_routes() {
    return {
        {"GET", "/api/blueprints", Access::session, 0, list},
        {"GET", "/api/blueprints/file", Access::session, 0, download},
        {"POST", "/api/blueprints/upload", Access::session, ConsoleLimits::UPLOAD_BODY, upload},
        {"POST", "/api/blueprints/delete", Access::session, ConsoleLimits::JSON_BODY, remove},
    };
}

}  // namespace orvane::web
