/*
 * Takes an upload from announcement to stored file. on_pre() opens a Task, on_hash() records its
 * hashes and may finish at once from an identical file, on_auth() signs the request text the
 * client submits, on_store_put() keeps the parts, on_store_merge() joins and verifies them, and
 * on_finish() adds the result to the tree. The steps share the Task in tasks_: a merge needs the
 * hashes from on_hash(), and on_finish() needs a completed merge. Drive calls pass admit() and
 * answer in JSON, while store requests rely on the signature and report errors in XML.
 */
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <algorithm>
#include <regex>

#include "support/fake_quark_drive.h"

// The upload: the drive's task, its signatures, the object store and the finish.
namespace orvane::test {
namespace {

constexpr const char* STORE_KEY_ID = "LTAI5fake";
constexpr const char* STORE_SECRET = "store-secret";

// Gives lower-case digits, so the hashes a client announces must be lower case to compare equal.
std::string hex(const std::string& data, QCryptographicHash::Algorithm algorithm) {
    return QCryptographicHash::hash(QByteArray::fromStdString(data), algorithm).toHex().toStdString();
}

// Encodes the 16 raw digest bytes, not their hex text, as the Content-MD5 header requires.
std::string base64_md5(const std::string& data) {
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Md5)
        .toBase64()
        .toStdString();
}

// An HMAC-SHA1 over the canonical text. on_auth() and store_signature_valid() both use it, so a
// granted key fits only a request that rebuilds to the same text byte for byte.
std::string store_signature(const std::string& canonical) {
    return std::string("OSS ") + STORE_KEY_ID + ":" +
           QMessageAuthenticationCode::hash(QByteArray::fromStdString(canonical), STORE_SECRET,
                                            QCryptographicHash::Sha1)
               .toBase64()
               .toStdString();
}

}  // namespace

void FakeQuarkDrive::on_pre(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    for (const char* member : {"ccp_hash_update", "dir_name", "file_name", "format_type", "l_created_at",
                               "l_updated_at", "pdir_fid", "size"}) {
        // Only presence is tested here; the fault names the first missing member.
        if (!body.contains(member)) {
            return protocol_fault(res, std::string("pre-upload: no ") + member);
        }
    }
    // Comes after the member check, so a malformed call does not use up the one refusal.
    if (std::exchange(refuse_pre_, false)) {
        return refuse(res, 400, 41008, "capacity limit[空间不足]");
    }
    const std::string parent = text(body, "pdir_fid");
    if (!tree_.is_folder(parent)) {
        return refuse(res, 400, 41005, "file not exist");
    }
    // Tasks are not erased, so the count plus one gives an unused number.
    const std::string task_id = "task-" + std::to_string(tasks_.size() + 1);
    // Filled by position, so it depends on the order of the first four fields of Task.
    Task task{task_id, parent, text(body, "file_name"), body["size"].get<long long>()};
    task.auth_info = "auth-info-" + task_id;
    tasks_[task_id] = task;
    // The client has to hand several of these values back: on_auth() compares auth_info, the merge
    // compares callbackBody and on_finish() compares obj_key. The store accepts puts only with the
    // bucket in front of the host in upload_url.
    answer(res,
           Json{{"task_id", task_id},
                {"finish", false},
                {"upload_id", "uid-" + task_id},
                {"obj_key", "orvane-fake/" + task_id},
                {"upload_url", "http://localhost:" + std::to_string(web_.port())},
                {"fid", ""},
                {"bucket", BUCKET},
                {"callback", Json{{"callbackUrl", "https://auth-callback.fake/upload"},
                                  {"callbackBody", "task_id=" + task_id}}},
                {"format_type", text(body, "format_type")},
                {"size", task.size},
                {"auth_info", task.auth_info}},
           Json{{"part_thread", 3}, {"part_size", part_size_}});
}

