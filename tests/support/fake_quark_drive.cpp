/*
 * Serves a drive client's HTTPS calls on loopback from an in-memory file tree, covering listing,
 * folders, downloads and deletion. The constructor registers the routes and then starts the
 * server. A drive API call normally passes admit(), which records it, checks query, headers and
 * cookie and may renew the cookie, before its handler touches the tree and replies through
 * answer(), refuse() or protocol_fault(). Handlers run wrapped in locked(), while the public knobs
 * take mutex_ themselves, except for the atomic stall flag. Deletion takes two calls: on_delete()
 * hands out a task id and on_task() removes the file.
 */
#include "support/fake_quark_drive.h"

#include <QCryptographicHash>
#include <algorithm>
#include <regex>

namespace orvane::test {
namespace {

constexpr const char* PUS = "pus-fixed";

// Works in a single pass over the input, so the ampersand of an entity just written is not escaped
// again: a&b becomes a&amp;b. Bytes of multi-byte UTF-8 characters match no case and pass through
// unchanged.
std::string html_escaped(const std::string& name) {
    std::string out;
    for (const char c : name) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string cookie_value(const std::string& cookie, const std::string& name) {
    // The name must follow the start or a semicolon, so it cannot match the tail of a longer
    // cookie name. It enters the pattern unescaped and must hold no regex metacharacters. With
    // "__pus=pus-fixed; __puus=puus-1", asking for __puus gives puus-1; a missing cookie gives an
    // empty string.
    const std::regex pair("(?:^|;)\\s*" + name + "=([^;]*)");
    std::smatch match;
    return std::regex_search(cookie, match, pair) ? match[1].str() : std::string();
}

// Also valid for the object store's bucket host; made once per test process.
const TestCertificate& store_certificate() {
    // Members are initialised in declaration order, and the certificate's initialiser uses
    // dir.path(), so dir has to stay first.
    struct Shared {
        TempDir dir;
        TestCertificate certificate =
            make_test_certificate(dir.path(), {std::string(FakeQuarkDrive::BUCKET) + ".localhost"});
    };
    // A static lives until the process ends, so the returned reference and the certificate path in
    // endpoints() outlast each drive object.
    static const Shared shared;
    return shared.certificate;
}

}  // namespace

// The code goes into the XML as it is, so pass only plain words without markup characters.
void FakeQuarkDrive::xml_error(Response& res, int status, const std::string& code) {
    res.status = status;
    res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code></Error>",
                    "application/xml");
}

FakeQuarkDrive::FakeQuarkDrive()
    : FakeDriveServer("0", "qf"), web_(HttpsTestServer::Scheme::https, store_certificate()) {
    // Routes are registered before the server starts, so no request can arrive while handlers are
    // still being added.
    route();
    web_.start();
}

FakeQuarkDrive::~FakeQuarkDrive() {
    // The handlers use members declared after web_, which are destroyed before it. Stopping here
    // ends the serving while that state still exists.
    web_.stop();
}

DriveEndpoints FakeQuarkDrive::endpoints() const {
    // The first address carries the prefix of the API routes; the second is the server root, under
    // which the account page is routed.
    return DriveEndpoints{web_.url("/1/clouddrive"), web_.base_url(), store_certificate().cert_path};
}

// A snapshot: once admit() renews `__puus`, a string returned earlier is refused. Only `__pus` and
// `__puus` are checked by cookie_valid(); the other two pairs just travel along.
std::string FakeQuarkDrive::cookie() const {
    const std::lock_guard lock(mutex_);
    return "b-user-id=fake-user; __pus=" + std::string(PUS) + "; __puus=" + puus_ + "; __kp=kp-1";
}

std::string FakeQuarkDrive::puus() const {
    const std::lock_guard lock(mutex_);
    return puus_;
}

Json FakeQuarkDrive::settings() const {
    // Fetched once so that both entries hold the same cookie even if a renewal comes in between.
    // cookie() takes mutex_, so this method does not lock.
    const std::string browser_cookie = cookie();
    return Json{{"cloud_provider", "quark"},
                {"cloud_access_token", "cookie_auth"},
                {"cloud_refresh_token", browser_cookie},
                {"quark_cookie", browser_cookie}};
}

// Used up by the next call that passes admit(). Refused calls, the account page and a canned
// member answer leave it pending.
void FakeQuarkDrive::renew_cookie_on_next_answer() {
    const std::lock_guard lock(mutex_);
    renew_next_ = true;
}

// No method logs in again, so this holds for the rest of the object's life.
void FakeQuarkDrive::end_login() {
    const std::lock_guard lock(mutex_);
    logged_in_ = false;
}

// Reported to the client in the next pre-upload answer. The store does not compare arriving parts
// with it.
void FakeQuarkDrive::set_part_size(long long bytes) {
    const std::lock_guard lock(mutex_);
    part_size_ = bytes;
}

void FakeQuarkDrive::refuse_next_pre_upload() {
    const std::lock_guard lock(mutex_);
    refuse_pre_ = true;
}

// Stays in force for later member calls too; a null value brings back the normal answer.
void FakeQuarkDrive::answer_member_with(Json answer) {
    const std::lock_guard lock(mutex_);
    member_answer_ = std::move(answer);
}

void FakeQuarkDrive::set_download(Download mode) {
    const std::lock_guard lock(mutex_);
    download_ = mode;
}

// Sets an atomic without mutex_, because the store's put route and the content provider read it
// while not holding the lock. It takes precedence over the mode from set_download().
void FakeQuarkDrive::stall_transfers() {
    stalling_ = true;
}

int FakeQuarkDrive::store_puts() const {
    const std::lock_guard lock(mutex_);
    return store_puts_;
}

// Returns a copy made under the lock, so the caller can read it while requests go on. Calls that
// admit() turned down are included, since it records the cookie before its checks.
std::vector<std::string> FakeQuarkDrive::cookies_seen(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    const auto found = cookies_.find(path);
    return found == cookies_.end() ? std::vector<std::string>() : found->second;
}

void FakeQuarkDrive::route() {
    auto& routes = web_.server();
    routes.Get("/1/clouddrive/member", locked(&FakeQuarkDrive::on_member));
    routes.Get("/account/info", locked(&FakeQuarkDrive::on_account));
    routes.Get("/1/clouddrive/file/sort", locked(&FakeQuarkDrive::on_sort));
    routes.Post("/1/clouddrive/file", locked(&FakeQuarkDrive::on_make_folder));
    routes.Post("/1/clouddrive/file/upload/pre", locked(&FakeQuarkDrive::on_pre));
    routes.Post("/1/clouddrive/file/update/hash", locked(&FakeQuarkDrive::on_hash));
    routes.Post("/1/clouddrive/file/upload/auth", locked(&FakeQuarkDrive::on_auth));
    routes.Post("/1/clouddrive/file/upload/finish", locked(&FakeQuarkDrive::on_finish));
    routes.Post("/1/clouddrive/file/download", locked(&FakeQuarkDrive::on_download));
    routes.Post("/1/clouddrive/file/delete", locked(&FakeQuarkDrive::on_delete));
    routes.Get("/1/clouddrive/task", locked(&FakeQuarkDrive::on_task));
    routes.Put(R"(/orvane-fake/(task-\d+))",
               [this, put = locked(&FakeQuarkDrive::on_store_put)](const Request& req, Response& res) {
                   if (stalling_) {
                       ++stalled_;
                       web_.linger(std::chrono::minutes(2));  // outside the lock: other calls go on
                   }
                   put(req, res);
               });
    routes.Post(R"(/orvane-fake/(task-\d+))", locked(&FakeQuarkDrive::on_store_merge));
    // Download links are built from node ids, so this pattern has to agree with the "qf" prefix
    // given to the base class.
    routes.Get(R"(/quark-content/(qf\d+))", locked(&FakeQuarkDrive::on_content));
}

// Reads the log-in state without locking, so it relies on the caller already holding the lock. The
// order of the cookie pairs and extra pairs do not matter.
bool FakeQuarkDrive::cookie_valid(const Request& req) const {
    const std::string cookie = req.get_header_value("Cookie");
    return logged_in_ && cookie_value(cookie, "__puus") == puus_ && cookie_value(cookie, "__pus") == PUS;
}

void FakeQuarkDrive::answer(Response& res, Json data, Json metadata) {
    res.set_content(Json{{"status", 200},
                         {"code", 0},
                         {"message", "ok"},
                         {"timestamp", 1714557600},
                         {"data", std::move(data)},
                         {"metadata", std::move(metadata)}}
                        .dump(),
                    "application/json");
}

// For well-formed calls that the drive declines, such as an unknown folder. The HTTP status is
// repeated in the body, while code is the drive's own number. Nothing is added to faults_.
void FakeQuarkDrive::refuse(Response& res, int status, long long code, const std::string& message) {
    res.status = status;
    res.set_content(Json{{"status", status},
                         {"code", code},
                         {"message", message},
                         {"timestamp", 1714557600},
                         {"data", nullptr}}
                        .dump(),
                    "application/json");
}

// For calls a correct client would not send: the reason is kept in faults_, where a test can find
// it even if the client swallows the error.
void FakeQuarkDrive::protocol_fault(Response& res, const std::string& what) {
    faults_.push_back(what);
    refuse(res, 400, 10001, "bad request: " + what);
}

// The query and browser headers are checked before the cookie, so a malformed call counts as a
// fault even after the log-in has ended. A caller must return at once on false, because the
// response is already filled.
bool FakeQuarkDrive::admit(const Request& req, Response& res, Json& body, bool has_body) {
    // Recorded ahead of the checks, so refused calls count too; bodies_ gets only those that
    // passed.
    ++calls_[req.path];
    cookies_[req.path].push_back(req.get_header_value("Cookie"));
    if (req.get_param_value("pr") != "ucpro" || req.get_param_value("fr") != "pc") {
        protocol_fault(res, req.path + ": without pr=ucpro&fr=pc");
        return false;
    }
    if (req.get_header_value("User-Agent").find("Mozilla/5.0") == std::string::npos ||
        req.get_header_value("Referer") != web_.base_url() + "/") {
        protocol_fault(res, req.path + ": not a browser's agent and Referer");
        return false;
    }
    if (!cookie_valid(req)) {
        refuse(res, 401, 31001, "require login [guest]");
        return false;
    }
    if (has_body) {
        // With exceptions switched off, broken JSON gives a discarded value, which is not an
        // object and so fails the check below. The content type is compared by prefix, which lets
        // a charset follow.
        body = Json::parse(req.body, nullptr, false);
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0 || !body.is_object()) {
            protocol_fault(res, req.path + ": body is not a JSON object");
            return false;
        }
        bodies_[req.path].push_back(body);
    }
    // Reads and clears the flag in one step, after the checks, so a refused call does not use up
    // the renewal. renewals_ starts at 1, making the first new value puus-2. If the handler
    // refuses the call later, the new cookie still goes out with that answer.
    if (std::exchange(renew_next_, false)) {
        puus_ = "puus-" + std::to_string(++renewals_);
        // A second cookie with an Expires date shows that commas inside attributes are not cookie breaks.
        res.set_header("Set-Cookie", "ctoken=c1; Expires=Wed, 21 Oct 2030 07:28:00 GMT; Path=/");
        // set_header() adds a header instead of replacing one of the same name, so both cookies
        // are sent.
        res.set_header("Set-Cookie",
                       "__puus=" + puus_ + "; Max-Age=2592000; Domain=quark.cn; Path=/; HttpOnly");
    }
    return true;
}

