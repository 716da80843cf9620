/*
 * Runs administrative calls against the game server's HTTP API and turns the answers into outcomes
 * whose messages can be shown to the user. Short calls go through _call(), which limits the whole
 * call; save transfers build their own request so that the file can be streamed. Outcomes come
 * from outcome_for(), which looks for a changed certificate first and leaves the rest to
 * admin_outcome(). Getting a token is a chain: claim or log in, have an application token made
 * with the login's token, verify it, return it. The new token is not written to endpoint_, so the
 * caller has to keep it.
 */
#include "core/game_admin.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <algorithm>
#include <random>
#include <regex>

#include "core/i18n.h"
#include "platform/safe_file.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnect = 5s;          // to connect, and the longest silence within an answer
constexpr auto kCall = 30s;            // a whole call that only reads or sets something
constexpr auto kSaving = 120s;         // the server answers SaveGame once the save is written
constexpr auto kTransferStall = 120s;  // a save going up or down may pause while the server works
// 4 GiB, or 4294967296 bytes. The LL suffix is needed: the same product in 32-bit int would
// overflow.
constexpr long long kLargestSave = 4LL * 1024 * 1024 * 1024;
constexpr size_t kErrorBodyBytes = 64 * 1024;

// The documentation writes members in PascalCase, real answers in lowerCamelCase: either is read.
const Json* member(const Json& object, const char* lower_camel) {
    if (!object.is_object()) {
        return nullptr;
    }
    // The result points into `object`, so a caller must keep that value alive while using it. The
    // name as given wins when both spellings are present.
    if (const auto found = object.find(lower_camel); found != object.end()) {
        return &*found;
    }
    // Only the first letter differs between the spellings: "saveName" is looked up again as
    // "SaveName". The cast to unsigned char matters because std::toupper is undefined for negative
    // values.
    std::string pascal = lower_camel;
    pascal[0] = char(std::toupper(static_cast<unsigned char>(pascal[0])));
    const auto found = object.find(pascal);
    return found == object.end() ? nullptr : &*found;
}

// A missing member and one of another type both give an empty string, so callers need a single
// test for "the server did not say".
std::string text_member(const Json& object, const char* name) {
    const Json* found = member(object, name);
    return found && found->is_string() ? found->get<std::string>() : std::string();
}

double number_member(const Json& object, const char* name) {
    const Json* found = member(object, name);
    return found && found->is_number() ? found->get<double>() : 0.0;
}

bool flag_member(const Json& object, const char* name) {
    const Json* found = member(object, name);
    return found && found->is_boolean() && found->get<bool>();
}

// Flattens an object to text: strings are taken without their quotes, anything else as its JSON,
// so true becomes "true" and 5 becomes "5". A null pointer or a value that is no object gives an
// empty map.
std::map<std::string, std::string> text_map(const Json* object) {
    std::map<std::string, std::string> values;
    if (object == nullptr || !object->is_object()) {
        return values;
    }
    for (const auto& [key, value] : object->items()) {
        values[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    return values;
}

AdminOutcome success(int status) {
    AdminOutcome outcome;
    outcome.ok = true;
    outcome.status = status;
    return outcome;
}

// `message` is kept untranslated with its {} in place; AdminOutcome::text() translates it and
// fills in `detail`. Both are stored apart so that the wording is chosen when the text is asked
// for.
AdminOutcome failure(std::string message, std::string detail = {}) {
    AdminOutcome outcome;
    outcome.message = std::move(message);
    outcome.detail = std::move(detail);
    return outcome;
}

// What the server said about its failure, for the message's detail.
std::string server_words(const GameApiAnswer& answer) {
    const std::string said = answer.body.is_object() ? text_member(answer.body, "errorMessage") : "";
    return said.empty() ? answer.failure() : said;
}

// Joins the names with commas, so two missing parameters "a" and "b" read "a, b". When the answer
// has no such list, or an empty one, the server's own words are used instead, so the detail still
// says something.
std::string missing_parameters(const GameApiAnswer& answer) {
    const Json* data = member(answer.body, "errorData");
    const Json* missing = data ? member(*data, "missingParameters") : nullptr;
    std::string names;
    if (missing && missing->is_array()) {
        for (const Json& name : *missing) {
            names += (names.empty() ? "" : ", ") + (name.is_string() ? name.get<std::string>() : name.dump());
        }
    }
    return names.empty() ? server_words(answer) : names;
}

// A boundary must not occur inside the parts it separates. The save is streamed and cannot be
// searched beforehand, so 24 random hex digits make a match improbable. With its 14-character
// prefix the boundary has 38 characters, within multipart's limit of 70. The generator is per
// thread and needs no lock.
std::string random_boundary() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string boundary = "----OrvaneSave";
    for (int digit = 0; digit < 24; ++digit) {
        boundary += "0123456789abcdef"[random() % 16];
    }
    return boundary;
}

// A part's name as a quoted multipart parameter: quotes and line breaks cannot end it early.
std::string quoted_file_name(const std::string& name) {
    std::string quoted;
    for (const char c : name) {
        quoted += (c == '"' || c == '\\' || c == '\r' || c == '\n') ? '_' : c;
    }
    return quoted;
}

}  // namespace

