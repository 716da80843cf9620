// Aliyun Drive: folders, listings, finding and deleting files.
#include "core/providers/aliyun_provider.h"
#include "core/providers/remote_path.h"

namespace orvane {
namespace {

// A text inside a search condition, between single quotes.
std::string quoted(const std::string& text) {
    // A bare quote would end the literal early and a trailing backslash would swallow the closing
    // quote, so both are escaped: it's becomes 'it\'s'.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

// "2024-05-01T10:30:00.000Z" -> "2024-05-01 10:30": the drive's own time, not converted.
std::string display_time(std::string text) {
    // The first 16 characters end at the minutes. Shorter or empty text passes through, since
    // `substr` from 0 cannot throw.
    text = text.substr(0, 16);
    if (const size_t t = text.find('T'); t != std::string::npos) {
        text[t] = ' ';
    }
    return text;
}

}  // namespace

// For the folder "saves" under the root this gives: parent_file_id = 'root' and name = 'saves' and
// type = 'folder'. Both texts from outside go through `quoted`, so names may hold quotes.
std::string AliyunProvider::_children_named(const std::string& parent_id, const std::string& name,
                                            const char* type) {
    return "parent_file_id = " + quoted(parent_id) + " and name = " + quoted(name) +
           " and type = " + quoted(type);
}

// Walks down from "root" one segment at a time, finding or creating each folder, and returns the
// id of the last. For "a/b" it looks for a under root, then for b under the id of a. A path
// without segments yields "root" and sends no request. Folders made before a failure stay in the
// drive.
Json AliyunProvider::ensure_dir(const std::string& remote_dir) {
    if (_drive_id.empty()) {
        return failed("drive_id 未设置");
    }
    // Read once for the whole walk. If `_post` renews the token midway, it still recognises this
    // older one and sends the current one in its place.
    const std::string token = setting("cloud_access_token");
    std::string parent = "root";
    for (const std::string& segment : path_segments(remote_dir)) {
        const JsonReply found = _post("/adrive/v1.0/openFile/search",
                                      Json{{"drive_id", _drive_id},
                                           {"query", _children_named(parent, segment, "folder")},
                                           {"limit", 100}},
                                      token);
        // A search that failed is not the same as a folder not found: going on here would try to
        // create a folder that may exist.
        if (!found.transferred() || found.response.status != 200 || !found.member("items").is_array()) {
            return failed("创建目录失败: " + found.problem());
        }
        std::string next;
        for (const Json& item : found.member("items")) {
            // The name is compared again, exactly, so a looser match by the search is not taken
            // for the folder. Among several equal names the first one wins.
            if (text_of(item, "name") == segment && text_of(item, "type") == "folder") {
                next = text_of(item, "file_id");
                break;
            }
        }
        if (next.empty()) {
            // "refuse" answers with the existing folder when another walk made it meanwhile.
            const JsonReply made = _post("/adrive/v1.0/openFile/create",
                                         Json{{"drive_id", _drive_id},
                                              {"parent_file_id", parent},
                                              {"name", segment},
                                              {"type", "folder"},
                                              {"check_name_mode", "refuse"}},
                                         token);
            // The id decides, not the status: an answer without `file_id` leaves nothing to walk
            // on from.
            next = made.transferred() ? text_of(made.body, "file_id") : std::string();
            if (next.empty()) {
                // Going on from the parent would put what follows in the wrong folder.
                return failed("创建目录失败: " + made.problem());
            }
        }
        parent = next;
    }
    return Json{{"success", true}, {"folder_id", parent}};
}

// The folder is looked up with `ensure_dir`, so listing a path that does not exist creates it and
// returns an empty list. One request is made for at most 100 entries, latest update first;
// subfolders are dropped from the result afterwards.
Json AliyunProvider::list_files(const std::string& remote_dir) {
    if (_drive_id.empty()) {
        return failed("drive_id 未设置");
    }
    const Json folder = ensure_dir(remote_dir);
    if (!flag_of(folder, "success")) {
        return folder;
    }
    const JsonReply reply = _post("/adrive/v1.0/openFile/list",
                                  Json{{"drive_id", _drive_id},
                                       {"parent_file_id", text_of(folder, "folder_id")},
                                       {"limit", 100},
                                       {"order_by", "updated_at"},
                                       {"order_direction", "DESC"}},
                                  setting("cloud_access_token"));
    if (!reply.transferred()) {
        return failed("请求异常: " + reply.problem());
    }
    const Json& items = reply.member("items");
    // The status is not tested: a reply without an `items` array is the failure, and the drive's
    // own message is preferred over the general one.
    if (!items.is_array()) {
        const std::string message = text_of(reply.body, "message");
        return failed(message.empty() ? "获取列表失败" : message);
    }
    Json files = Json::array();
    for (const Json& item : items) {
        if (!item.is_object() || text_of(item, "type") == "folder") {
            continue;
        }
        const std::string name = text_of(item, "name");
        files.push_back(Json{{"name", name},
                             {"size", integer_of(item, "size", 0)},
                             {"time", display_time(text_of(item, "updated_at"))},
                             {"path", entry_path(remote_dir, name)},
                             {"file_id", text_of(item, "file_id")}});
    }
    return Json{{"success", true}, {"files", files}};
}

// An empty id has two meanings for the caller. If the folder walk failed, `failure` holds its
// message; if the search failed or matched nothing, `failure` is left as it was, and the callers
// report the file as not found.
std::string AliyunProvider::_resolve_file_id(const std::string& remote_path, std::string* failure) {
    const RemoteFile file = split_remote_file(remote_path);
    const std::optional<std::string> folder_id = folder_of_file(*this, file, failure);
    if (!folder_id) {
        return {};
    }
    // Only files: a folder of that name must never be downloaded or sent to the recycle bin.
    const JsonReply found = _post("/adrive/v1.0/openFile/search",
                                  Json{{"drive_id", _drive_id},
                                       {"query", _children_named(*folder_id, file.name, "file")},
                                       {"limit", 100}},
                                  setting("cloud_access_token"));
    if (!found.transferred() || found.response.status != 200 || !found.member("items").is_array()) {
        return {};
    }
    for (const Json& item : found.member("items")) {
        // Repeats the search condition on each item, so the id of a folder or of a similar name is
        // never returned.
        if (text_of(item, "name") == file.name && text_of(item, "type") != "folder") {
            return text_of(item, "file_id");
        }
    }
    return {};
}

// Moves the file to the recycle bin rather than erasing it. The path is resolved to an id first,
// since the drive's call takes only ids.
Json AliyunProvider::delete_file(const std::string& remote_path) {
    std::string failure;
    const std::string file_id = _resolve_file_id(remote_path, &failure);
    if (file_id.empty()) {
        return failed(failure.empty() ? "找不到文件" : failure);
    }
    const JsonReply reply =
        _post("/adrive/v1.0/openFile/recyclebin/trash", Json{{"drive_id", _drive_id}, {"file_id", file_id}},
              setting("cloud_access_token"));
    if (!reply.transferred()) {
        return failed("请求异常: " + reply.problem());
    }
    // 202: the drive finishes the move in the background.
    const int status = reply.response.status;
    return status == 200 || status == 202 || status == 204 ? succeeded() : failed("删除失败");
}

}  // namespace orvane