void FakeQuarkDrive::on_member(const Request& req, Response& res) {
    Json none;
    // Skips admit(): the cookie is neither checked nor recorded, only the call is counted.
    if (!member_answer_.is_null()) {
        ++calls_[req.path];
        res.set_content(member_answer_.dump(), "application/json");
        return;
    }
    if (!admit(req, res, none, false)) {
        return;
    }
    answer(res,
           Json{{"member_type", "NORMAL"}, {"total_capacity", 10995116277760LL}, {"use_capacity", 1024}});
}

// Does its own recording because this page takes a different query from the drive API and would
// fail admit(). A wrong query is noted as a fault but still answered.
void FakeQuarkDrive::on_account(const Request& req, Response& res) {
    ++calls_[req.path];
    cookies_[req.path].push_back(req.get_header_value("Cookie"));
    if (req.get_param_value("fr") != "pc" || req.get_param_value("platform") != "pc") {
        faults_.push_back("account: query");
    }
    // A bad cookie still gives success with an empty data object, so a client has to look for the
    // nickname to tell whether it is logged in.
    const Json data = cookie_valid(req) ? Json{{"nickname", NICKNAME}, {"avatarUri", ""}} : Json::object();
    res.set_content(Json{{"success", true}, {"code", "OK"}, {"msg", ""}, {"data", data}}.dump(),
                    "application/json");
}