// Returns an untranslated message, or nullptr when the name is acceptable. Trimming serves only
// the test for a blank name; the other tests see the name as given, and surrounding spaces are not
// removed for the caller.
const char* save_name_problem(const std::string& name) {
    const std::string trimmed_name = QString::fromStdString(name).trimmed().toStdString();
    if (trimmed_name.empty()) {
        return "存档名称不能为空";
    }
    // Works byte by byte on UTF-8. The cast keeps bytes from 0x80 up, which make up Chinese
    // characters for instance, from comparing as negative numbers and being taken for control
    // characters.
    const bool forbidden = std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 ||
               std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
    });
    // Two dots in a row are refused anywhere, so "a..b" fails as well. The length is counted after
    // conversion to QString, in UTF-16 units: a Chinese character usually counts as one, not as
    // its three UTF-8 bytes, while an emoji usually counts as two.
    if (forbidden || name.find("..") != std::string::npos || QString::fromStdString(name).size() > 120) {
        return "存档名称不能含有 \\ / : * ? \" < > | 或 ..，也不能超过 120 个字符";
    }
    return nullptr;
}

std::string AdminOutcome::text() const {
    return message.empty() ? std::string() : _(message, detail);
}

AdminOutcome admin_outcome(const GameApiAnswer& answer) {
    // The order of the tests matters. Without a completed transfer there is no status or body to
    // judge, so the transport error comes first.
    if (!answer.transferred) {
        return failure("无法连接到服务器的 API（服务器未运行、正在加载或地址不对）：{}", answer.error);
    }
    const std::string code = answer.body.is_object() ? text_member(answer.body, "errorCode") : "";
    // A 2xx status is not enough: an answer with status 200 and an errorCode in its body is a
    // failure.
    if (code.empty() && answer.status >= 200 && answer.status < 300) {
        return success(answer.status);
    }
    static const std::map<std::string, const char*> by_code = {
        {"invalid_token", "API Token 无效或已失效，请点击「🔑 获取 Token」重新获取"},
        {"insufficient_scope", "权限不足：此操作需要管理员权限的 Token（{}）"},
        {"wrong_password", "管理员密码错误"},
        {"passwordless_login_not_possible", "服务器已被认领，请输入它的管理员密码"},
        {"server_claimed", "服务器已被认领（可能刚被别人认领），请用它的管理员密码登录"},
        {"server_not_claimed", "服务器尚未认领，请先认领"},
        {"password_in_use", "这是管理员密码，客户端密码不能与它相同"},
        {"cannot_reset_admin_password", "无法修改管理员密码：{}"},
        {"save_game_failed", "服务器存档失败：{}"},
        {"file_not_found", "服务器上没有这个存档：{}"},
        {"invalid_save_game", "服务器不接受这个存档文件：{}"},
        {"function_not_found", "服务器不认识这个功能（版本较旧？）：{}"},
    };
    AdminOutcome outcome;
    outcome.status = answer.status;
    outcome.error_code = code;
    outcome.detail = server_words(answer);
    // The server's error code is more exact than the HTTP status, so the status decides only when
    // the code is absent or not listed here. A 403 with "wrong_password" therefore speaks of the
    // password, while a 403 without a code speaks of missing permission.
    if (const auto found = by_code.find(code); found != by_code.end()) {
        outcome.message = found->second;
    } else if (code == "missing_params") {
        outcome.message = "请求缺少参数：{}";
        outcome.detail = missing_parameters(answer);
    } else if (answer.status == 401) {
        // at() throws when the key is absent, so "invalid_token", "insufficient_scope" and
        // "function_not_found" must stay in the table for the status branches.
        outcome.message = by_code.at("invalid_token");
    } else if (answer.status == 403) {
        outcome.message = by_code.at("insufficient_scope");
    } else if (answer.status == 404) {
        outcome.message = by_code.at("function_not_found");
    } else if (answer.status >= 500) {
        outcome.message = "服务器的 API 暂时无法处理（可能正在加载存档）：{}";
    } else {
        outcome.message = "服务器拒绝了请求：{}";
    }
    return outcome;
}

