// The console's routes for logging in, the server's state, its control, backups, the log and updates.
#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <regex>

#include "core/monitor.h"
#include "web/console_assets.h"
#include "web/console_server.h"

namespace orvane::web {
namespace {

using Access = ConsoleServer::Access;
using Route = ConsoleServer::Route;

// Reads the controller's current values into JSON for the page and starts its operations on
// request. Operations report through a callback, and answer_operation holds the request for a
// limited time before it answers that the work is still pending. log_in consults the login guard,
// checks the password and opens the session that all routes except session info, texts and login
// require. api_routes builds the table that connects these handlers to their paths.
constexpr auto kServerAnswer = std::chrono::seconds(20);
// Like its neighbours, this limits how long a request is held and not how long the operation may
// take. Past it the page gets a 202 and is pointed to the log.
constexpr auto kQuickAnswer = std::chrono::seconds(10);
// A backup that needs more than five seconds is therefore answered as pending, even if it succeeds
// later.
constexpr auto kBackupAnswer = std::chrono::seconds(5);
constexpr size_t kMostLogLines = 500;

// A missing key, a value of another type and a parent that is not an object all give an empty
// text, so callers need no checks of their own. The `end()` in the first line only gives both
// branches one type; is_object is tested again before it counts.
std::string text_member(const Json& object, const char* key) {
    const auto found = object.is_object() ? object.find(key) : object.end();
    return (object.is_object() && found != object.end() && found->is_string()) ? found->get<std::string>()
                                                                               : "";
}

// Follows the same pattern with 0.0 as the fallback, so a caller cannot tell a missing number from
// a real zero.
double number_member(const Json& object, const char* key) {
    const auto found = object.is_object() ? object.find(key) : object.end();
    return (object.is_object() && found != object.end() && found->is_number()) ? found->get<double>() : 0.0;
}

// The text is in the time zone of the machine running this program, which need not be the
// browser's. Anything finer than a millisecond is cut off.
std::string local_time(std::chrono::system_clock::time_point when, const char* format) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QString::fromLatin1(format)).toStdString();
}