void FakeQuarkDrive::on_sort(const Request& req, Response& res) {
    Json none;
    if (!admit(req, res, none, false)) {
        return;
    }
    if (req.has_param("page") || req.has_param("size") || !req.has_param("_page") ||
        !req.has_param("_size")) {
        return protocol_fault(res, "sort: paging is _page and _size");
    }
    const std::string parent = req.get_param_value("pdir_fid");
    if (!tree_.is_folder(parent)) {
        return refuse(res, 400, 41005, "file not exist");
    }
    // Pages count from 1, and lower numbers are raised to 1. The size is held between 1 and 100,
    // so asking for 500 gives pages of 100, and the metadata reports the size actually used.
    const long long page = std::max(1LL, std::stoll(req.get_param_value("_page")));
    const long long size = std::clamp(std::stoll(req.get_param_value("_size")), 1LL, 100LL);
    std::vector<const DriveNode*> children = tree_.children(parent);
    // Folders come first, then newer entries before older ones. Equal entries keep the tree's
    // order, which also applies under other sort values.
    if (req.get_param_value("_sort") == "file_type:asc,updated_at:desc") {
        std::stable_sort(children.begin(), children.end(), [](const DriveNode* a, const DriveNode* b) {
            return a->dir != b->dir ? a->dir : a->updated_ms > b->updated_ms;
        });
    }
    Json list = Json::array();
    // With 150 children and size 100, page 2 runs from index 100 to 149. A page past the end gives
    // an empty list, not an error.
    for (size_t i = size_t((page - 1) * size); i < children.size() && i < size_t(page * size); ++i) {
        const DriveNode& node = *children[i];
        list.push_back(Json{{"fid", node.id},
                            {"file_name", html_escaped(node.name)},
                            {"pdir_fid", node.parent},
                            {"size", node.dir ? 0 : static_cast<long long>(node.content.size())},
                            {"dir", node.dir},
                            {"file", !node.dir},
                            {"format_type", node.dir ? "" : "application/octet-stream"},
                            {"created_at", node.created_ms},
                            {"updated_at", node.updated_ms}});
    }
    // Taken before the list is moved into the answer, as its size could not be relied on
    // afterwards. `_count` is this page's length, `_total` that of the whole folder.
    const size_t count = list.size();
    answer(res, Json{{"list", std::move(list)}},
           Json{{"_total", children.size()}, {"_page", page}, {"_size", size}, {"_count", count}});
}