GameAdmin::GameAdmin(GameApiEndpoint endpoint, std::stop_token cancel)
    : endpoint_(std::move(endpoint)), cancel_(std::move(cancel)) {}

GameApiAnswer GameAdmin::_call(const std::string& function, const Json& args, const std::string& token,
                               std::chrono::milliseconds whole_call) {
    // The token is set on a copy, so one GameAdmin can call with no token, a login's token or a
    // new one while endpoint_ keeps its own. An empty `token` replaces the stored one too, as the
    // passwordless and password logins need.
    GameApiEndpoint endpoint = endpoint_;
    endpoint.token = token;
    return call_game_api(endpoint, function, args, kConnect, cancel_, whole_call);
}

namespace {

// A transfer refused by the certificate pin says so, not "unreachable".
AdminOutcome outcome_for(const GameApiEndpoint& endpoint, const GameApiAnswer& answer) {
    // The special message needs all of this: the transfer failed, a pin is set, and the server
    // showed a certificate whose fingerprint differs. The fingerprints are compared as plain text,
    // so both must be written the same way. Other failures get the general message.
    const std::string& pin = endpoint.pinned_certificate_sha256;
    if (!answer.transferred && !pin.empty() && !answer.peer_certificate_sha256.empty() &&
        answer.peer_certificate_sha256 != pin) {
        return failure(
            "服务器的证书与首次连接时记下的不同，已拒绝连接（新指纹 SHA256:{}）。如确认服务器更换了证书，"
            "请在「管理监控服务器」中忘记证书",
            answer.peer_certificate_sha256);
    }
    return admin_outcome(answer);
}

}  // namespace

// Finds out whether the server is claimed by trying the passwordless login that claiming starts
// with. The token it yields is dropped; claim_and_get_token() asks for its own.
ClaimProbe GameAdmin::claim_state() {
    const GameApiAnswer answer =
        _call("PasswordlessLogin", {{"minimumPrivilegeLevel", "InitialAdmin"}}, "", kCall);
    ClaimProbe probe{outcome_for(endpoint_, answer), ClaimState::unknown};
    if (probe.outcome.ok && !text_member(answer.data(), "authenticationToken").empty()) {
        probe.state = ClaimState::unclaimed;
    } else if (probe.outcome.error_code == "passwordless_login_not_possible") {
        // Here the refusal is the answer sought: the probe has worked, so its outcome is turned
        // into a success. After other errors the state stays unknown, and the outcome says why.
        probe.outcome = success(answer.status);
        probe.state = ClaimState::claimed;
    } else if (probe.outcome.ok) {
        probe.outcome = failure("服务器的回答无法识别：{}", answer.body.dump());
    }
    return probe;
}

