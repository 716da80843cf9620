/*
 * Plays the drive's HTTP API for tests, over an in-memory tree of files and folders. The token,
 * drive info, search, list and trash handlers first pass admit(), which counts the call, applies
 * rate limits and checks headers, body, token and drive id; when it refuses, the answer is already
 * written and the handler just returns. Requests that break the protocol are also noted in
 * faults_, while refusals that a correct client can meet, such as an expired token, are not. Tests
 * steer the answers through setters that change the state the handlers read, mostly under mutex_.
 */
#include "support/fake_aliyun_drive.h"

#include <QDateTime>
#include <algorithm>
#include <cctype>
#include <optional>

namespace orvane::test {
namespace {

// Milliseconds since the epoch as UTC text: 0 becomes "1970-01-01T00:00:00.000Z".
std::string iso_time(long long ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// The search conditions the service understands: `key = 'value'` joined by "and", with \' and
// \\ inside the quotes. Null when the text does not parse.
std::optional<std::map<std::string, std::string>> conditions(const std::string& query) {
    // For example, `name = 'a\'b' and type = 'file'` yields name → a'b and type → file. A key
    // given twice keeps its last value.
    std::map<std::string, std::string> parsed;
    size_t i = 0;
    const auto skip = [&] {
        while (i < query.size() && query[i] == ' ') {
            ++i;
        }
    };
    while (true) {
        skip();
        const size_t key_start = i;
        // The cast matters because isalnum is undefined for negative char values, which UTF-8
        // bytes can be.
        while (i < query.size() && (std::isalnum(static_cast<unsigned char>(query[i])) || query[i] == '_')) {
            ++i;
        }
        const std::string key = query.substr(key_start, i - key_start);
        skip();
        // An empty query stops here as well, since it has no key; so does any operator other than
        // "=".
        if (key.empty() || i >= query.size() || query[i] != '=') {
            return std::nullopt;
        }
        ++i;
        skip();
        if (i >= query.size() || query[i] != '\'') {
            return std::nullopt;
        }
        ++i;
        std::string value;
        for (; i < query.size() && query[i] != '\''; ++i) {
            // A backslash takes the next character literally, so an escaped quote does not end the
            // value.
            if (query[i] == '\\' && i + 1 < query.size()) {
                ++i;
            }
            value += query[i];
        }
        // The text ran out before the closing quote.
        if (i >= query.size()) {
            return std::nullopt;
        }
        ++i;
        parsed[key] = value;
        skip();
        // The one successful way out is right after a complete condition. A trailing "and" goes
        // round again and fails on the empty key.
        if (i == query.size()) {
            return parsed;
        }
        if (query.compare(i, 3, "and") != 0) {
            return std::nullopt;
        }
        i += 3;
    }
}

}  // namespace

// Routes are registered before the server starts, so no request can arrive ahead of its handler.
FakeAliyunDrive::FakeAliyunDrive() : FakeDriveServer("root", "af") {
    route();
    web_.start();
}

// Stopped here, while the members still exist, because the routed handlers reach into this object.
FakeAliyunDrive::~FakeAliyunDrive() {
    web_.stop();
}

DriveEndpoints FakeAliyunDrive::endpoints() const {
    return DriveEndpoints{web_.base_url(), web_.base_url(), test_certificate().cert_path};
}

// The refresh token is empty, so a test of renewal has to put one from issue_refresh_token() into
// the settings itself.
Json FakeAliyunDrive::settings() const {
    const std::lock_guard lock(mutex_);
    return Json{{"cloud_provider", "aliyun"},    {"cloud_access_token", access_token_},
                {"cloud_refresh_token", ""},     {"aliyun_drive_id", DRIVE_ID},
                {"aliyun_client_id", CLIENT_ID}, {"aliyun_client_secret", CLIENT_SECRET}};
}

// Shares its counter with on_token(), so numbers do not repeat: after "refresh-5" the next renewal
// makes "access-6" and "refresh-6". Tokens issued earlier stay valid until used or cleared.
std::string FakeAliyunDrive::issue_refresh_token() {
    const std::lock_guard lock(mutex_);
    const std::string token = "refresh-" + std::to_string(++issued_);
    refresh_tokens_.insert(token);
    return token;
}

std::string FakeAliyunDrive::access_token() const {
    const std::lock_guard lock(mutex_);
    return access_token_;
}

// "expired" is a marker that admit() looks for; calls that need a token get 401 until on_token()
// puts a new one in its place.
void FakeAliyunDrive::expire_access_token() {
    const std::lock_guard lock(mutex_);
    access_token_ = "expired";
}

// The current access token keeps working; only the next renewal fails.
void FakeAliyunDrive::expire_refresh_tokens() {
    const std::lock_guard lock(mutex_);
    refresh_tokens_.clear();
}

// Holds for the next successful token answer only, as on_token() empties the list when it uses it.
void FakeAliyunDrive::omit_from_token_answer(std::vector<std::string> members) {
    const std::lock_guard lock(mutex_);
    omitted_ = std::move(members);
}

// Applies to one token request. The status must not be 0, which stands for no forced answer.
void FakeAliyunDrive::answer_token_with(int status, std::string body) {
    const std::lock_guard lock(mutex_);
    forced_status_ = status;
    forced_body_ = std::move(body);
}

// The path has to equal the request's path exactly. A second call for the same path replaces the
// count and the wait that were left.
void FakeAliyunDrive::rate_limit(const std::string& path, int times, int wait_ms) {
    const std::lock_guard lock(mutex_);
    rate_limits_[path] = {times, wait_ms};
}

void FakeAliyunDrive::answer_rapid_upload_once() {
    const std::lock_guard lock(mutex_);
    rapid_once_ = true;
}

void FakeAliyunDrive::set_download(Download mode) {
    const std::lock_guard lock(mutex_);
    download_ = mode;
}

void FakeAliyunDrive::stall_transfers() {
    stalling_ = true;
}

// From here on, refusals of an access or refresh token repeat the presented credential in their
// message, so it reaches the client as part of the error text.
void FakeAliyunDrive::echo_credentials_in_errors() {
    const std::lock_guard lock(mutex_);
    echo_ = true;
}

int FakeAliyunDrive::content_puts() const {
    const std::lock_guard lock(mutex_);
    return content_puts_;
}

// Only writes the answer. Noting a protocol fault in faults_ is left to the caller, which decides
// whether the client was at fault.
void FakeAliyunDrive::fault(Response& res, int status, const std::string& code, const std::string& message) {
    res.status = status;
    res.set_content(Json{{"code", code}, {"message", message}, {"requestId", "req-1"}}.dump(),
                    "application/json");
}

void FakeAliyunDrive::route() {
    auto& routes = web_.server();
    const auto api = [&](const char* path, void (FakeAliyunDrive::*handler)(const Request&, Response&)) {
        routes.Post(path, locked(handler));
    };
    api("/oauth/access_token", &FakeAliyunDrive::on_token);
    api("/adrive/v1.0/user/getDriveInfo", &FakeAliyunDrive::on_drive_info);
    api("/adrive/v1.0/openFile/search", &FakeAliyunDrive::on_search);
    api("/adrive/v1.0/openFile/create", &FakeAliyunDrive::on_create);
    api("/adrive/v1.0/openFile/complete", &FakeAliyunDrive::on_complete);
    api("/adrive/v1.0/openFile/list", &FakeAliyunDrive::on_list);
    api("/adrive/v1.0/openFile/getDownloadUrl", &FakeAliyunDrive::on_download_url);
    api("/adrive/v1.0/openFile/recyclebin/trash", &FakeAliyunDrive::on_trash);
    // The pattern takes an id without slashes and a number, as in "/part/u1/3". The locked handler
    // is built once and captured, so that the stall can come before it takes the lock.
    routes.Put(R"(/part/([^/]+)/(\d+))", [this, part = locked(&FakeAliyunDrive::on_part)](const Request& req,
                                                                                          Response& res) {
        // The part is counted before the wait begins, so the count shows that a transfer is
        // hanging. Once the wait is over, the part is handled like any other.
        if (stalling_) {
            ++stalled_;
            web_.linger(std::chrono::minutes(2));  // outside the lock: the drive answers other calls
        }
        part(req, res);
    });
    routes.Get(R"(/content/([^/]+))", locked(&FakeAliyunDrive::on_content));
}

// True means that the handler may go on with `body`; false means that `res` already holds the
// refusal. The order of the checks decides which error a request with several problems gets.
bool FakeAliyunDrive::admit(const Request& req, Response& res, Json& body, bool needs_token) {
    // Counted before any check, so refused calls are included.
    ++calls_[req.path];
    // A path without a limit gets a zero entry here and passes. After rate_limit(path, 2, 50), two
    // calls get 429 with a wait of 50 and the third goes on. A limited call is neither checked for
    // faults nor recorded in bodies_.
    if (auto& [times, wait_ms] = rate_limits_[req.path]; times > 0) {
        --times;
        res.set_header("x-retry-after", std::to_string(wait_ms));
        fault(res, 429, "TooManyRequests", "请求过快，请等待 x-retry-after 毫秒后再请求");
        return false;
    }
    if (req.get_header_value("User-Agent").empty()) {
        faults_.push_back(req.path + ": no User-Agent");
        fault(res, 400, "InvalidParameter", "user agent required");
        return false;
    }
    // Only the beginning is compared, so "application/json; charset=utf-8" passes.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
        faults_.push_back(req.path + ": Content-Type " + req.get_header_value("Content-Type"));
        fault(res, 400, "InvalidParameter", "content type must be application/json");
        return false;
    }
    // With exceptions turned off, bad JSON gives a discarded value, which fails the object test
    // below just as an array or a number does.
    body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        faults_.push_back(req.path + ": body is not a JSON object");
        fault(res, 400, "InvalidParameter", "body is not JSON");
        return false;
    }
    // Recorded before the token check, so a call that is refused with 401 and then repeated
    // appears twice.
    bodies_[req.path].push_back(body);
    const std::string authorization = req.get_header_value("Authorization");
    if (!needs_token) {
        // Noted as a fault, yet the call is still served.
        if (!authorization.empty()) {
            faults_.push_back(req.path + ": sent an Authorization header");
        }
        return true;
    }
    // The second test is needed because a client that sends "Bearer expired" would otherwise match
    // the marker.
    if (authorization != "Bearer " + access_token_ || access_token_ == "expired") {
        const std::string presented = echo_ ? " (" + authorization + ")" : std::string();
        if (access_token_ == "expired") {
            fault(res, 401, "AccessTokenExpired",
                  "AccessToken is expired. expired_at: 2024-05-01T12:00:00Z" + presented);
        } else {
            fault(res, 401, "AccessTokenInvalid",
                  "AccessToken is invalid. ErrValidateTokenFailed" + presented);
        }
        return false;
    }
    // getDriveInfo is exempt because its answer is what tells the client the drive id.
    if (req.path != "/adrive/v1.0/user/getDriveInfo" && text(body, "drive_id") != DRIVE_ID) {
        faults_.push_back(req.path + ": drive_id '" + text(body, "drive_id") + "'");
        fault(res, 404, "NotFound.Drive", "The resource drive cannot be found");
        return false;
    }
    return true;
}