void FakeQuarkDrive::on_hash(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    const auto task = tasks_.find(text(body, "task_id"));
    const std::string md5 = text(body, "md5");
    const std::string sha1 = text(body, "sha1");
    // Checks the length alone: 32 hex digits for MD5 and 40 for SHA-1.
    if (task == tasks_.end() || md5.size() != 32 || sha1.size() != 40) {
        return protocol_fault(res, "hash: members " + body.dump());
    }
    // Kept even when no file matches, because the merge compares the joined content with them.
    task->second.md5 = md5;
    task->second.sha1 = sha1;
    // Looks for identical content only among the files of the target folder. On a match the file
    // is added without a store upload; the task is not marked as merged, so on_finish() would
    // refuse it.
    for (const DriveNode* node : tree_.children(task->second.parent)) {
        if (!node->dir && hex(node->content, QCryptographicHash::Md5) == md5 &&
            hex(node->content, QCryptographicHash::Sha1) == sha1) {
            // Copied before add() changes the tree the node belongs to.
            const std::string content = node->content;
            tree_.add(task->second.parent, tree_.free_name(task->second.parent, task->second.name), false,
                      content);
            return answer(res, Json{{"finish", true}});
        }
    }
    answer(res, Json{{"finish", false}});
}

void FakeQuarkDrive::on_auth(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    const auto task = tasks_.find(text(body, "task_id"));
    const std::string meta = text(body, "auth_meta");
    // Expects verb, Content-MD5, content type and date on separate lines, then at least one x-oss
    // header line and the resource. Only the MD5 line may be empty, since a part can be sent
    // without one. A resource has the form
    // /ul-zb/orvane-fake/task-1?partNumber=1&uploadId=uid-task-1.
    const std::regex shape(R"(^(PUT|POST)\n[^\n]*\n[^\n]+\n[^\n]+\n(x-oss-[a-z-]+:[^\n]*\n)+/)" +
                           std::string(BUCKET) + R"(/orvane-fake/task-\d+\?.+$)");
    if (task == tasks_.end() || text(body, "auth_info") != task->second.auth_info ||
        !std::regex_match(meta, shape)) {
        return protocol_fault(res, "auth: members " + body.dump());
    }
    answer(res, Json{{"auth_key", store_signature(meta)}, {"speed", 0}, {"headers", Json::array()}});
}

bool FakeQuarkDrive::store_signature_valid(const Request& req, const std::string& resource) const {
    // The signed text needs lower-case header names in sorted order; the map sorts them however
    // the client sent them.
    std::map<std::string, std::string> oss_headers;
    for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (lower.rfind("x-oss-", 0) == 0) {
            oss_headers[lower] = value;
        }
    }
    // An absent header leaves an empty line, so the later lines keep their places.
    std::string canonical = req.method + "\n" + req.get_header_value("Content-MD5") + "\n" +
                            req.get_header_value("Content-Type") + "\n" + req.get_header_value("x-oss-date") +
                            "\n";
    for (const auto& [name, value] : oss_headers) {
        canonical += name + ":" + value + "\n";
    }
    canonical += resource;
    return req.get_header_value("Authorization") == store_signature(canonical);
}

void FakeQuarkDrive::on_store_put(const Request& req, Response& res) {
    // Counts rejected puts too, but a stalled one only after its hold is over.
    ++store_puts_;
    const auto task = tasks_.find(req.matches[1]);
    const std::string host = std::string(BUCKET) + ".localhost:" + std::to_string(web_.port());
    if (req.get_header_value("Host") != host || req.get_header_value("Referer").empty()) {
        faults_.push_back("store put: Host " + req.get_header_value("Host"));
        return xml_error(res, 400, "InvalidBucketName");
    }
    if (task == tasks_.end() || req.get_param_value("uploadId") != "uid-" + task->first) {
        return xml_error(res, 404, "NoSuchUpload");
    }
    // Rebuilt with partNumber before uploadId whatever the order in the request, so the client
    // must sign them in this order.
    const std::string resource = "/" + std::string(BUCKET) + "/orvane-fake/" + task->first +
                                 "?partNumber=" + req.get_param_value("partNumber") + "&uploadId=uid-" +
                                 task->first;
    if (!store_signature_valid(req, resource)) {
        faults_.push_back("store put: signature does not match " + resource);
        return xml_error(res, 403, "SignatureDoesNotMatch");
    }
    // The quotes belong to the value and the digits are upper case; the merge compares this exact
    // text.
    const std::string etag =
        "\"" + QByteArray::fromStdString(hex(req.body, QCryptographicHash::Md5)).toUpper().toStdString() +
        "\"";
    // Keyed by part number, so sending a part again replaces the earlier one.
    task->second.parts[std::stoi(req.get_param_value("partNumber"))] = {req.body, etag};
    res.set_header("ETag", etag);
}