TokenOutcome GameAdmin::claim_and_get_token(const std::string& server_name,
                                            const std::string& admin_password) {
    const GameApiAnswer initial =
        _call("PasswordlessLogin", {{"minimumPrivilegeLevel", "InitialAdmin"}}, "", kCall);
    AdminOutcome outcome = outcome_for(endpoint_, initial);
    const std::string initial_token = text_member(initial.data(), "authenticationToken");
    if (!outcome) {
        return {outcome, {}};
    }
    // An accepted login without a token cannot be used for the claim, so the chain ends here with
    // the raw answer as detail, before anything on the server is changed.
    if (initial_token.empty()) {
        return {failure("服务器的回答无法识别：{}", initial.body.dump()), {}};
    }
    // From the moment this succeeds the server is claimed, even if making the application token
    // fails afterwards. The way on is then log_in_and_get_token() with the same password, not a
    // second claim.
    const GameApiAnswer claimed =
        _call("ClaimServer", {{"serverName", server_name}, {"adminPassword", admin_password}}, initial_token,
              kCall);
    outcome = outcome_for(endpoint_, claimed);
    if (!outcome) {
        return {outcome, {}};
    }
    // The claim's answer is the administrator's token; the first one is spent.
    const std::string admin_token = text_member(claimed.data(), "authenticationToken");
    // Should the claim's answer carry no token, the initial one is tried; if the server no longer
    // takes it, _token_with() returns that failure.
    return _token_with(admin_token.empty() ? initial_token : admin_token);
}

TokenOutcome GameAdmin::log_in_and_get_token(const std::string& admin_password) {
    const GameApiAnswer login =
        _call("PasswordLogin", {{"minimumPrivilegeLevel", "Administrator"}, {"password", admin_password}}, "",
              kCall);
    const AdminOutcome outcome = outcome_for(endpoint_, login);
    if (!outcome) {
        return {outcome, {}};
    }
    const std::string admin_token = text_member(login.data(), "authenticationToken");
    if (admin_token.empty()) {
        return {failure("服务器的回答无法识别：{}", login.body.dump()), {}};
    }
    return _token_with(admin_token);
}

// A login's token is short-lived and bound to a player; the program keeps an application token,
// which the server makes on the console command and which never expires.
TokenOutcome GameAdmin::_token_with(const std::string& login_token) {
    // This call is made with the login's token, the verification below with the new one. The
    // command's answer is console text, so the token has to be picked out of it by its shape.
    const GameApiAnswer generated =
        _call("RunCommand", {{"command", "server.GenerateAPIToken"}}, login_token, kCall);
    const AdminOutcome outcome = outcome_for(endpoint_, generated);
    if (!outcome) {
        return {outcome, {}};
    }
    const std::string output = text_member(generated.data(), "commandResult");
    const std::string token = token_in_output(output);
    if (token.empty()) {
        return {failure("未能从服务器的回答中读出 Token：{}", output), {}};
    }
    // The new token vouches for itself: one cut short or misread from the output fails here,
    // rather than later when the caller has already stored it.
    const GameApiAnswer verified = _call("VerifyAuthenticationToken", Json::object(), token, kCall);
    if (const AdminOutcome check = outcome_for(endpoint_, verified); !check) {
        // check.text() is translated and filled in already, and becomes the detail of the outer
        // message.
        return {failure("新 Token 未通过服务器验证：{}", check.text()), {}};
    }
    return {success(verified.status), token};
}

AdminOutcome GameAdmin::verify_token() {
    return outcome_for(endpoint_, _call("VerifyAuthenticationToken", Json::object(), endpoint_.token, kCall));
}

CommandOutcome GameAdmin::run_command(const std::string& command) {
    const GameApiAnswer answer = _call("RunCommand", {{"command", command}}, endpoint_.token, kCall);
    return {outcome_for(endpoint_, answer), text_member(answer.data(), "commandResult")};
}

SessionList GameAdmin::sessions() {
    const GameApiAnswer answer = _call("EnumerateSessions", Json::object(), endpoint_.token, kCall);
    SessionList list{outcome_for(endpoint_, answer), {}, -1};
    if (!list.outcome) {
        return list;
    }
    // Kept in a variable because `sessions` and `current` point into it.
    const Json data = answer.data();
    const Json* sessions = member(data, "sessions");
    if (sessions == nullptr || !sessions->is_array()) {
        list.outcome = failure("服务器的回答无法识别：{}", answer.body.dump());
        return list;
    }
    // Each element gets an entry, even one without a name or saves, because currentSessionIndex
    // counts positions in the server's array. Skipping an entry would make `current` point at the
    // wrong session.
    for (const Json& session : *sessions) {
        SessionSaves entry{text_member(session, "sessionName"), {}};
        const Json* headers = member(session, "saveHeaders");
        for (const Json& header : headers && headers->is_array() ? *headers : Json::array()) {
            entry.saves.push_back({text_member(header, "saveName"), text_member(header, "sessionName"),
                                   text_member(header, "mapName"),
                                   number_member(header, "playDurationSeconds"),
                                   text_member(header, "saveDateTime"), flag_member(header, "isModdedSave")});
        }
        list.sessions.push_back(std::move(entry));
    }
    const Json* current = member(data, "currentSessionIndex");
    // `current` stays -1 unless the index fits the list: with two sessions, 0 and 1 are taken,
    // while 2, -1 or a fraction is not. The comparison is made in long long, before the value is
    // narrowed to int.
    if (current && current->is_number_integer() && current->get<long long>() >= 0 &&
        current->get<long long>() < static_cast<long long>(list.sessions.size())) {
        list.current = current->get<int>();
    }
    return list;
}