Json FakeAliyunDrive::item(const DriveNode& node) const {
    Json entry{{"drive_id", DRIVE_ID},
               {"file_id", node.id},
               {"parent_file_id", node.parent},
               {"name", node.name},
               {"type", node.dir ? "folder" : "file"},
               {"created_at", iso_time(node.created_ms)},
               {"updated_at", iso_time(node.updated_ms)}};
    // Folders carry no size, hash or MIME type.
    if (!node.dir) {
        entry["size"] = static_cast<long long>(node.content.size());
        entry["content_hash"] = "";
        entry["mime_type"] = "application/octet-stream";
    }
    return entry;
}

void FakeAliyunDrive::on_token(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, false)) {
        return;
    }
    // Comes after admit(), so the request is still counted and recorded, but before the
    // credentials are looked at, so the refresh token is not used up. The exchange resets the
    // status, and the next request is answered normally.
    if (forced_status_ != 0) {
        res.status = std::exchange(forced_status_, 0);
        res.set_content(std::exchange(forced_body_, {}), "text/html");
        return;
    }
    if (text(body, "grant_type") != "refresh_token") {
        faults_.push_back("token: grant_type '" + text(body, "grant_type") + "'");
        return fault(res, 400, "InvalidParameter.GrantType", "grant_type is invalid");
    }
    if (text(body, "client_id") != CLIENT_ID) {
        faults_.push_back("token: client_id '" + text(body, "client_id") + "'");
        return fault(res, 400, "InvalidClientId", "client_id is invalid");
    }
    // Unlike a wrong grant type or client id, a wrong secret is refused without being noted as a
    // fault.
    if (text(body, "client_secret") != CLIENT_SECRET) {
        return fault(res, 400, "InvalidClientSecret", "client_secret is invalid");
    }
    // Erasing both checks the token and uses it up, so a second renewal with the same one is
    // refused as expired.
    if (refresh_tokens_.erase(text(body, "refresh_token")) == 0) {
        return fault(res, 400, "RefreshTokenExpired",
                     echo_ ? "refresh token " + text(body, "refresh_token") + " is expired"
                           : std::string("refresh token is expired"));
    }
    ++issued_;
    // admit() compares with this single value, so the former access token stops working at once.
    access_token_ = "access-" + std::to_string(issued_);
    const std::string renewed = "refresh-" + std::to_string(issued_);
    refresh_tokens_.insert(renewed);
    Json answer{{"token_type", "Bearer"},
                {"access_token", access_token_},
                {"refresh_token", renewed},
                {"expires_in", 5400}};
    // Members are dropped after the tokens have changed: the old refresh token is spent even when
    // the answer leaves out the new one.
    for (const std::string& member : std::exchange(omitted_, {})) {
        answer.erase(member);
    }
    res.set_content(answer.dump(), "application/json");
}