void FakeQuarkDrive::on_store_merge(const Request& req, Response& res) {
    const auto task = tasks_.find(req.matches[1]);
    if (task == tasks_.end() || req.get_param_value("uploadId") != "uid-" + task->first) {
        return xml_error(res, 404, "NoSuchUpload");
    }
    const std::string resource =
        "/" + std::string(BUCKET) + "/orvane-fake/" + task->first + "?uploadId=uid-" + task->first;
    if (!store_signature_valid(req, resource)) {
        faults_.push_back("merge: signature does not match");
        return xml_error(res, 403, "SignatureDoesNotMatch");
    }
    if (req.get_header_value("Content-MD5") != base64_md5(req.body)) {
        faults_.push_back("merge: Content-MD5");
        return xml_error(res, 400, "InvalidDigest");
    }
    // Text that does not decode to JSON becomes a discarded value and fails the object check
    // below.
    const Json callback =
        Json::parse(QByteArray::fromBase64(QByteArray::fromStdString(req.get_header_value("x-oss-callback")))
                        .toStdString(),
                    nullptr, false);
    if (!callback.is_object() || text(callback, "callbackBody") != "task_id=" + task->first) {
        faults_.push_back("merge: x-oss-callback");
        return xml_error(res, 400, "InvalidArgument");
    }
    // The ETag is taken as raw text, so its quotes must stand literally in the XML, not as
    // entities.
    const std::regex part(R"(<Part>\s*<PartNumber>(\d+)</PartNumber>\s*<ETag>([^<]*)</ETag>\s*</Part>)");
    std::string content;
    // Part numbers must run 1, 2, 3 without gaps or repeats. A list of 1 and 3 fails at its second
    // entry, where 2 is expected.
    int expected = 1;
    for (auto it = std::sregex_iterator(req.body.begin(), req.body.end(), part); it != std::sregex_iterator();
         ++it, ++expected) {
        const auto stored = task->second.parts.find(std::stoi((*it)[1].str()));
        if (std::stoi((*it)[1].str()) != expected || stored == task->second.parts.end() ||
            stored->second.second != (*it)[2].str()) {
            faults_.push_back("merge: part list " + req.body);
            return xml_error(res, 400, "InvalidPart");
        }
        content += stored->second.first;
    }
    // expected ends one past the number of listed parts: three parts leave it at 4. The first test
    // thus catches stored parts that the list omits, the others a wrong size or hash.
    if (expected - 1 != int(task->second.parts.size()) ||
        static_cast<long long>(content.size()) != task->second.size ||
        hex(content, QCryptographicHash::Md5) != task->second.md5 ||
        hex(content, QCryptographicHash::Sha1) != task->second.sha1) {
        faults_.push_back("merge: the content is not what the task announced");
        return xml_error(res, 400, "InvalidPart");
    }
    // Set only after all checks, so a failed merge leaves the parts in place and can be tried
    // again.
    task->second.content = std::move(content);
    task->second.merged = true;
    res.set_content(R"({"status":"OK"})", "application/json");
}

void FakeQuarkDrive::on_finish(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    const auto task = tasks_.find(text(body, "task_id"));
    if (task == tasks_.end() || text(body, "obj_key") != "orvane-fake/" + task->first) {
        return protocol_fault(res, "finish: members " + body.dump());
    }
    // Reaching this too early is refused but not recorded as a fault.
    if (!task->second.merged) {
        return refuse(res, 400, 41010, "upload not finished");
    }
    const Task& done = task->second;
    // The free name is chosen now, not at pre-upload, so files added to the folder in the meantime
    // are taken into account.
    answer(
        res,
        Json{{"fid", tree_.add(done.parent, tree_.free_name(done.parent, done.name), false, done.content).id},
             {"finish", true}});
}

}  // namespace orvane::test