void FakeQuarkDrive::on_make_folder(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    const std::string parent = text(body, "pdir_fid");
    const std::string name = text(body, "file_name");
    // dir_path must be present and empty, hence the separate contains() test.
    if (name.empty() || !body.contains("dir_path") || text(body, "dir_path") != "" ||
        !body.contains("dir_init_lock")) {
        return protocol_fault(res, "make folder: members " + body.dump());
    }
    if (!tree_.is_folder(parent)) {
        return refuse(res, 400, 41005, "file not exist");
    }
    // A taken folder name is refused, whereas a finished upload gets a free name instead.
    if (tree_.child(parent, name, true) != nullptr) {
        return refuse(res, 400, 23008, "file is doloading[同名冲突]");
    }
    answer(res, Json{{"finish", true}, {"fid", tree_.add(parent, name, true).id}});
}

void FakeQuarkDrive::on_download(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    const Json fids = body.value("fids", Json());
    if (!fids.is_array() || fids.empty()) {
        return protocol_fault(res, "download: members " + body.dump());
    }
    Json data = Json::array();
    // One unknown id or folder refuses the whole request, and the entries gathered so far are
    // dropped.
    for (const Json& fid : fids) {
        const DriveNode* node = fid.is_string() ? tree_.find(fid.get<std::string>()) : nullptr;
        if (node == nullptr || node->dir) {
            return refuse(res, 400, 41005, "file not exist");
        }
        data.push_back(Json{{"fid", node->id},
                            {"file_name", html_escaped(node->name)},
                            {"size", node->content.size()},
                            {"download_url", web_.url("/quark-content/" + node->id + "?auth=c2lnbmVk")}});
    }
    answer(res, data);
}