void FakeAliyunDrive::on_drive_info(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    res.set_content(Json{{"user_id", "u-1"},
                         {"name", NICKNAME},
                         {"avatar", ""},
                         {"default_drive_id", DRIVE_ID},
                         {"resource_drive_id", "drive-10"}}
                        .dump(),
                    "application/json");
}

void FakeAliyunDrive::on_search(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    const auto parsed = conditions(text(body, "query"));
    // The limit of five is on distinct keys, as a repeated key takes one place in the map.
    if (!parsed || parsed->empty() || parsed->size() > 5) {
        faults_.push_back("search: query '" + text(body, "query") + "'");
        return fault(res, 400, "InvalidParameter.Query", "The input parameter query is not valid");
    }
    // A missing limit counts as 100 and passes.
    if (body.value("limit", 100) > 100) {
        faults_.push_back("search: limit over 100");
        return fault(res, 400, "InvalidParameter.Limit", "limit must be at most 100");
    }
    Json items = Json::array();
    const auto matches = [&](const DriveNode& node) {
        for (const auto& [key, value] : *parsed) {
            // A key other than these three compares against "\x01", which ordinary query text does
            // not contain, so such a condition matches nothing.
            const std::string actual = key == "parent_file_id" ? node.parent
                                       : key == "name"         ? node.name
                                       : key == "type"         ? std::string(node.dir ? "folder" : "file")
                                                               : std::string("\x01");
            if (actual != value) {
                return false;
            }
        }
        return true;
    };
    // Without a parent condition, the children of the root are searched.
    const std::string parent = parsed->count("parent_file_id") ? parsed->at("parent_file_id") : tree_.root();
    for (const DriveNode* node : tree_.children(parent)) {
        if (matches(*node)) {
            items.push_back(item(*node));
        }
    }
    // The matches go out in one answer, so there is no next marker and total_count equals the
    // number of items.
    res.set_content(Json{{"items", items}, {"next_marker", ""}, {"total_count", items.size()}}.dump(),
                    "application/json");
}