// An empty string stands for no session set as well as for a failed call; a caller who must tell
// these apart cannot do it from this result.
std::string GameAdmin::auto_load_session() {
    const GameApiAnswer answer = _call("QueryServerState", Json::object(), endpoint_.token, kCall);
    const Json data = answer.data();  // the member below points into it
    const Json* state = member(data, "serverGameState");
    return state ? text_member(*state, "autoLoadSessionName") : std::string();
}

AdminOutcome GameAdmin::save_game(const std::string& save_name) {
    return outcome_for(endpoint_, _call("SaveGame", {{"saveName", save_name}}, endpoint_.token, kSaving));
}

AdminOutcome GameAdmin::set_auto_load_session(const std::string& session_name) {
    return outcome_for(
        endpoint_, _call("SetAutoLoadSessionName", {{"sessionName", session_name}}, endpoint_.token, kCall));
}

AdminOutcome GameAdmin::load_game(const std::string& save_name) {
    return outcome_for(endpoint_,
                       _call("LoadGame", {{"saveName", save_name}, {"enableAdvancedGameSettings", false}},
                             endpoint_.token, kCall));
}

AdminOutcome GameAdmin::delete_save(const std::string& save_name) {
    return outcome_for(endpoint_, _call("DeleteSaveFile", {{"saveName", save_name}}, endpoint_.token, kCall));
}

AdminOutcome GameAdmin::download_save_to(const std::string& save_name,
                                         const std::function<bool(std::string_view)>& sink,
                                         const std::function<void(long long length)>& started) {
    // Built here rather than through _call(), which returns a parsed answer and bounds the whole
    // call; a save has to reach the sink piece by piece.
    HttpRequest request =
        game_api_request(endpoint_, "DownloadSaveGame", {{"saveName", save_name}}, kConnect);
    request.timeout = {};  // a large save over a slow line takes what it takes, as long as it moves
    request.stall_timeout = kTransferStall;
    request.max_body_bytes = kLargestSave;
    request.cancel = cancel_;
    // The file comes as it is; an error comes as the usual JSON envelope instead.
    bool is_file = false;
    std::string error_body;
    const auto on_head = [&](const HttpResponse& head) {
        const auto type = head.headers.find("content-type");
        const bool json = type != head.headers.end() && type->second.find("json") != std::string::npos;
        // Decides where the body goes, so it must be settled before the first chunk arrives.
        // `started` is called for a real file only, which lets download_save() leave the disk
        // alone when the server answers with an error.
        is_file = head.status == 200 && !json;
        if (is_file && started) {
            started(head.content_length);
        }
    };
    const auto on_body = [&](std::string_view chunk) {
        if (is_file) {
            return sink(chunk);
        }
        // Keeps the first 64 KiB of an error and drops the rest: with 60 KiB held, a chunk of 10
        // KiB adds 4. The inner min stops the unsigned subtraction from wrapping. Returning true
        // lets the transfer run to its end, so the status and error can still be judged.
        error_body.append(chunk.substr(0, kErrorBodyBytes - std::min(error_body.size(), kErrorBodyBytes)));
        return true;
    };
    const HttpResponse response = HttpClient().perform(request, on_body, on_head);
    if (response.transferred() && is_file) {
        return success(response.status);
    }
    HttpResponse as_answer = response;
    // The body went to on_body in pieces, so the collected error text is put back for
    // game_api_answer() to parse.
    as_answer.body = error_body;
    GameApiAnswer answer = game_api_answer(as_answer);
    // Left at 200 and without an error code, such an answer would pass admin_outcome() as a
    // success although the sink received nothing.
    if (answer.transferred && answer.status == 200 && !answer.body.is_object()) {
        answer.status = 500;  // a 200 that is neither the file nor an error
    }
    return outcome_for(endpoint_, answer);
}

