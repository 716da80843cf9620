// The console's administration of the watched server through the game's API: its token, its
// console, its sessions and saves, its options. The host's token never reaches the page; passwords
// typed there go to the game server and nowhere else.
#include <cmath>

#include "core/game_admin.h"
#include "core/monitor.h"
#include "web/console_server.h"

namespace orvane::web {
namespace {

using Access = ConsoleServer::Access;
using Route = ConsoleServer::Route;
namespace option = server_option;

// Each handler turns one browser request into calls on a GameAdmin built for that request and
// answers in JSON, except the download, which streams a file. The usual path is to parse the body,
// resolve the target, check the fields, write a log note, call the game server and pass its
// outcome to send_done or send_failure. When target_of, text_field or save_name comes back empty
// the error answer has already been sent, so the caller must simply return. admin_routes ties the
// handlers to their paths.
constexpr size_t kLongestCommand = 1024;
// Counted in UTF-16 units of a QString, while the command limit counts the bytes of a std::string.
// A name of 64 common Chinese characters passes here although it takes 192 bytes in UTF-8.
constexpr size_t kLongestServerName = 64;

// The watched server's API for a call; none, with the answer sent, when there is nothing to call
// or (for most calls) no token to call it with.
std::optional<GameApiEndpoint> target_of(ConsoleServer& console, Call& call, bool needs_token = true) {
    // There are two levels of absence: no value means there is no API to call, while a value with
    // an empty token means the server can be reached but not yet administered. They get different
    // statuses, 501 and 409.
    std::optional<GameApiEndpoint> target = console.controller().watched_game_api();
    if (!target) {
        send_error(call, 501, "此程序不能管理服务器");
        return std::nullopt;
    }
    // claim_state and get_token pass false. They are the way to a first token, so demanding one
    // here would make it impossible ever to get it.
    if (needs_token && target->token.empty()) {
        send_error(call, 409, "没有 API Token：请先在「存档」页点击「🔑 获取 Token」");
        return std::nullopt;
    }
    return target;
}

// A failure of the game server is no failure of this console's session: never 401 here.
void send_failure(Call& call, const AdminOutcome& outcome) {
    // The game server's own code travels beside the translated text, so the page can tell failures
    // apart without reading the message.
    send_json(call.res, 502,
              {{"ok", false},
               {"error", text_in(call.language, outcome.message, outcome.detail)},
               {"code", outcome.error_code}});
}

// Ends a call whose whole result is an outcome. `detail` fills the {} of the success text where it
// has one, such as the name of a save.
void send_done(Call& call, const AdminOutcome& outcome, std::string_view success,
               const std::string& detail = {}) {
    if (!outcome) {
        send_failure(call, outcome);
        return;
    }
    send_json(call.res, 200, {{"ok", true}, {"message", text_in(call.language, success, detail)}});
}

// Callers write the note before the operation itself, so the log also shows attempts that fail
// afterwards. It uses the controller's language, because the log belongs to the host and the page
// may be shown in another one.
void note(ConsoleServer& console, Call& call, std::string_view action, const std::string& what = {}) {
    const std::string language = console.controller().language();
    const std::string done =
        what.empty() ? text_in(language, action) : text_in(language, action) + ": " + what;
    console.log("🌐 Web 控制端操作: {}（来自 {}）", done, call.req.remote_addr);
}

// A missing field reads as an empty string and passes, so each caller decides whether empty is
// allowed. A number, null or any other type is refused with 400. The body has to be a JSON object,
// since `value` throws on other kinds.
std::optional<std::string> text_field(Call& call, const Json& body, const char* name) {
    const Json value = body.value(name, Json(""));
    if (!value.is_string()) {
        send_error(call, 400, "请求格式不正确");
        return std::nullopt;
    }
    return value.get<std::string>();
}

// A save name from the page, refused with what to fix.
std::optional<std::string> save_name(Call& call, const std::string& name) {
    // A null pointer means the name is acceptable. The name is returned unchanged, so callers may
    // test the result and go on with their own copy.
    if (const char* problem = save_name_problem(name)) {
        send_error(call, 400, problem);
        return std::nullopt;
    }
    return name;
}

// Does not go through target_of, because having nothing to manage is an ordinary answer here: a
// 200 with `supported` false. The page learns whether there is a token, not its text.
void overview(ConsoleServer& console, Call& call) {
    const std::optional<GameApiEndpoint> target = console.controller().watched_game_api();
    send_json(call.res, 200,
              {{"supported", target.has_value()},
               {"target", console.controller().watched_server_label()},
               {"has_token", target && !target->token.empty()}});
}

void claim_state(ConsoleServer& console, Call& call) {
    const std::optional<GameApiEndpoint> target = target_of(console, call, false);
    if (!target) {
        return;
    }
    GameApiEndpoint login = *target;
    // Clears the token in the local copy only, so the probe does not depend on a stored token that
    // may be stale; the controller's endpoint is untouched.
    login.token.clear();
    const ClaimProbe probe = GameAdmin(login, console.stopping()).claim_state();
    if (!probe.outcome) {
        send_failure(call, probe.outcome);
        return;
    }
    send_json(call.res, 200, {{"claimed", probe.state == ClaimState::claimed}});
}

// Serves both an unclaimed server and one that already has an owner; the probe decides which.
// Success is reported only once the token has been obtained and then stored by the controller.
void get_token(ConsoleServer& console, Call& call) {
    const std::optional<Json> body = json_body(call);
    // With no usable body the target is not looked up, which keeps a second error answer from
    // replacing the first.
    const std::optional<GameApiEndpoint> target = body ? target_of(console, call, false) : std::nullopt;
    if (!target) {
        return;
    }
    // Each field is read only if the one before it was good, so at most one 400 is sent and
    // testing `name` covers all three. If `password` is a number, `repeat` and `server_name` are
    // not looked at.
    const auto password = text_field(call, *body, "password");
    const auto repeated = password ? text_field(call, *body, "repeat") : std::nullopt;
    const auto name = repeated ? text_field(call, *body, "server_name") : std::nullopt;
    if (!name) {
        return;
    }
    // The password is used exactly as typed, spaces included; only the server name is trimmed.
    if (password->empty()) {
        send_error(call, 400, "管理员密码不能为空");
        return;
    }
    GameApiEndpoint login = *target;
    login.token.clear();
    GameAdmin admin(login, console.stopping());
    const ClaimProbe probe = admin.claim_state();
    if (!probe.outcome) {
        send_failure(call, probe.outcome);
        return;
    }
    // The server name and the repeated password matter only when claiming. For a login both are
    // ignored, so they may be missing from the body.
    const bool claiming = probe.state == ClaimState::unclaimed;
    const std::string trimmed = QString::fromStdString(*name).trimmed().toStdString();
    if (claiming && (trimmed.empty() || QString::fromStdString(trimmed).size() > int(kLongestServerName))) {
        send_error(call, 400, "请给服务器起个名字（不超过 64 个字符）");
        return;
    }
    if (claiming && *password != *repeated) {
        send_error(call, 400, "两次输入的密码不一致");
        return;
    }
    note(console, call, claiming ? "认领服务器并获取 Token" : "获取 Token");
    const TokenOutcome got =
        claiming ? admin.claim_and_get_token(trimmed, *password) : admin.log_in_and_get_token(*password);
    if (!got.outcome) {
        send_failure(call, got.outcome);
        return;
    }
    // The controller reports through a callback, so this thread waits up to ten seconds for it. An
    // empty result means no report came in time; otherwise `first` tells success and `second`
    // holds the reason for a refusal. The game server has already issued the token by now, so a
    // 409 here means only that it was not confirmed as stored.
    const auto stored = console.wait_for(
        [&](ConsoleDone done) { console.controller().store_watched_token(got.token, std::move(done)); },
        std::chrono::seconds(10));
    if (!stored || !stored->first) {
        send_error(call, 409, stored ? stored->second : "无法保存 Token");
        return;
    }
    send_json(call.res, 200,
              {{"ok", true},
               {"claimed", claiming},
               {"message", claiming ? text_in(call.language,
                                              "已认领服务器「{}」，并获取了 API Token（已通过验证）", trimmed)
                                    : text_in(call.language, "已获取 API Token（已通过验证）")}});
}

void run_command(ConsoleServer& console, Call& call) {
    const std::optional<Json> body = json_body(call);
    const std::optional<GameApiEndpoint> target = body ? target_of(console, call) : std::nullopt;
    const auto command = target ? text_field(call, *body, "command") : std::nullopt;
    if (!command) {
        return;
    }
    // The limit applies after trimming and in bytes: 1024 bytes pass and 1025 are refused, with a
    // common Chinese character counting as three.
    const std::string trimmed = QString::fromStdString(*command).trimmed().toStdString();
    if (trimmed.empty() || trimmed.size() > kLongestCommand) {
        send_error(call, 400, "请输入控制台命令");
        return;
    }
    // The command's name only: its arguments may hold a password.
    note(console, call, "远程控制台命令", trimmed.substr(0, trimmed.find(' ')));
    const CommandOutcome ran = GameAdmin(*target, console.stopping()).run_command(trimmed);
    if (!ran.outcome) {
        send_failure(call, ran.outcome);
        return;
    }
    send_json(call.res, 200, {{"ok", true}, {"output", ran.output}});
}

void sessions(ConsoleServer& console, Call& call) {
    const std::optional<GameApiEndpoint> target = target_of(console, call);
    if (!target) {
        return;
    }
    GameAdmin admin(*target, console.stopping());
    const SessionList list = admin.sessions();
    if (!list.outcome) {
        send_failure(call, list.outcome);
        return;
    }
    // Asked only after the session list has arrived. An empty name marks no session at all, which
    // is why the comparison below also requires it to be non-empty.
    const std::string auto_load = admin.auto_load_session();
    Json shown = Json::array();
    // Walks by index because `current` is a position in this list; a value outside the list leaves
    // every session unmarked.
    for (size_t at = 0; at < list.sessions.size(); ++at) {
        const SessionSaves& session = list.sessions[at];
        Json saves = Json::array();
        for (const SaveHeader& save : session.saves) {
            // Duration and time leave here as finished texts, so the page needs no knowledge of
            // the game's own formats.
            saves.push_back({{"name", save.save_name},
                             {"duration", Monitor::format_duration(save.play_seconds)},
                             {"time", GameAdmin::local_save_time(save.saved_at)}});
        }
        shown.push_back({{"name", session.session_name},
                         {"current", int(at) == list.current},
                         {"auto_load", !auto_load.empty() && auto_load == session.session_name},
                         {"saves", saves}});
    }
    send_json(call.res, 200, {{"sessions", shown}});
}

void save_now(ConsoleServer& console, Call& call) {
    const std::optional<Json> body = json_body(call);
    const std::optional<GameApiEndpoint> target = body ? target_of(console, call) : std::nullopt;
    const auto typed = target ? text_field(call, *body, "name") : std::nullopt;
    if (!typed) {
        return;
    }
    std::string name = QString::fromStdString(*typed).trimmed().toStdString();
    // An empty name is replaced by one made from the controller's clock, with the date and then
    // the time down to the second: a save at 18:45:07 ends in _184507. Two unnamed saves within
    // one second therefore get the same name.
    if (name.empty()) {
        name = "Orvane_" + console.controller().clock().now().toString("yyyyMMdd_HHmmss").toStdString();
    }
    // Typed and generated names pass the same check, and it comes before the note so that a
    // refused name is not logged as an operation.
    if (!save_name(call, name)) {
        return;
    }
    note(console, call, "立即存档", name);
    send_done(call, GameAdmin(*target, console.stopping()).save_game(name), "服务器已存档: {}", name);
}

// One save or session named in the body, and what to do with it.
void on_named(ConsoleServer& console, Call& call, const char* field, std::string_view action,
              std::string_view success, AdminOutcome (GameAdmin::*operation)(const std::string&)) {
    const std::optional<Json> body = json_body(call);
    const std::optional<GameApiEndpoint> target = body ? target_of(console, call) : std::nullopt;
    const auto name = target ? text_field(call, *body, field) : std::nullopt;
    // Unlike save_now, nothing is trimmed or filled in: the name has to be the one the server
    // lists, and an empty one goes to the name check as it is.
    if (!name || !save_name(call, *name)) {
        return;
    }
    note(console, call, action, *name);
    GameAdmin admin(*target, console.stopping());
    // `operation` points to a GameAdmin member that takes one name, which lets the autoload, load
    // and delete routes share all the steps above.
    send_done(call, (admin.*operation)(*name), success, *name);
}

void download(ConsoleServer& console, Call& call) {
    const std::optional<GameApiEndpoint> target = target_of(console, call);
    if (!target) {
        return;
    }
    // The name comes from the query string, as a GET carries no JSON body. A missing parameter
    // reads as empty and is left to the name check.
    const std::string name = call.req.get_param_value("save");
    if (!save_name(call, name)) {
        return;
    }
    // Looked up first, so that a missing save is an answer of its own and not a cut download.
    const SessionList list = GameAdmin(*target, console.stopping()).sessions();
    if (!list.outcome) {
        send_failure(call, list.outcome);
        return;
    }
    // The save may belong to any session, not just the current one, and its name has to match
    // exactly.
    bool listed = false;
    for (const SessionSaves& session : list.sessions) {
        for (const SaveHeader& save : session.saves) {
            listed = listed || save.save_name == name;
        }
    }
    if (!listed) {
        send_error(call, 404, "服务器上没有这个存档");
        return;
    }
    note(console, call, "下载存档", name);
    call.res.set_header("Content-Disposition", attachment(name + ".sav"));
    // Streamed from the game server to the browser as it comes; a failure cuts the download.
    call.res.set_chunked_content_provider(
        "application/octet-stream",
        [endpoint = *target, name, stop = console.stopping()](size_t, httplib::DataSink& sink) {
            // httplib calls this after the handler has returned, so the lambda owns copies of the
            // endpoint, the name and the stop signal; `call` and `console` must not be used in
            // here. One invocation sends the whole save.
            const AdminOutcome sent =
                GameAdmin(endpoint, stop).download_save_to(name, [&sink](std::string_view chunk) {
                    // The result of the write goes back to the downloader, so it learns when the
                    // browser no longer takes data.
                    return sink.write(chunk.data(), chunk.size());
                });
            // `done` closes the chunked body properly. After a failure it must be left out: the
            // 200 has already gone, and only a broken transfer tells the browser that the file is
            // incomplete.
            if (sent) {
                sink.done();
            }
            return bool(sent);
        });
}

void upload(ConsoleServer& console, Call& call) {
    const std::optional<GameApiEndpoint> target = target_of(console, call);
    if (!target) {
        return;
    }
    // Several parts may share a name in a multipart form. Exactly one is required, because
    // get_file_value would silently pick one of them.
    if (call.req.files.count("file") != 1) {
        send_error(call, 400, "请选择要上传的存档文件");
        return;
    }
    // A reference, so that the save's bytes are not copied; it stays valid as long as the request
    // does.
    const httplib::MultipartFormData& file = call.req.get_file_value("file");
    std::string name = call.req.has_file("name") ? call.req.get_file_value("name").content : std::string();
    name = QString::fromStdString(name).trimmed().toStdString();
    if (name.empty()) {
        // Keeps what follows the last slash of either kind, as some browsers send a path. Without
        // a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
        const std::string given = file.filename.substr(file.filename.find_last_of("/\\") + 1);
        // Drops the ending, so "base.sav" becomes "base". The comparison is case-sensitive, so
        // "base.SAV" stays whole, and a file called just ".sav" fails the length test and is not
        // cut down to nothing.
        name = given.size() > 4 && given.compare(given.size() - 4, 4, ".sav") == 0
                   ? given.substr(0, given.size() - 4)
                   : given;
    }
    if (!save_name(call, name)) {
        return;
    }
    // Only the exact text "true" loads the save after the upload; a missing part or any other text
    // just stores it.
    const bool load = call.req.has_file("load") && call.req.get_file_value("load").content == "true";
    note(console, call, load ? "上传并加载存档" : "上传存档", name);
    const AdminOutcome sent =
        GameAdmin(*target, console.stopping()).upload_save_bytes(name, file.content, load);
    send_done(call, sent, load ? "已上传，服务器正在加载存档「{}」" : "已上传存档: {}", name);
}

void options(ConsoleServer& console, Call& call) {
    const std::optional<GameApiEndpoint> target = target_of(console, call);
    if (!target) {
        return;
    }
    const ServerOptionsState state = GameAdmin(*target, console.stopping()).server_options();
    if (!state.outcome) {
        send_failure(call, state.outcome);
        return;
    }
    const auto shown = [](const std::map<std::string, std::string>& values) {
        // Starts as an object so that an empty map is sent as {} and not as null.
        Json out = Json::object();
        for (const auto& [key, value] : values) {
            out[key] = value;
        }
        return out;
    };
    send_json(call.res, 200, {{"options", shown(state.options)}, {"pending", shown(state.pending)}});
}

// The page sends numbers and switches; the server's own texts are made here, and only for the
// options the page edits.
std::optional<std::map<std::string, std::string>> options_from(const Json& asked) {
    // All or nothing: one unknown key or one bad value gives up the whole request, so the server
    // never receives part of what was asked.
    std::map<std::string, std::string> updated;
    // Both bounds are included. A JSON number written with a fraction, such as 5.0, is refused
    // even though its value is whole.
    const auto whole = [&](const char* name, long long low, long long high) -> std::optional<long long> {
        const Json value = asked.value(name, Json());
        if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high) {
            return std::nullopt;
        }
        return value.get<long long>();
    };
    for (const auto& [key, value] : asked.items()) {
        if (key == "autosave_minutes") {
            const auto minutes = whole("autosave_minutes", 1, 1440);
            if (!minutes) {
                return std::nullopt;
            }
            // The page counts minutes but the server's text is in seconds: 15 becomes "900.0".
            updated[option::AUTOSAVE_INTERVAL] = std::to_string(*minutes * 60) + ".0";
        } else if (key == "restart_minutes") {
            const auto minutes = whole("restart_minutes", 0, 1440);
            if (!minutes) {
                return std::nullopt;
            }
            // This one stays in minutes, so 90 becomes "90.0". Zero is accepted here, unlike for
            // the autosave interval.
            updated[option::RESTART_TIME_SLOT] = std::to_string(*minutes) + ".0";
        } else if (key == "network_quality") {
            const auto level = whole("network_quality", 0, 3);
            if (!level) {
                return std::nullopt;
            }
            // Written without the ".0" that the two time options carry.
            updated[option::NETWORK_QUALITY] = std::to_string(*level);
        } else if (key == "auto_pause" || key == "save_on_disconnect") {
            if (!value.is_boolean()) {
                return std::nullopt;
            }
            // The capital letter matters: JSON's own true and false would be written in lower
            // case.
            updated[key == "auto_pause" ? option::AUTO_PAUSE : option::SAVE_ON_DISCONNECT] =
                value.get<bool>() ? "True" : "False";
        } else {
            return std::nullopt;
        }
    }
    return updated;
}

void apply_options(ConsoleServer& console, Call& call) {
    const std::optional<Json> body = json_body(call);
    const std::optional<GameApiEndpoint> target = body ? target_of(console, call) : std::nullopt;
    if (!target) {
        return;
    }
    // A missing `options` becomes an empty object, which yields an empty map and ends in the same
    // 400 as a wrong value.
    const Json asked = body->value("options", Json::object());
    const auto updated = asked.is_object() ? options_from(asked) : std::nullopt;
    if (!updated || updated->empty()) {
        send_error(call, 400, "设置的值不正确");
        return;
    }
    // The log gets the converted texts, joined as "key=value, key=value". They come from numbers
    // and switches alone, so no typed text can reach the log this way.
    std::string keys;
    for (const auto& [key, value] : *updated) {
        keys += (keys.empty() ? "" : ", ") + key + "=" + value;
    }
    note(console, call, "修改服务器设置", keys);
    send_done(call, GameAdmin(*target, console.stopping()).apply_server_options(*updated), "设置已应用");
}

void client_password(ConsoleServer& console, Call& call) {
    const std::optional<Json> body = json_body(call);
    const std::optional<GameApiEndpoint> target = body ? target_of(console, call) : std::nullopt;
    const auto password = target ? text_field(call, *body, "password") : std::nullopt;
    if (!password) {
        return;
    }
    // An empty password is a valid request and removes the protection, so it is not refused as in
    // get_token. The note tells which of the two happened and leaves the password out.
    note(console, call, password->empty() ? "取消客户端密码" : "设置客户端密码");
    send_done(call, GameAdmin(*target, console.stopping()).set_client_password(*password),
              password->empty() ? "已取消客户端密码" : "已设置客户端密码");
}

}  // namespace

