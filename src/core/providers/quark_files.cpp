// Quark drive: folders, listings, finding, downloading and deleting files.
#include <QUrl>

#include "core/providers/quark_provider.h"
#include "core/providers/remote_path.h"

namespace orvane {
namespace {

// On this code ensure_dir() looks the folder up again instead of failing.
constexpr long long NAME_TAKEN = 23008;
// The drive deletes in the background; its task is asked about a few times before we move on.
constexpr int DELETE_TASK_POLLS = 10;
// Waited before each poll but the first, so ten polls add at most nine pauses, 4.5 seconds, to the
// time of the calls themselves.
constexpr std::chrono::milliseconds DELETE_TASK_PAUSE{500};

std::string encoded(const std::string& text) {
    // Keeps a value from ending its own query parameter: "a&b" becomes "a%26b".
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

// The drive hands names out HTML-escaped.
std::string unescaped(const std::string& text) {
    static const std::pair<const char*, const char*> named[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}};
    std::string out;
    // A single pass that never reads its own output again: "&amp;lt;" becomes "&lt;", not "<". An
    // escape outside the table, or a lone "&", is copied as it stands.
    for (size_t i = 0; i < text.size();) {
        bool done = false;
        if (text[i] == '&') {
            for (const auto& [escape, plain] : named) {
                if (text.compare(i, std::char_traits<char>::length(escape), escape) == 0) {
                    out += plain;
                    i += std::char_traits<char>::length(escape);
                    done = true;
                    break;
                }
            }
        }
        if (!done) {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

// Reads page after page until `limit` entries are held, a page comes back short or the announced
// total is reached. Only then is `ok` set; a failure on a later page leaves `ok` false with the
// entries of the earlier pages still in place.
QuarkProvider::Listing QuarkProvider::_list(const std::string& fid, size_t limit) {
    Listing listing;
    for (int page = 1;; ++page) {
        const JsonReply reply = _api("GET", "/file/sort",
                                     "pdir_fid=" + encoded(fid) + "&_page=" + std::to_string(page) +
                                         "&_size=" + std::to_string(PAGE_SIZE) +
                                         "&_fetch_total=1&_sort=file_type:asc,updated_at:desc");
        // Set before any check, so that callers can tell a drive that refused from a call that
        // never got through; `ok` is false in both cases.
        listing.transferred = reply.transferred();
        if (!_ok(reply)) {
            listing.message = reply.transferred() ? text_of(reply.body, "message") : reply.problem();
            return listing;
        }
        // Both branches yield a temporary, and binding it to a const reference keeps it alive for
        // the rest of this pass.
        const Json& list =
            reply.member("data").is_object() ? reply.member("data").value("list", Json()) : Json();
        if (!list.is_array()) {
            return listing;  // not ok: an answer without entries
        }
        for (const Json& item : list) {
            if (listing.entries.size() >= limit) {
                break;
            }
            if (item.is_object()) {
                // The time stays raw JSON because it may be a number or text; _format_time() sorts
                // that out when a listing is shown. The name is unescaped here, so later
                // comparisons are made with plain names.
                listing.entries.push_back(Entry{text_of(item, "fid"), unescaped(text_of(item, "file_name")),
                                                flag_of(item, "dir"), integer_of(item, "size", 0),
                                                item.value("updated_at", Json(0))});
            }
        }
        // A missing total reads as 0, which ends the listing after the current page. The
        // short-page test counts the items as sent, so items skipped for not being objects do not
        // end it early.
        const long long total = integer_of(reply.member("metadata"), "_total", 0);
        if (listing.entries.size() >= limit || list.size() < size_t(PAGE_SIZE) ||
            static_cast<long long>(listing.entries.size()) >= total) {
            listing.ok = true;
            return listing;
        }
    }
}

// Walks down from the root one folder at a time, making what is missing. For "a/b" where only "a"
// exists, the root listing yields the id of "a", "a" is listed, "b" is made under it and its id is
// returned. A path without segments gives ROOT, but only once the root could be listed.
Json QuarkProvider::ensure_dir(const std::string& remote_dir) {
    Listing current = _list(ROOT, LOOKUP_LIMIT);
    if (!current.ok) {
        return failed(current.transferred ? "获取文件列表失败" : "创建目录失败: " + current.message);
    }
    const std::vector<std::string> segments = path_segments(remote_dir);
    std::string parent = ROOT;
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string& segment = segments[i];
        const auto find_folder = [&](const Listing& listing) {
            for (const Entry& entry : listing.entries) {
                // A file of the same name does not count as the folder.
                if (entry.dir && entry.name == segment) {
                    return entry.fid;
                }
            }
            return std::string();
        };
        std::string next = find_folder(current);
        bool created = false;
        if (next.empty()) {
            const JsonReply made = _api("POST", "/file", {},
                                        Json{{"pdir_fid", parent},
                                             {"file_name", segment},
                                             {"dir_path", ""},
                                             {"dir_init_lock", false}});
            // Only a failed transfer returns at once. A refusal by the drive leaves `next` empty
            // and is caught below, after the case of a taken name had its chance.
            if (!made.transferred()) {
                return failed("创建目录失败: " + made.problem());
            }
            if (_ok(made)) {
                next = text_of(made.member("data"), "fid");
                created = true;
            } else if (integer_of(made.body, "code", 0) == NAME_TAKEN) {
                // Another visit made it since the listing, or it lies beyond what was read.
                next = find_folder(_list(parent, LOOKUP_LIMIT));
            }
            if (next.empty()) {
                return failed("创建目录 " + segment + " 失败");
            }
        }
        parent = next;
        // The last folder is not listed, as its id is all the caller needs.
        if (i + 1 < segments.size()) {
            // A folder made just now is empty: nothing to look up in it.
            current = created ? Listing{true, true, {}, {}} : _list(parent, LOOKUP_LIMIT);
            if (!current.ok) {
                return failed("创建目录失败: " +
                              (current.message.empty() ? "获取文件列表失败" : current.message));
            }
        }
    }
    return Json{{"success", true}, {"folder_id", parent}};
}

Json QuarkProvider::list_files(const std::string& remote_dir) {
    // Goes through ensure_dir(), so listing a folder that does not exist creates it and then
    // reports no files.
    const Json folder = ensure_dir(remote_dir);
    if (!flag_of(folder, "success")) {
        return folder;
    }
    const Listing listing = _list(text_of(folder, "folder_id"), LIST_LIMIT);
    // Tested before `ok`, which a failed transfer leaves false as well; otherwise the two cases
    // would get the same message.
    if (!listing.transferred) {
        return failed("请求异常: " + listing.message);
    }
    if (!listing.ok) {
        return failed(listing.message.empty() ? "获取列表失败" : listing.message);
    }
    Json files = Json::array();
    for (const Entry& entry : listing.entries) {
        // Folders are dropped only here, so they count towards LIST_LIMIT too.
        if (entry.dir) {
            continue;
        }
        files.push_back(Json{{"name", entry.name},
                             {"size", entry.size},
                             {"time", _format_time(entry.updated_at)},
                             {"path", entry_path(remote_dir, entry.name)},
                             {"fid", entry.fid}});
    }
    return Json{{"success", true}, {"files", files}};
}

// Empty means one of two things: with `failure` set, the folder could not be reached or made; with
// it still empty, the path names no file or no such file was found. The callers choose their
// message by that. Looking up a path also makes its missing folders.
std::string QuarkProvider::_resolve_fid(const std::string& remote_path, std::string* failure) {
    const RemoteFile file = split_remote_file(remote_path);
    const std::optional<std::string> folder_id = folder_of_file(*this, file, failure);
    if (!folder_id) {
        return {};
    }
    // Only files: a folder of that name must never be downloaded or deleted.
    for (const Entry& entry : _list(*folder_id, LOOKUP_LIMIT).entries) {
        if (!entry.dir && entry.name == file.name) {
            return entry.fid;
        }
    }
    return {};
}

Json QuarkProvider::download_file(const std::string& remote_path, const std::string& local_path,
                                  const ProgressCallback& progress) {
    std::string failure;
    const std::string fid = _resolve_fid(remote_path, &failure);
    if (fid.empty()) {
        return failed(failure.empty() ? "找不到文件" : failure);
    }
    const JsonReply reply = _api("POST", "/file/download", {}, Json{{"fids", Json::array({fid})}});
    if (!reply.transferred()) {
        return failed("下载异常: " + reply.problem());
    }
    if (!_ok(reply)) {
        return failed("获取下载地址失败");
    }
    const Json& data = reply.member("data");
    if (!data.is_array() || data.empty()) {
        return failed("下载信息为空");
    }
    // One id was asked for, so only the first record of the answer is read.
    const std::string url = text_of(data.front(), "download_url");
    if (url.empty()) {
        return failed("获取下载地址失败");
    }
    // The content host answers 403 without the cookie, the web page as Referer and a browser agent.
    HttpRequest get = transfer_request("GET", url, endpoints_, stop_token());
    // Taken after the API call, so a cookie renewed by that answer already goes out with the
    // download.
    get.headers = _headers();
    const std::string problem = download_to_file(get, local_path, progress);
    return problem.empty() ? succeeded() : failed("下载异常: " + problem);
}

Json QuarkProvider::delete_file(const std::string& remote_path) {
    std::string failure;
    const std::string fid = _resolve_fid(remote_path, &failure);
    if (fid.empty()) {
        return failed(failure.empty() ? "找不到文件" : failure);
    }
    const JsonReply reply =
        _api("POST", "/file/delete", {},
             Json{{"action_type", 2}, {"filelist", Json::array({fid})}, {"exclude_fids", Json::array()}});
    if (!reply.transferred()) {
        return failed("请求异常: " + reply.problem());
    }
    if (!_ok(reply)) {
        return failed("删除失败");
    }
    const std::string task_id = text_of(reply.member("data"), "task_id");
    // Without a task id the accepted request counts as done and the loop is skipped. A stop during
    // the pause ends the polling but still reports success, because the drive has already taken
    // the deletion on.
    for (int retry = 0; !task_id.empty() && retry < DELETE_TASK_POLLS; ++retry) {
        if (retry > 0 && !pause(DELETE_TASK_PAUSE)) {
            break;
        }
        const JsonReply task =
            _api("GET", "/task", "task_id=" + encoded(task_id) + "&retry_index=" + std::to_string(retry));
        // A poll that does not get through is passed over and the next one tried; only an answer
        // in which the drive itself reports a failure fails the deletion.
        if (task.transferred() && !_ok(task)) {
            return failed("删除失败");
        }
        // This status lies inside `data` and is not the answer's own one, which _ok() expects to
        // be 200.
        if (integer_of(task.member("data"), "status", 0) == 2) {
            break;
        }
    }
    // Accepted: a task still running finishes on the drive without us.
    return succeeded();
}

}  // namespace orvane