void FakeAliyunDrive::on_list(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    const std::string parent = text(body, "parent_file_id");
    const long long limit = body.value("limit", 50);
    const std::string order_by = body.value("order_by", std::string("name"));
    const std::string direction = body.value("order_direction", std::string("ASC"));
    if (limit < 1 || limit > 100 ||
        (order_by != "name" && order_by != "created_at" && order_by != "updated_at" && order_by != "size") ||
        (direction != "ASC" && direction != "DESC")) {
        faults_.push_back("list: members " + body.dump());
        return fault(res, 400, "InvalidParameter", "The input parameter is not valid");
    }
    if (!tree_.is_folder(parent)) {
        return fault(res, 404, "NotFound.File", "The resource file cannot be found");
    }
    std::vector<const DriveNode*> children = tree_.children(parent);
    // Only one half of the pair varies: the number for times and sizes, the text for names.
    const auto key = [&](const DriveNode* node) -> std::pair<long long, std::string> {
        if (order_by == "updated_at")
            return {node->updated_ms, ""};
        if (order_by == "created_at")
            return {node->created_ms, ""};
        if (order_by == "size")
            return {static_cast<long long>(node->content.size()), ""};
        return {0, node->name};
    };
    // Descending order swaps the operands instead of negating the result, which keeps the
    // comparison strict for equal keys. Those stay in the tree's order in both directions.
    std::stable_sort(children.begin(), children.end(), [&](const DriveNode* a, const DriveNode* b) {
        return direction == "ASC" ? key(a) < key(b) : key(b) < key(a);
    });
    // A marker is a decimal position in the sorted list, so it must be one that this handler gave
    // out; stoll throws on other text.
    const size_t start = body.contains("marker") && !text(body, "marker").empty()
                             ? size_t(std::stoll(text(body, "marker")))
                             : 0;
    Json items = Json::array();
    for (size_t i = start; i < children.size() && i < start + size_t(limit); ++i) {
        items.push_back(item(*children[i]));
    }
    // Five children with a limit of 2 give the markers "2", "4" and then "". With four children
    // the second page already ends with "". Since the marker is a plain position, a file trashed
    // between two pages shifts those after it.
    const size_t next = start + size_t(limit);
    res.set_content(
        Json{{"items", items}, {"next_marker", next < children.size() ? std::to_string(next) : ""}}.dump(),
        "application/json");
}

void FakeAliyunDrive::on_trash(const Request& req, Response& res) {
    Json body;
    if (!admit(req, res, body, true)) {
        return;
    }
    const DriveNode* node = tree_.find(text(body, "file_id"));
    if (node == nullptr) {
        return fault(res, 404, "NotFound.File", "The resource file cannot be found");
    }
    // The answer below still reads `node`, so this relies on the tree keeping the object in place
    // when it is trashed.
    tree_.trash(node->id);
    res.set_content(Json{{"drive_id", DRIVE_ID}, {"file_id", node->id}}.dump(), "application/json");
}

}  // namespace orvane::test