std::vector<Route> admin_routes() {
    const size_t json = ConsoleLimits::JSON_BODY;
    // A row holds the method, the path, who may call, the largest body accepted and the handler.
    // The GET rows take no body, and the upload has a limit of its own because it carries a whole
    // save.
    return {
        {"GET", "/api/admin", Access::session, 0, overview},
        {"GET", "/api/admin/claim", Access::session, 0, claim_state},
        {"POST", "/api/admin/token", Access::session, json, get_token},
        {"POST", "/api/admin/command", Access::session, json, run_command},
        {"GET", "/api/admin/sessions", Access::session, 0, sessions},
        {"POST", "/api/admin/save", Access::session, json, save_now},
        {"POST", "/api/admin/autoload", Access::session, json,
         [](ConsoleServer& console, Call& call) {
             // The field is a session here, yet on_named puts it through the same check as a save
             // name.
             on_named(console, call, "session", "设为自动加载", "服务器启动时将加载会话: {}",
                      &GameAdmin::set_auto_load_session);
         }},
        {"POST", "/api/admin/load", Access::session, json,
         [](ConsoleServer& console, Call& call) {
             on_named(console, call, "save", "加载存档", "服务器正在加载存档「{}」", &GameAdmin::load_game);
         }},
        {"POST", "/api/admin/delete", Access::session, json,
         [](ConsoleServer& console, Call& call) {
             on_named(console, call, "save", "删除存档", "已删除存档: {}", &GameAdmin::delete_save);
         }},
        {"GET", "/api/admin/download", Access::session, 0, download},
        {"POST", "/api/admin/upload", Access::session, ConsoleLimits::SAVE_UPLOAD_BODY, upload},
        {"GET", "/api/admin/options", Access::session, 0, options},
        {"POST", "/api/admin/options", Access::session, json, apply_options},
        {"POST", "/api/admin/client-password", Access::session, json, client_password},
    };
}

}  // namespace orvane::web
