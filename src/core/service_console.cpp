/*
 * Puts one console interface over the server manager, monitor, backups, settings and log. Readings
 * come from the monitor or from a snapshot of the settings; commands report through a `done`
 * callback. Stopping the server and backing up run on `workers_` and call `done` from there, while
 * the other commands call it before they return. Two servers are in play: start, stop, restart and
 * backup go to the local services, while the label, the token and the selection concern the entry
 * chosen by `active_server`.
 */
#include "core/service_console.h"

#include "core/backup_manager.h"
#include "core/blueprint_files.h"
#include "core/i18n.h"
#include "core/log_book.h"
#include "core/monitor.h"
#include "core/server_manager.h"

namespace orvane {
namespace {

// Goes by milliseconds since the Unix epoch, so the time zone of `when` does not matter and
// anything finer than a millisecond is dropped.
std::chrono::system_clock::time_point time_point_of(const QDateTime& when) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(when.toMSecsSinceEpoch()));
}

// Guards against hand-edited settings: a missing key, null or text such as "8" gives the fallback,
// and 4.7 is cut to 4.
int whole_setting(const Json& settings, const char* key, int fallback) {
    const Json value = settings.value(key, Json(fallback));
    return value.is_number() ? int(value.get<double>()) : fallback;
}

std::string text_setting(const Json& settings, const char* key) {
    const Json value = settings.value(key, Json(""));
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

ServiceConsole::~ServiceConsole() {
    // The jobs capture `this`, so they are stopped before the members go.
    workers_.stop_all();
}

// False means that the job was not taken and will never run; the caller then has to call `done`
// itself, or whoever asked waits for ever.
bool ServiceConsole::run_beside(std::function<void(std::stop_token)> work) {
    return workers_.spawn(std::move(work));
}

std::optional<std::chrono::system_clock::time_point> ServiceConsole::next_backup_time() const {
    const auto next = s_.backup.next_backup_time();
    return next ? std::optional(time_point_of(*next)) : std::nullopt;
}

int ServiceConsole::player_count() const {
    return s_.monitor.player_count();
}

int ServiceConsole::max_players() const {
    const int detected = s_.monitor.max_players();
    // The monitor's 0 stands for "not detected"; the configured limit is shown then, or 4 if that
    // is unusable.
    return detected != 0 ? detected : whole_setting(s_.config.snapshot(), "max_players", 4);
}

std::string ServiceConsole::server_name() const {
    return s_.monitor.server_name();
}

std::string ServiceConsole::save_name() const {
    return s_.monitor.save_name();
}

Json ServiceConsole::server_state() const {
    return s_.monitor.state();
}

std::string ServiceConsole::server_query_state() const {
    const std::optional<ServerQueryState> state = s_.monitor.reading().query_state;
    // Empty text says that there is no query reading at all, which differs from "unknown", a
    // reading whose state could not be told.
    if (!state) {
        return {};
    }
    switch (*state) {
        case ServerQueryState::playing:
            return "playing";
        case ServerQueryState::idle:
            return "idle";
        case ServerQueryState::loading:
            return "loading";
        case ServerQueryState::offline:
            return "offline";
        // Leaves the switch for the return below. Without a `default`, a compiler can warn when a
        // new state is added and not handled here.
        case ServerQueryState::unknown:
            break;
    }
    return "unknown";
}

bool ServiceConsole::server_running() const {
    return s_.server.is_running();
}

double ServiceConsole::cpu_usage() const {
    return s_.monitor.cpu_usage();
}

double ServiceConsole::memory_usage() const {
    return s_.monitor.memory_usage();
}

std::vector<double> ServiceConsole::cpu_history() const {
    return s_.monitor.cpu_history();
}

std::vector<double> ServiceConsole::mem_history() const {
    return s_.monitor.mem_history();
}

std::vector<ConsoleServerEntry> ServiceConsole::monitored_servers() const {
    std::vector<ConsoleServerEntry> entries;
    const Json servers = s_.config.get("monitored_servers", Json::array());
    if (!servers.is_array()) {
        return entries;
    }
    for (size_t at = 0; at < servers.size(); ++at) {
        // Each entry is made the active one in a throwaway settings object, so the list resolves
        // names, hosts and ports by the same rules as the active server. The stored choice is
        // untouched, and positions match the index `select_monitored_server` takes.
        const Json settings = Json{{"monitored_servers", servers}, {"active_server", int(at)}};
        const ActiveServer server = get_active_server(settings);
        entries.push_back({server.name, server.host, server.port});
    }
    return entries;
}

int ServiceConsole::active_server() const {
    return get_active_server(s_.config.snapshot()).index;
}

ConsoleLogLines ServiceConsole::log_lines_after(unsigned long long after) const {
    LogBook::Numbered numbered = s_.log_book.lines_after(after);
    // The last number goes back with the lines, so a caller can pass it as `after` next time and
    // get just what is new.
    return {numbered.last, std::move(numbered.lines)};
}

std::string ServiceConsole::language() const {
    return get_language();
}

ConsoleBackups ServiceConsole::backups() const {
    // One snapshot for all four values, so that a save in between cannot mix old and new settings.
    const Json settings = s_.config.snapshot();
    return {is_truthy(settings.value("enable_auto_backup", Json(false))),
            whole_setting(settings, "backup_interval", 30), whole_setting(settings, "backup_retain", 10),
            list_local_backups(settings)};
}

std::string ServiceConsole::blueprint_dir() const {
    // A session name that is not text, such as null, counts as empty.
    const Json session = s_.monitor.state().value("activeSessionName", Json(""));
    return blueprints::blueprint_dir({text_setting(s_.config.snapshot(), "blueprint_path"), "", "",
                                      session.is_string() ? session.get<std::string>() : std::string()});
}

void ServiceConsole::start_server(ConsoleDone done) {
    // A server that runs already counts as started, as a click on start in the window does.
    if (s_.server.is_running()) {
        done(true, "");
        return;
    }
    const ServerStartArgs args = stored_start_args(s_.config);
    const auto [ok, error] = s_.server.start(args.install_path, args.game_port, args.beacon_port,
                                             args.max_players, args.custom_params);
    done(ok, error);
}

void ServiceConsole::stop_server(ConsoleDone done) {
    // `done` is captured by copy, so it is still there for the refusal below. Either the job calls
    // it or this function does, not both.
    if (!run_beside([this, done](std::stop_token) {
            s_.server.stop();
            done(true, "");
        })) {
        done(false, "");
    }
}

void ServiceConsole::restart_server(ConsoleDone done) {
    s_.server.restart(stored_start_args(s_.config));
    // Says that the restart was asked for, not that the server came up again.
    done(true, "");
}

void ServiceConsole::select_monitored_server(int index, ConsoleDone done) {
    const Json servers = s_.config.get("monitored_servers", Json::array());
    // With three servers, 0 to 2 are accepted; any other index leaves settings and monitor as they
    // are.
    if (!servers.is_array() || index < 0 || size_t(index) >= servers.size()) {
        done(false, "");
        return;
    }
    // The choice is stored before the monitor is cleared; the other way round, a reading taken in
    // between could still be the old server's.
    s_.config.set("active_server", index);
    s_.config.save();
    s_.monitor.clear_for_new_server();
    done(true, "");
}

void ServiceConsole::backup_now(ConsoleDone done) {
    // The backup's own result becomes the answer, without an error text. The stop token lets it
    // end early when the console goes.
    if (!run_beside([this, done](std::stop_token stop) { done(s_.backup.perform_backup(stop), ""); })) {
        done(false, "");
    }
}

void ServiceConsole::check_update(std::function<void(const ConsoleUpdateCheck&)> done) {
    done({false, false, {}, {}, {}});
}

void ServiceConsole::log(const std::string& message) {
    s_.log(message);
}

std::optional<GameApiEndpoint> ServiceConsole::watched_game_api() const {
    // The qualifier is needed: inside the class the bare name finds this method, which takes no
    // settings.
    return orvane::watched_game_api(s_.config.snapshot());
}

std::string ServiceConsole::watched_server_label() const {
    const ActiveServer server = get_active_server(s_.config.snapshot());
    const std::string address = server.host + ":" + std::to_string(server.port);
    // The default name is kept in the settings as this fixed text and translated only for display;
    // names given by the user are shown as they are. "Base" on port 7777 becomes "Base
    // (host:7777)", and an empty name leaves the address alone.
    const std::string name = server.name == "本机服务器" ? _("本机服务器") : server.name;
    return name.empty() ? address : name + " (" + address + ")";
}

void ServiceConsole::store_watched_token(const std::string& token, ConsoleDone done) {
    const Json settings = s_.config.snapshot();
    const ActiveServer watched = get_active_server(settings);
    const int game_port = whole_setting(settings, "game_port", 7777);
    const bool here = watched.host == "127.0.0.1" || watched.host == "localhost" || watched.host == "::1";
    // A loopback host is not enough. With `game_port` 7777, a watched localhost:7778 is a
    // different server, and its token goes to its own entry instead of the local one.
    if (here && watched.port == game_port) {
        // Without an entry in the list (a negative index) there is no place for a token of another
        // server, so that case fails.
        store_local_token(s_.config, game_port, token);
    } else if (watched.index < 0 || !store_entry_token(s_.config, watched.index, token)) {
        done(false, "无法保存 Token");
        return;
    }
    // Poked only after the token is stored, so that the reading it prompts can use the new one.
    s_.monitor.poke();
    done(true, "");
}

}  // namespace orvane