std::vector<std::string> player_names(const Json& state) {
    std::vector<std::string> names;
    // A state that is no object, or one without this member, becomes null here and ends in an
    // empty list.
    const Json players = state.is_object() ? state.value("connectedPlayers", Json()) : Json();
    if (!players.is_array()) {
        return names;
    }
    for (const Json& player : players) {
        // Takes "name" first and "playerName" only when that is missing or empty. An entry with
        // neither is skipped, so the list can be shorter than the player count, which comes from
        // the controller.
        std::string name = text_member(player, "name");
        if (name.empty()) {
            name = text_member(player, "playerName");
        }
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

Json status_of(ConsoleController& controller) {
    const Json state = controller.server_state();
    // An empty object counts as no answer too. The fields read from the state then fall back to
    // "--" or zero, while running, CPU and memory still come from the controller.
    const bool answering = state.is_object() && !state.empty();
    const std::string phase = text_member(state, "gamePhase");
    const std::string schematic = text_member(state, "activeSchematic");
    // Cuts off any fraction, so 3.0 is shown as "T3". A missing tier reads as 0 and is shown as
    // "--".
    const long long tier = static_cast<long long>(number_member(state, "techTier"));
    const std::string save = controller.save_name();
    Json status = {
        {"running", controller.server_running()},
        {"answering", answering},
        {"query_state", controller.server_query_state()},
        {"server_name", controller.server_name()},
        {"save_name", save.empty() ? "--" : save},
        {"players",
         {{"count", controller.player_count()},
          {"max", controller.max_players()},
          {"names", player_names(state)}}},
        {"phase", phase.empty() ? "--" : Monitor::format_game_phase(phase)},
        {"tier", tier != 0 ? "T" + std::to_string(tier) : "--"},
        {"milestone", schematic.empty() ? "--" : Monitor::format_schematic(schematic)},
        {"duration", Monitor::format_duration(number_member(state, "totalGameDuration"))},
        {"cpu", controller.cpu_usage()},
        {"mem", controller.memory_usage()},
        {"next_backup", nullptr},
    };
    // Without a planned backup the member stays null instead of disappearing, so the page can
    // count on it being there.
    if (const auto next = controller.next_backup_time()) {
        status["next_backup"] = local_time(*next, "yyyy-MM-dd HH:mm");
    }
    const std::vector<ConsoleServerEntry> servers = controller.monitored_servers();
    const int active = controller.active_server();
    // The list and the index are fetched by separate calls, so the index is checked against this
    // very list before use. When it does not fit, as with a negative one, `monitored` is left out
    // altogether.
    if (active >= 0 && active < int(servers.size())) {
        const ConsoleServerEntry& entry = servers[size_t(active)];
        status["monitored"] = {{"name", entry.name}, {"host", entry.host}, {"port", entry.port}};
    }
    return status;
}

Json rounded(const std::vector<double>& values) {
    Json list = Json::array();
    for (const double value : values) {
        // Limits each value to 0 to 100 and keeps one decimal: 12.34 becomes 123.4, then 123, then
        // 12.3, while 130 becomes 100.
        list.push_back(std::round(std::clamp(value, 0.0, 100.0) * 10.0) / 10.0);
    }
    return list;
}

// The page's texts, found in its script as t("..."), with their English rows.
const Json& english_texts() {
    // Built on the first call and kept for the life of the program. C++ makes this initialisation
    // happen once even when several requests arrive together.
    static const Json table = [] {
        Json rows = Json::object();
        // Held in a named string because the regex matches point into it while the loop runs.
        const std::string script(script_source());
        // The word boundary keeps calls whose name merely ends in t, such as alert("..."), from
        // matching. The group takes escaped characters in pairs, so \" does not end the text. Keys
        // in single quotes or backticks are not found.
        static const std::regex call(R"(\bt\(\s*"((?:[^"\\]|\\.)*)\")");
        for (auto it = std::sregex_iterator(script.begin(), script.end(), call); it != std::sregex_iterator();
             ++it) {
            // The captured text still has its escapes, so it is put back in quotes and parsed as
            // JSON to resolve them. Exceptions are switched off: an escape that JSON does not know
            // gives a discarded value, which the string test then skips.
            const Json key = Json::parse("\"" + (*it)[1].str() + "\"", nullptr, false);
            if (key.is_string()) {
                // A text with no English row is left out of the table.
                if (const std::string* english = english_row(key.get<std::string>())) {
                    rows[key.get<std::string>()] = *english;
                }
            }
        }
        return rows;
    }();
    return table;
}

// HttpOnly keeps page scripts from reading the id, and SameSite=Strict keeps the browser from
// sending it with requests that start on other sites.
std::string session_cookie(const std::string& id, bool https, bool ending = false) {
    std::string cookie = std::string(SESSION_COOKIE) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
    // Added for https alone, since browsers generally refuse a Secure cookie that arrives over
    // plain http, and the login would not last.
    if (https) {
        cookie += "; Secure";
    }
    // An age of zero makes the browser delete the cookie. The name and path must match those of
    // the login cookie, or the old one would stay.
    if (ending) {
        cookie += "; Max-Age=0";
    }
    return cookie;
}

void session_info(ConsoleServer& console, Call& call) {
    const ConsoleSettings settings = console.settings().read();
    // This route is open, so the answer holds just what the page needs to choose between its login
    // form and its content.
    Json answer = {{"login", console.login_mode(call.req, settings)},
                   {"authenticated", false},
                   {"language", console.controller().language() == "en" ? "en" : "zh-CN"},
                   {"https", console.https()}};
    // Hands out the CSRF token only to a caller who already has a session; a reloaded page can get
    // it back this way.
    if (call.session) {
        answer["authenticated"] = true;
        answer["csrf"] = call.session->csrf;
    }
    send_json(call.res, 200, answer);
}

void log_in(ConsoleServer& console, Call& call) {
    const ConsoleSettings settings = console.settings().read(true);  // a changed password counts at once
    // Without readable settings the password in force is unknown, so the login stops here and does
    // not go on with defaults.
    if (!settings.readable) {
        send_error(call, 503, "无法读取设置文件");
        return;
    }
    // "password_missing" refuses everyone, "password" leads through the check below, and any other
    // mode goes straight on to opening a session.
    const std::string mode = console.login_mode(call.req, settings);
    if (mode == "password_missing") {
        send_error(call, 403, "请先在程序中设置 Web 登录密码");
        return;
    }
    const std::string& address = call.req.remote_addr;
    const QDateTime now = console.controller().clock().now();
    if (mode == "password") {
        // Comes before the body is even parsed, so during a pause the right password is turned
        // away as well. The remaining seconds go out both as a header and in the body.
        if (const long long paused = console.login_guard().paused_for(address, now); paused > 0) {
            call.res.set_header("Retry-After", std::to_string(paused));
            send_json(call.res, 429,
                      {{"error", text_in(call.language, "尝试次数过多，请 {} 秒后再试", paused)},
                       {"retry_after", paused}});
            return;
        }
        const std::optional<Json> body = json_body(call);
        if (!body) {
            return;
        }
        const Json given = body->value("password", Json(""));
        // A missing password reads as empty and one that is not a string counts as wrong; both are
        // recorded as failed attempts. A body that cannot be used has returned earlier and is not
        // counted.
        if (!given.is_string() || !same_secret(given.get<std::string>(), settings.password)) {
            // `failed` records the attempt and returns the pause it brings on, with 0 for none.
            // The attempt that starts a pause is still answered with 401; those that follow during
            // it get the 429 above.
            const long long pause = console.login_guard().failed(address, now);
            console.log("⚠️ Web 控制端登录失败（密码错误）: {}", address);
            if (pause > 0) {
                console.log("🚫 Web 控制端登录失败次数过多，{} 暂停 {} 秒", address, pause);
                call.res.set_header("Retry-After", std::to_string(pause));
            }
            send_json(call.res, 401, {{"error", text_in(call.language, "密码错误")}, {"retry_after", pause}});
            return;
        }
        console.login_guard().succeeded(address);
        console.log("🔐 Web 控制端已登录: {}", address);
    }
    if (!call.session_id.empty()) {
        console.sessions().close(call.session_id);  // never carry an id over a login
    }
    // The session is opened with a digest of the password and not the password itself, together
    // with whether it began without a login.
    const std::string id =
        console.sessions().open(console.password_digest(settings.password), mode == "none", now);
    // `open` returns only the id, so the session is looked up again for its CSRF token. Using the
    // same `now` for both keeps the new session from ageing in between.
    const std::optional<Session> session = console.sessions().find(id, now);
    call.res.set_header("Set-Cookie", session_cookie(id, console.https()));
    send_json(call.res, 200, {{"ok", true}, {"csrf", session ? session->csrf : ""}});
}

void log_out(ConsoleServer& console, Call& call) {
    // Closing the session here is what ends the login; clearing the cookie only tidies the
    // browser, and a kept copy of the old id finds nothing.
    console.sessions().close(call.session_id);
    call.res.set_header("Set-Cookie", session_cookie("", console.https(), true));
    send_json(call.res, 200, {{"ok", true}});
}

// Runs one operation for the reader and tells how it went.
void answer_operation(ConsoleServer& console, Call& call, const std::function<void(ConsoleDone)>& start,
                      std::chrono::milliseconds longest, std::string_view success) {
    // Blocks this request's thread until the operation calls its ConsoleDone or `longest` has
    // passed.
    const auto result = console.wait_for(start, longest);
    // No result is not a failure: the operation was started and has not reported yet, hence 202
    // with `pending` set.
    if (!result) {
        send_json(
            call.res, 202,
            {{"ok", true}, {"pending", true}, {"message", text_in(call.language, "已开始，稍后查看日志")}});
        return;
    }
    // A text that comes with the result takes precedence over the general success text, and either
    // one is put into the caller's language.
    const std::string message =
        result->second.empty() ? text_in(call.language, success) : text_in(call.language, result->second);
    // An operation that reports failure is a 409, so the page can tell a refusal from a request
    // that is still running.
    send_json(call.res, result->first ? 200 : 409,
              {{"ok", result->first}, {"pending", false}, {"message", message}});
}

Route server_action(const char* path, const char* action, std::string_view success,
                    void (ConsoleController::*operation)(ConsoleDone)) {
    // The handler outlives this call, so it captures by copy. For `action` and `success` that
    // copies only a pointer or a view, so they have to be literals or other texts that live as
    // long as the route.
    return {"POST", path, Access::session, ConsoleLimits::JSON_BODY, [=](ConsoleServer& console, Call& call) {
                console.log("🌐 Web 控制端操作: {}（来自 {}）",
                            text_in(console.controller().language(), action), call.req.remote_addr);
                ConsoleController& controller = console.controller();
                answer_operation(
                    console, call, [&](ConsoleDone done) { (controller.*operation)(std::move(done)); },
                    kServerAnswer, success);
            }};
}

}  // namespace

std::vector<Route> api_routes() {
    std::vector<Route> routes;
    routes.push_back({"GET", "/api/session", Access::open, 0, session_info});
    // Open to everyone because the login form needs its translations before there is a session.
    routes.push_back({"GET", "/api/texts", Access::open, 0, [](ConsoleServer&, Call& call) {
                          send_json(call.res, 200, {{"en", english_texts()}});
                      }});
    routes.push_back({"POST", "/api/login", Access::open, ConsoleLimits::JSON_BODY, log_in});
    routes.push_back({"POST", "/api/logout", Access::session, ConsoleLimits::JSON_BODY, log_out});
    routes.push_back({"GET", "/api/status", Access::session, 0, [](ConsoleServer& console, Call& call) {
                          send_json(call.res, 200, status_of(console.controller()));
                      }});
    routes.push_back({"GET", "/api/history", Access::session, 0, [](ConsoleServer& console, Call& call) {
                          send_json(call.res, 200,
                                    {{"cpu", rounded(console.controller().cpu_history())},
                                     {"mem", rounded(console.controller().mem_history())}});
                      }});
    routes.push_back({"GET", "/api/log", Access::session, 0, [](ConsoleServer& console, Call& call) {
                          unsigned long long after = 0;
                          try {
                              // A missing or unreadable number makes stoull throw, which leaves
                              // `after` at 0 and so asks for the log from its beginning.
                              after = std::stoull(call.req.get_param_value("after"));
                          } catch (const std::exception&) {
                          }
                          ConsoleLogLines lines = console.controller().log_lines_after(after);
                          if (after > lines.last) {
                              lines = console.controller().log_lines_after(0);  // the program started anew
                          }
                          // Drops the oldest lines and keeps the newest 500. `last` is not
                          // changed, so the next request continues after the newest line and the
                          // dropped ones are not sent later.
                          if (lines.lines.size() > kMostLogLines) {
                              lines.lines.erase(lines.lines.begin(), lines.lines.end() - kMostLogLines);
                          }
                          // Secrets are masked on the way out, line by line, while the
                          // controller's own log stays as it was. They are read once for the whole
                          // answer.
                          const std::vector<std::string> secrets = console.settings().read().secrets;
                          Json shown = Json::array();
                          for (const std::string& line : lines.lines) {
                              shown.push_back(redacted(line, secrets));
                          }
                          send_json(call.res, 200, {{"last", lines.last}, {"lines", shown}});
                      }});
    routes.push_back({"GET", "/api/servers", Access::session, 0, [](ConsoleServer& console, Call& call) {
                          Json servers = Json::array();
                          const int active = console.controller().active_server();
                          // The position in the list serves as the server's identity: it is the
                          // `index` that the select route expects back.
                          int index = 0;
                          for (const ConsoleServerEntry& entry : console.controller().monitored_servers()) {
                              servers.push_back({{"index", index},
                                                 {"name", entry.name},
                                                 {"host", entry.host},
                                                 {"port", entry.port},
                                                 {"active", index == active}});
                              ++index;
                          }
                          send_json(call.res, 200, {{"active", active}, {"servers", servers}});
                      }});
    routes.push_back(
        {"POST", "/api/servers/select", Access::session, ConsoleLimits::JSON_BODY,
         [](ConsoleServer& console, Call& call) {
             const std::optional<Json> body = json_body(call);
             if (!body) {
                 return;
             }
             // A missing index becomes null and fails the integer test below, so it gets the same
             // 400 as one outside the list.
             const Json index = body->value("index", Json());
             // Made signed to match the index it is compared with; in an empty list every index is
             // refused.
             const auto count = static_cast<long long>(console.controller().monitored_servers().size());
             if (!index.is_number_integer() || index.get<long long>() < 0 ||
                 index.get<long long>() >= count) {
                 send_error(call, 400, "没有这个监控服务器");
                 return;
             }
             // Narrowing to int comes only after the range check, so a huge number cannot wrap
             // into a valid position.
             const int chosen = index.get<int>();
             ConsoleController& controller = console.controller();
             answer_operation(
                 console, call,
                 [&](ConsoleDone done) { controller.select_monitored_server(chosen, std::move(done)); },
                 kQuickAnswer, "已切换监控服务器");
         }});
    // The three server routes differ only in path, texts and controller method, so server_action
    // builds them all with the same logging and waiting.
    routes.push_back(
        server_action("/api/server/start", "启动服务器", "已发送启动命令", &ConsoleController::start_server));
    routes.push_back(
        server_action("/api/server/stop", "停止服务器", "已发送停止命令", &ConsoleController::stop_server));
    routes.push_back(server_action("/api/server/restart", "重启服务器", "已发送重启命令",
                                   &ConsoleController::restart_server));
    routes.push_back({"GET", "/api/backups", Access::session, 0, [](ConsoleServer& console, Call& call) {
                          const ConsoleBackups backups = console.controller().backups();
                          Json entries = Json::array();
                          for (const LocalBackup& backup : backups.entries) {
                              entries.push_back(
                                  {{"name", backup.name},
                                   {"location", backup.location},
                                   {"time", backup.made.toString("yyyy-MM-dd HH:mm:ss").toStdString()},
                                   {"bytes", backup.bytes}});
                          }
                          Json answer = {{"auto_enabled", backups.auto_enabled},
                                         {"interval", backups.interval_minutes},
                                         {"retain", backups.retain},
                                         {"next_backup", nullptr},
                                         {"entries", entries}};
                          // Stays null when no backup is planned, as in the status answer, so both
                          // can be read the same way.
                          if (const auto next = console.controller().next_backup_time()) {
                              answer["next_backup"] = local_time(*next, "yyyy-MM-dd HH:mm");
                          }
                          send_json(call.res, 200, answer);
                      }});
    routes.push_back(
        {"POST", "/api/backups/run", Access::session, ConsoleLimits::JSON_BODY,
         [](ConsoleServer& console, Call& call) {
             console.log("🌐 Web 控制端操作: {}（来自 {}）",
                         text_in(console.controller().language(), "立即备份"), call.req.remote_addr);
             ConsoleController& controller = console.controller();
             answer_operation(
                 console, call, [&](ConsoleDone done) { controller.backup_now(std::move(done)); },
                 kBackupAnswer, "备份完成");
         }});
    // Shared by the two update routes. The second one captures it by copy, since this local is
    // gone once api_routes has returned.
    const auto update_answer = [](ConsoleServer& console, Call& call) {
        const ConsoleServer::UpdateState state = console.update_state();
        Json answer = {{"checking", state.checking}, {"result", nullptr}};
        // `result` stays null until there is one, which lets the page tell "not known yet" from a
        // check that could not reach its source.
        if (state.result) {
            answer["result"] = {{"reached", state.result->reached},
                                {"has_update", state.result->has_update},
                                {"local_version", state.result->local_version},
                                {"remote_version", state.result->remote_version},
                                {"channel", text_in(call.language, state.result->channel)}};
        }
        send_json(call.res, 200, answer);
    };
    routes.push_back({"GET", "/api/update", Access::session, 0, update_answer});
    routes.push_back({"POST", "/api/update/check", Access::session, ConsoleLimits::JSON_BODY,
                      [update_answer](ConsoleServer& console, Call& call) {
                          // Starts the check and answers at once with the state as it stands. The
                          // page learns the outcome by asking the GET route again.
                          console.begin_update_check();
                          update_answer(console, call);
                      }});
    return routes;
}

}  // namespace orvane::web