AdminOutcome GameAdmin::download_save(const std::string& save_name, const std::string& path) {
    platform::AtomicFileWriter writer(path);
    bool opened = false;
    std::string write_error;
    const AdminOutcome outcome = download_save_to(
        save_name,
        [&](std::string_view chunk) {
            if (!writer.write(chunk)) {
                write_error = writer.error();
                return false;
            }
            return true;
        },
        [&](long long) {
            // The target is opened once the server has begun to send a file, so a refused download
            // does not get as far as the writer.
            opened = writer.open();
            if (!opened) {
                write_error = writer.error();
            }
        });
    // Looked at before the outcome: a full disk, for example, breaks off the transfer, and the
    // user should read about the disk rather than the connection.
    if (!write_error.empty()) {
        return failure("保存文件失败：{}", write_error);
    }
    if (!outcome) {
        return outcome;  // the writer discards what it got
    }
    if (!opened && !writer.open()) {
        return failure("保存文件失败：{}", writer.error());  // an empty save, and no file for it
    }
    // The commit comes last, after the whole transfer has succeeded, so that a partial save does
    // not take the place of a file already at `path`.
    if (!writer.commit()) {
        return failure("保存文件失败：{}", writer.error());
    }
    return outcome;
}

// Sends two multipart parts, the JSON call and the save. `source` fills a buffer and returns the
// byte count, 0 at the end or a negative number on failure, and must deliver exactly `size` bytes
// in total, since the length is announced beforehand.
AdminOutcome GameAdmin::_upload(const std::string& save_name, std::function<long long(char*, size_t)> source,
                                long long size, bool load) {
    const std::string boundary = random_boundary();
    const Json envelope = {
        {"function", "UploadSaveGame"},
        {"data", {{"saveName", save_name}, {"loadSaveGame", load}, {"enableAdvancedGameSettings", false}}}};
    const std::string head = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"data\"\r\n"
                             "Content-Type: application/json\r\n\r\n" +
                             envelope.dump() + "\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"saveGameFile\"; filename=\"" +
                             quoted_file_name(save_name) +
                             ".sav\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";

    HttpRequest request = game_api_request(endpoint_, "UploadSaveGame", Json::object(), kConnect);
    // The request was made for a JSON call; its body and content type give way to the streamed
    // multipart form.
    request.body.clear();
    for (auto& [name, value] : request.headers) {
        if (name == "Content-Type") {
            value = "multipart/form-data; boundary=" + boundary;
        }
    }
    request.timeout = {};
    request.stall_timeout = kTransferStall;
    request.cancel = cancel_;
    // Must match what body_source delivers to the byte: a head of 400, a tail of 50 and a save of
    // 1000 announce 1450.
    request.body_size = static_cast<long long>(head.size() + tail.size()) + size;
    // The head, the file as it is read, the tail: the file is never held whole.
    size_t head_sent = 0;
    size_t tail_sent = 0;
    bool file_done = false;
    request.body_source = [&](char* buffer, size_t capacity) -> long long {
        if (head_sent < head.size()) {
            const size_t length = std::min(capacity, head.size() - head_sent);
            std::copy_n(head.data() + head_sent, length, buffer);
            head_sent += length;
            return static_cast<long long>(length);
        }
        if (!file_done) {
            const long long length = source(buffer, capacity);
            if (length != 0) {
                return length;  // bytes, or a failure that aborts the upload
            }
            // The end of the file must not be passed on as 0, which would end the body before the
            // closing boundary. The same call therefore goes on to the tail; 0 is returned only
            // once the tail is sent too.
            file_done = true;
        }
        const size_t length = std::min(capacity, tail.size() - tail_sent);
        std::copy_n(tail.data() + tail_sent, length, buffer);
        tail_sent += length;
        return static_cast<long long>(length);
    };
    return outcome_for(endpoint_, game_api_answer(HttpClient().perform(request)));
}