void FakeQuarkDrive::on_content(const Request& req, Response& res) {
    const DriveNode* node = tree_.find(req.matches[1]);
    if (!cookie_valid(req) || req.get_header_value("Referer") != web_.base_url() + "/" ||
        req.get_header_value("User-Agent").find("Mozilla/5.0") == std::string::npos) {
        faults_.push_back("content: without the cookie, Referer or browser agent");
        return xml_error(res, 403, "AccessDenied");
    }
    if (node == nullptr) {
        return xml_error(res, 404, "NoSuchKey");
    }
    // Copied because the providers below run after this handler has returned and the lock is
    // released, when the node may already be gone.
    const std::string content = node->content;
    if (stalling_) {
        // The full length is announced. For 10 bytes, the first call sends 5 and the next comes
        // with offset 5, where it is counted and held; returning false then breaks off the
        // transfer.
        res.set_content_provider(content.size(), "application/octet-stream",
                                 [this, content](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset < content.size() / 2) {
                                         sink.write(content.data() + offset, content.size() / 2 - offset);
                                         return true;
                                     }
                                     ++stalled_;
                                     web_.linger(std::chrono::minutes(2));
                                     return false;
                                 });
        return;
    }
    if (download_ == Download::whole) {
        res.set_content(content, "application/octet-stream");
        return;
    }
    // Announces the full length but stops halfway: of 9 bytes 4 arrive, and the client has to
    // notice the shortfall.
    res.set_content_provider(content.size(), "application/octet-stream",
                             [content](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= content.size() / 2) {
                                     return false;
                                 }
                                 sink.write(content.data() + offset, content.size() / 2 - offset);
                                 return true;
                             });
}

void FakeQuarkDrive::on_delete(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    const Json files = body.value("filelist", Json());
    // Takes exactly one file per call. exclude_fids has to be sent as an empty array; leaving it
    // out gives null, which does not compare equal.
    if (body.value("action_type", 0) != 2 || !files.is_array() || files.size() != 1 ||
        body.value("exclude_fids", Json()) != Json::array()) {
        return protocol_fault(res, "delete: members " + body.dump());
    }
    const DriveNode* node = files[0].is_string() ? tree_.find(files[0].get<std::string>()) : nullptr;
    if (node == nullptr) {
        return refuse(res, 400, 41005, "file not exist");
    }
    // Entries are not erased, so the count plus one is a new id: del-1, then del-2. The file stays
    // in the tree until on_task() is asked about it.
    const std::string task_id = "del-" + std::to_string(delete_tasks_.size() + 1);
    delete_tasks_[task_id] = node->id;
    answer(res, Json{{"task_id", task_id}, {"finish", false}});
}

void FakeQuarkDrive::on_task(const Request& req, Response& res) {
    Json none;
    if (!admit(req, res, none, false)) {
        return;
    }
    const auto task = delete_tasks_.find(req.get_param_value("task_id"));
    if (task == delete_tasks_.end() || !req.has_param("retry_index")) {
        return protocol_fault(res, "task: query");
    }
    // The deletion runs in the background and is done by the time anyone asks.
    if (tree_.find(task->second) != nullptr) {
        tree_.trash(task->second);
    }
    answer(res, Json{{"task_id", task->first}, {"task_type", 2}, {"task_title", "删除文件"}, {"status", 2}});
}

}  // namespace orvane::test
