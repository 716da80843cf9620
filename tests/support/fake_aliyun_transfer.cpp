/*
 * Takes a file into the in-memory drive in three steps and hands its content back in two. Creating
 * a file adds a hidden node and a record under an upload id, parts are collected in that record,
 * and completion joins them and makes the node visible. For a download, one call gives out an
 * address holding the node id and a second request to that address fetches the bytes. The API
 * calls go through admit() first, while the part and content handlers, reached by address alone,
 * do not. All of them work on the shared tree and knobs, so they count on running under the
 * drive's lock.
 */
#include "support/fake_aliyun_drive.h"

// Files going in and out: the create call, the part upload, the completion and the content.
namespace orvane::test {

void FakeAliyunDrive::on_create(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    const std::string parent = text(body, "parent_file_id");
    const std::string name = text(body, "name");
    const std::string type = text(body, "type");
    const std::string mode = text(body, "check_name_mode");
    if (name.empty() || (type != "file" && type != "folder") ||
        (mode != "auto_rename" && mode != "refuse" && mode != "ignore")) {
        faults_.push_back("create: members " + body.dump());
        return fault(res, 400, "InvalidParameter", "The input parameter is not valid");
    }
    if (!tree_.is_folder(parent)) {
        return fault(res, 404, "NotFound.ParentFileId", "The resource parent_file_id cannot be found");
    }
    // Members in `more` replace the defaults, so {"exist", true} overrides the false set here. A
    // call with {} passes a null value, which is_object() filters out before update().
    const auto answer = [&](const DriveNode& node, Json more) {
        Json out{{"drive_id", DRIVE_ID},          {"file_id", node.id}, {"file_name", node.name},
                 {"parent_file_id", node.parent}, {"type", type},       {"exist", false}};
        if (more.is_object()) {
            out.update(more);
        }
        res.set_content(out.dump(), "application/json");
    };
    if (type == "folder") {
        // The lookup asks for folders only, so a file of the same name does not count as existing.
        if (const DriveNode* existing = tree_.child(parent, name, true);
            existing != nullptr && mode == "refuse") {
            return answer(*existing, {{"exist", true}});
        }
        return answer(tree_.add(parent, name, true), {});
    }
    // A missing list becomes null and fails is_array() below. The contains() test has to precede
    // body["size"], because indexing a missing key would insert it.
    const Json& parts = body.value("part_info_list", Json());
    if (!body.contains("size") || !body["size"].is_number_integer() || !parts.is_array() || parts.empty()) {
        faults_.push_back("create: file members " + body.dump());
        return fault(res, 400, "InvalidParameter", "size and part_info_list are required");
    }
    const long long size = body["size"].get<long long>();
    // With auto_rename, a second "save.sav" in the same folder is stored as "save(1).sav", and the
    // answer carries that stored name.
    const std::string stored_name = mode == "auto_rename" ? tree_.free_name(parent, name) : name;
    // Reading the flag also clears it, so one create uses it up. It comes after the checks, so a
    // refused create or a folder leaves it set. No bytes will arrive, so the node is filled with
    // `size` letters to have the declared length.
    if (std::exchange(rapid_once_, false)) {
        return answer(tree_.add(parent, stored_name, false, std::string(size_t(size), 'r')),
                      {{"rapid_upload", true}});
    }
    DriveNode& node = tree_.add(parent, stored_name, false);
    // Hides the node from find() and children() until on_complete() clears the mark, so an
    // unfinished upload is neither listed nor downloadable.
    node.pending = true;
    const std::string upload_id = "upload-" + node.id;
    // The declared size and the number of parts are kept because on_complete() checks and joins
    // the content by them.
    pending_[upload_id] = Pending{node.id, parent, stored_name, size, {}, int(parts.size())};
    Json part_list = Json::array();
    // Parts are numbered from 1 by the length of the list, whatever its entries hold. A list of
    // three gives addresses ending in /1, /2 and /3, the same numbers on_complete() walks through.
    for (int n = 1; n <= int(parts.size()); ++n) {
        part_list.push_back(Json{{"part_number", n},
                                 {"part_size", size},
                                 {"upload_url", web_.url("/part/" + upload_id + "/" + std::to_string(n) +
                                                         "?x-oss-expires=1714561200&x-oss-signature=c2ln")}});
    }
    answer(node, {{"upload_id", upload_id}, {"rapid_upload", false}, {"part_info_list", part_list}});
}

void FakeAliyunDrive::on_part(const Request& req, Response& res) {
    // Counted before any check, so refused uploads are included in content_puts().
    ++content_puts_;
    const auto xml_error = [&](int status, const std::string& code) {
        res.status = status;
        res.set_content(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code></Error>",
            "application/xml");
    };
    // The address was signed for a request without a Content-Type.
    if (req.has_header("Content-Type")) {
        faults_.push_back("part upload: Content-Type " + req.get_header_value("Content-Type"));
        return xml_error(403, "SignatureDoesNotMatch");
    }
    if (req.has_header("Authorization")) {
        faults_.push_back("part upload: carried an Authorization header");
        return xml_error(400, "InvalidArgument");
    }
    // Relies on the route's pattern capturing the upload id first and the part number second, the
    // latter as digits since stoi throws on anything else.
    const auto found = pending_.find(req.matches[1]);
    if (found == pending_.end()) {
        return xml_error(404, "NoSuchUpload");
    }
    const int number = std::stoi(req.matches[2]);
    // The first body stored under a number stays; sending that part again gets 409.
    if (found->second.parts.count(number) != 0) {
        return xml_error(409, "PartAlreadyExist");
    }
    found->second.parts[number] = req.body;
    res.set_header("ETag", "\"etag-" + std::to_string(number) + "\"");
}

void FakeAliyunDrive::on_complete(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    const auto found = pending_.find(text(body, "upload_id"));
    // The upload id alone is not enough: the file id must be the one given out with it.
    if (found == pending_.end() || found->second.file_id != text(body, "file_id")) {
        faults_.push_back("complete: unknown upload " + body.dump());
        return fault(res, 404, "NotFound.UploadId", "The resource upload_id cannot be found");
    }
    std::string content;
    for (int n = 1; n <= found->second.part_count; ++n) {
        // A part that never came reads as empty text and shows up in the size check. With 10 bytes
        // declared and only a 5-byte part 1 stored, the sum is 5 and the answer is 400.
        content += found->second.parts[n];
    }
    if (static_cast<long long>(content.size()) != found->second.size) {
        return fault(res, 400, "InvalidParameter.Size", "the uploaded size differs from the declared one");
    }
    // any() is needed here, as find() returns null for a node still pending. The tree never
    // removes nodes, so the id is still present.
    DriveNode* node = tree_.any(found->second.file_id);
    node->content = std::move(content);
    node->pending = false;
    // The upload id is spent from here on, so completing it again gets 404. The node lives in the
    // tree and outlasts this entry.
    pending_.erase(found);
    res.set_content(item(*node).dump(), "application/json");
}

void FakeAliyunDrive::on_download_url(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    const DriveNode* node = tree_.find(text(body, "file_id"));
    if (node == nullptr || node->dir) {
        return fault(res, 404, "NotFound.File", "The resource file cannot be found. file not exist");
    }
    res.set_content(Json{{"url", web_.url("/content/" + node->id + "?x-oss-signature=ZG93bg")},
                         {"expiration", "2024-05-01T10:15:00.000Z"},
                         {"method", "GET"}}
                        .dump(),
                    "application/json");
}

void FakeAliyunDrive::on_content(const Request& req, Response& res) {
    const DriveNode* node = tree_.find(req.matches[1]);
    // Tested first, so refusal wins over stalling. The node is looked up afresh, so a file trashed
    // after its address was given out is refused too.
    if (node == nullptr || download_ == Download::refused) {
        res.status = 403;
        res.set_content("<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>", "application/xml");
        return;
    }
    if (download_ == Download::whole && !stalling_) {
        res.set_content(node->content, "application/octet-stream");
        return;
    }
    // Stalling takes precedence over cut_short.
    if (stalling_) {
        web_.stall_halfway(res, node->content, stalled_);
        return;
    }
    // Announces the whole length, sends half and drops the connection.
    const std::string content = node->content;
    // The provider runs after this handler has returned, hence its own copy of the content. For 10
    // bytes the first call sends 5, and the next, at offset 5, returns false, which makes httplib
    // give up the response with 5 bytes missing.
    res.set_content_provider(content.size(), "application/octet-stream",
                             [content](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= content.size() / 2) {
                                     return false;
                                 }
                                 sink.write(content.data() + offset, content.size() / 2 - offset);
                                 return true;
                             });
}

}  // namespace orvane::test