AdminOutcome GameAdmin::upload_save(const std::string& save_name, const std::string& path, bool load) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return failure("读取文件失败：{}", path + ": " + file.errorString().toStdString());
    }
    const long long size = file.size();
    long long sent = 0;
    bool read_failed = false;
    const AdminOutcome outcome = _upload(
        save_name,
        [&](char* buffer, size_t capacity) -> long long {
            // Never more than the length announced, even should the file grow meanwhile.
            const qint64 length =
                file.read(buffer, qint64(std::min<long long>(qint64(capacity), size - sent)));
            // Reading 0 bytes is the normal end only when all announced bytes are sent. A file
            // that shrank meanwhile ends early, and the upload is aborted instead of leaving the
            // body short.
            if (length < 0 || (length == 0 && sent < size)) {
                read_failed = true;
                return -1;
            }
            sent += length;
            return length;
        },
        size, load);
    // The aborted upload would otherwise be reported as a connection problem, though the cause is
    // the local file.
    if (read_failed) {
        return failure("读取文件失败：{}", path + ": " + file.errorString().toStdString());
    }
    return outcome;
}

AdminOutcome GameAdmin::upload_save_bytes(const std::string& save_name, std::string_view bytes, bool load) {
    size_t sent = 0;
    return _upload(
        save_name,
        [&](char* buffer, size_t capacity) -> long long {
            // Ten bytes with a capacity of four go out as 4, 4 and 2; the next call gives 0, which
            // tells _upload() to send the tail. `bytes` is only viewed, so its owner must keep it
            // until this returns.
            const size_t length = std::min(capacity, bytes.size() - sent);
            std::copy_n(bytes.data() + sent, length, buffer);
            sent += length;
            return static_cast<long long>(length);
        },
        static_cast<long long>(bytes.size()), load);
}

ServerOptionsState GameAdmin::server_options() {
    const GameApiAnswer answer = _call("GetServerOptions", Json::object(), endpoint_.token, kCall);
    ServerOptionsState state{outcome_for(endpoint_, answer), {}, {}};
    if (state.outcome) {
        const Json data = answer.data();
        state.options = text_map(member(data, "serverOptions"));
        state.pending = text_map(member(data, "pendingServerOptions"));
    }
    return state;
}

AdminOutcome GameAdmin::apply_server_options(const std::map<std::string, std::string>& updated) {
    // Values go out as JSON strings, so a flag is sent as "True" and not as true. Only the options
    // in `updated` are named in the call.
    Json options = Json::object();
    for (const auto& [key, value] : updated) {
        options[key] = value;
    }
    return outcome_for(
        endpoint_, _call("ApplyServerOptions", {{"updatedServerOptions", options}}, endpoint_.token, kCall));
}

AdminOutcome GameAdmin::set_client_password(const std::string& password) {
    return outcome_for(endpoint_,
                       _call("SetClientPassword", {{"password", password}}, endpoint_.token, kCall));
}

std::string GameAdmin::token_in_output(const std::string& output) {
    // base64 of a small JSON object, a dot, a hex fingerprint; the last one printed is the new one.
    static const std::regex shape(R"(([A-Za-z0-9+/_-]{8,}={0,2})\.([0-9A-Fa-f]{16,}))");
    // Stays empty when nothing has the token's shape, which _token_with() reports together with
    // the output. A match includes both halves and the dot.
    std::string token;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), shape); it != std::sregex_iterator();
         ++it) {
        token = it->str();
    }
    return token;
}

std::string GameAdmin::local_save_time(const std::string& saved_at) {
    // The text names no time zone, so parsing takes it as local time.
    QDateTime when =
        QDateTime::fromString(QString::fromStdString(saved_at), QStringLiteral("yyyy.MM.dd-HH.mm.ss"));
    if (!when.isValid()) {
        return saved_at;
    }
    // Relabels the parsed clock time as UTC without shifting it; without this, toLocalTime() would
    // change nothing. On a machine at UTC+8, 18.30.15 becomes 02:30 of the next day, with the
    // seconds dropped.
    when.setTimeZone(QTimeZone::utc());
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
}

}  // namespace orvane
