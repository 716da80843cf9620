/*
 * Runs the simulated server as one process: it prepares signals, options, script, certificate, API
 * and ports in that order, then plays a timeline of actions until something ends it. One loop on
 * the main thread runs the actions and takes the stop signals. API threads reach that loop through
 * GameState, whose shutdown request it polls. Once the script is loaded, endings go through
 * finish() or crash(), which do not return.
 */
#include "session.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <thread>

#include "certificate.h"
#include "files.h"
#include "game_state.h"
#include "launch_options.h"
#include "line_writer.h"
#include "query_port.h"
#include "reliable_port.h"
#include "server_api.h"
#include "sim_script.h"

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

using Clock = GameState::Clock;

// The time is in seconds from the start of run_server. event is set only for Kind::Event and
// points into the script's event list, which must stay alive and unchanged.
struct TimedAction {
    enum class Kind { EngineInitialized, Event, ExitAfter };
    Kind kind;
    double at;
    const SimEvent* event = nullptr;
};

// text stays empty without a server root or when the file cannot be read, and finish() then writes
// nothing.
struct GameIni {
    fs::path path;
    std::optional<std::string> text;  // as read at start; written back on a graceful stop
};

std::string fixed2(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// The same id gives the same digits in every run, as unsigned arithmetic wraps in a defined way.
// Each digit comes from bits 16 to 19, since the low bits of such a generator repeat quickly. For
// id 0 the first value is 12345, giving '0', and the next is 3554416254, giving 'C'.
std::string hex_id(int id, int length) {
    std::string out;
    unsigned value = 0x9E3779B9u * unsigned(id);
    while (int(out.size()) < length) {
        value = value * 1103515245u + 12345u;
        out += "0123456789ABCDEF"[(value >> 16) & 0xF];
    }
    return out;
}

// Built from the id alone, so the lines for a player's join and leave carry the same text and can
// be matched.
std::string foreign_id(int id) {
    return "(ForeignId=[Type=1 Handle=" + std::to_string(id) + " RepData=" + hex_id(id, 32) + "])";
}

// The name's number falls as the id rises while the port climbs: id 1 gives
// IpConnection_2147482209 and port 51234.
std::string connection(int id) {
    const std::string n = std::to_string(2147482210 - id);
    return "[UNetConnection] RemoteAddr: 203.0.113.5:" + std::to_string(51233 + id) +
           ", Name: IpConnection_" + n +
           ", Driver: GameNetDriver FGDSIpNetDriver_2147482284, IsServer: YES, PC: BP_PlayerController_C_" +
           n + ", Owner: BP_PlayerController_C_" + n + ", UniqueId: Epic:" + std::to_string(id) + " " +
           foreign_id(id);
}

// _exit flushes no stdio buffers and runs no destructors, so a line survives only if LineWriter
// has already handed it to the system.
[[noreturn]] void finish(LineWriter& out, int code, const std::string& reason, const GameIni* ini_to_save) {
    out.line("LogCore: Engine exit requested (reason: " + reason + ")");
    // Scripted exits and failed start-ups pass null, which leaves the file as it is on disk. A
    // failed write does not hold up the exit.
    if (ini_to_save != nullptr && ini_to_save->text) {
        // The real server writes its settings back on a graceful stop, undoing edits made while it ran.
        std::string error;
        write_file_replacing(
            ini_to_save->path, *ini_to_save->text,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
            error);
    }
    // Comes after the write, so whoever waits for this line finds the settings file already dealt
    // with.
    out.line("LogExit: Exiting.");
    ::_exit(code);
}

[[noreturn]] void crash(LineWriter& out) {
    out.line("LogCore: Error: === Critical error: ===");
    out.line(
        "LogCore: Error: Unhandled Exception: SIGSEGV: invalid attempt to write memory at address "
        "0x0000000000000000");
    // A zero limit keeps the staged crash from leaving a core file.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(SIGSEGV, SIG_DFL);
    // The signal may have been inherited as blocked, and raise() would then only leave it pending.
    // Unblocked and with its default action, it ends the process as a true SIGSEGV death for the
    // parent to see; the exit code after it is only a fallback.
    sigset_t segv;
    sigemptyset(&segv);
    sigaddset(&segv, SIGSEGV);
    ::pthread_sigmask(SIG_UNBLOCK, &segv, nullptr);
    ::raise(SIGSEGV);
    ::_exit(128 + SIGSEGV);
}

void run_event(const SimEvent& event, GameState& state, LineWriter& out, const GameIni* ini_to_save) {
    switch (event.kind) {
        case SimEvent::Kind::Join: {
            const int id = state.join(event.text);
            // The second token is seeded with id + 7; from the same id it would begin with the
            // very 40 digits of the first.
            out.line("LogNet: Login request: ?ClientIdentity=" + hex_id(id, 40) +
                     "?EncryptionToken=" + hex_id(id + 7, 64) + "?Name=" + event.text +
                     " userId: Epic:" + std::to_string(id) + " " + foreign_id(id) + " platform: NULL");
            out.line("LogNet: Join succeeded: " + event.text);
            break;
        }
        case SimEvent::Kind::Leave: {
            // An unknown player is a slip in the script: it is told on stderr, and the server log
            // gets no line.
            const auto id = state.leave(event.text);
            if (!id) {
                std::cerr << "factory-server-sim: leave of '" << event.text << "', who is not connected\n";
                break;
            }
            out.line(
                "LogNet: UChannel::Close: Sending CloseBunch. ChIndex == 0. Name: [UChannel] ChIndex: 0, "
                "Closing: 0 " +
                connection(*id));
            out.line("LogNet: UNetConnection::Close: " + connection(*id) + ", Channels: 62");
            break;
        }
        case SimEvent::Kind::Say:
            out.line(event.text, event.newline);
            break;
        case SimEvent::Kind::Exit:
            // finish() does not return, so this case needs no break, and neither do the next two.
            // The null leaves Game.ini alone, unlike the restart below.
            finish(out, event.exit_code, "Scripted exit", nullptr);
        case SimEvent::Kind::RestartSlot:
            // The game's own daily restart (FG.ServerRestartTimeSlot): a graceful end, and it expects to
            // be started again.
            finish(out, 0, "Server restart time slot", ini_to_save);
        case SimEvent::Kind::Crash:
            crash(out);
        case SimEvent::Kind::Hang:
            // Signals stay blocked meanwhile, so a stop asked for during the hang is seen only after it.
            state.set_hung(true);
            // A negative time hangs for ever: the flag stays set, so API requests go on waiting
            // too.
            if (event.hang_for < 0) {
                for (;;) {
                    std::this_thread::sleep_for(std::chrono::hours(1));
                }
            }
            // The main loop stands still here, so actions falling due meanwhile run late. With a
            // hang at 5 for 10 seconds, an event at 8 runs at about 15.
            std::this_thread::sleep_for(std::chrono::duration<double>(event.hang_for));
            state.set_hung(false);
            break;
        case SimEvent::Kind::SilentApi:
            state.set_silent(event.silent);
            break;
        case SimEvent::Kind::Loading:
            // hang_for carries the loading time here. No session is passed, unlike in the API's
            // LoadGame.
            state.begin_loading(event.hang_for);
            break;
    }
}

std::vector<TimedAction> timeline(const SimScript& script, const LaunchOptions& options) {
    std::vector<TimedAction> actions;
    actions.push_back({TimedAction::Kind::EngineInitialized, script.startup_seconds});
    for (const SimEvent& event : script.events) {
        // Stores a pointer into script.events, so the caller must pass a script that outlives the
        // list; run_server passes the one GameState holds.
        actions.push_back({TimedAction::Kind::Event, event.at, &event});
    }
    if (options.sim_exit_after) {
        actions.push_back({TimedAction::Kind::ExitAfter, *options.sim_exit_after});
    }
    // A stable sort keeps the order of adding for equal times. With all three at 2.0, the engine
    // is initialized first, then the event runs, then the exit.
    std::stable_sort(actions.begin(), actions.end(),
                     [](const TimedAction& a, const TimedAction& b) { return a.at < b.at; });
    return actions;
}

// The real server's options, in its order; the script may replace values or add options.
nlohmann::ordered_json server_options(const SimScript& script, const LaunchOptions& options) {
    nlohmann::ordered_json result = {{"FG.DSAutoPause", "False"},
                                     {"FG.DSAutoSaveOnDisconnect", "True"},
                                     {"FG.DisableSeasonalEvents", "False"},
                                     {"FG.AutosaveInterval", "300.0"},
                                     {"FG.ServerRestartTimeSlot", "1440.0"},
                                     {"FG.SendGameplayData", "True"},
                                     {"FG.NetworkQuality", "1"}};
    if (options.disable_seasonal_events) {
        result["FG.DisableSeasonalEvents"] = "True";
    }
    // The script comes last, so it wins over the launch option above.
    for (const auto& [key, value] : script.server_options) {
        result[key] = value;
    }
    return result;
}

// A script named in the options wins over fake-server.json in the server root. An empty result
// means that loading failed, not that there was no script.
std::optional<SimScript> choose_script(const LaunchOptions& options, const std::optional<fs::path>& root) {
    std::string error;
    std::optional<fs::path> path;
    if (options.sim_script) {
        path = *options.sim_script;
    } else if (std::error_code ec; root && fs::is_regular_file(*root / "fake-server.json", ec)) {
        // The error_code overload does not throw, so a path that cannot be examined counts as no
        // file.
        path = *root / "fake-server.json";
    }
    if (!path) {
        return SimScript{};
    }
    auto script = load_sim_script(*path, error);
    if (!script) {
        std::cerr << "factory-server-sim: " << error << '\n';
    }
    return script;
}

}  // namespace

// Returns only when the script cannot be loaded, with 2.
int run_server(const std::vector<std::string>& args) {
    // Writes to a pipe whose reader is gone must fail quietly, not end the server.
    ::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so only the main loop ever takes a stop signal.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGUSR1);  // a hang a test can time
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Taken before the set-up, so the time spent making a certificate counts towards the script's
    // times.
    const auto start = Clock::now();
    const LaunchOptions options = parse_launch_options(args);
    const std::optional<fs::path> root = server_root();
    std::optional<SimScript> script = choose_script(options, root);
    if (!script) {
        return 2;
    }

    GameIni ini;
    if (root) {
        ini.path = *root / "FactoryGame/Saved/Config/LinuxServer/Game.ini";
        ini.text = read_file(ini.path);
    }
    // The launch option wins, then the value in Game.ini, then 4.
    const int player_limit =
        options.max_players.value_or(max_players_from_game_ini(ini.text.value_or("")).value_or(4));
    const fs::path save_dir =
        script->save_dir.value_or(home_dir() / ".config/Epic/FactoryGame/Saved/SaveGames/server");

    // Nothing below returns: the process ends through _exit, so these outlive the API threads.
    LineWriter out;
    if (root) {
        out.open_log_file(*root / "FactoryGame/Saved/Logs/FactoryGame.log");
    }
    GameState state(*script, player_limit, save_dir);

    std::string error;
    // Starts as true because the self-signed branch does not touch it; load_or_make_certificate
    // gets it by reference to report what it did.
    bool generated = true;
    std::optional<Certificate> certificate =
        script->certificate_dir ? load_or_make_certificate(*script->certificate_dir, generated, error)
                                : make_self_signed_certificate(error);
    if (!certificate) {
        out.line("LogServer: Error: Could not create a certificate for the Server API: " + error);
        finish(out, 1, "Server API failed", nullptr);
    }
    if (generated) {
        out.line(
            "LogServer: Display: Generated a new Self-Signed certificate for the Server API (old certificate "
            "invalid or expired)");
    }
    out.line("LogServer: Warning: SHA256:" + certificate->sha256_base64);

    // Set before the API starts, or an early GetServerOptions could be answered without them.
    state.set_options(server_options(state.script(), options));
    ServerApi api(state, out, *certificate);
    const std::string where = options.multihome + ":" + std::to_string(options.port);
    if (!api.start(options.multihome, options.port, error)) {
        out.line("LogServer: Error: Failed to start the Server API on '" + where + "': " + error);
        finish(out, 1, "Server API failed", nullptr);
    }
    QueryPort query(state);
    // "off" opens no query port, "silent" opens one with the silent flag set, and any other value
    // opens a normal one.
    if (state.script().udp_query != "off" &&
        !query.start(options.multihome, options.port, state.script().udp_query == "silent", error)) {
        out.line("LogNet: Error: " + error);
        finish(out, 1, "Query port failed", nullptr);
    }
    // Tests run many servers side by side on the default reliable port: a taken one is only told.
    if (!open_reliable_port(options.multihome, options.reliable_port, error)) {
        out.line("LogNet: Warning: Could not listen on the reliable port " +
                 std::to_string(options.reliable_port) + ": " + error);
    }
    out.line("LogServer: Display: Server API listening on '" + where + "' (Standalone)");
    out.line("LogNet: GameNetDriver FGDSIpNetDriver_2147482284 IpNetDriver listening on port " +
             std::to_string(options.port));

    const std::vector<TimedAction> actions = timeline(state.script(), options);
    size_t next = 0;
    for (;;) {
        state.tick();
        // Checked before the actions, so a shutdown that is due wins over an action due in the
        // same round.
        if (state.shutdown_due()) {
            finish(out, 0, "Server API Shutdown", &ini);
        }
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        // Runs all that is due in one round, in order, against the time read once above. An action
        // that falls due while these run waits for the next round.
        while (next < actions.size() && actions[next].at <= now) {
            const TimedAction& action = actions[next++];
            if (action.kind == TimedAction::Kind::EngineInitialized) {
                state.mark_engine_initialized();
                out.line("LogInit: Display: Engine is initialized. Leaving FEngineLoop::Init()");
                out.line("LogLoad: (Engine Initialization) Total time: " + fixed2(now) + " seconds");
            } else if (action.kind == TimedAction::Kind::ExitAfter) {
                finish(out, options.sim_exit_code, "Scripted exit", nullptr);
            } else {
                run_event(*action.event, state, out, &ini);
            }
        }
        // Wake for the next action, or at least every 50 ms to see a Shutdown asked through the API.
        double wait = 0.05;
        if (next < actions.size()) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            // The time is read again because the actions may have taken a while. An action 0.02 s
            // away gives 0.02, one 3 s away gives 0.05, and an overdue one gives 0, which only
            // polls.
            wait = std::clamp(actions[next].at - elapsed, 0.0, wait);
        }
        // The wait is at most 0.05 s, or 50,000,000 ns, so it fits the nanosecond field and the
        // seconds stay 0.
        const timespec timeout{0, long(wait * 1e9)};
        // A time-out returns -1, which matches none of the signals below, and the loop goes round
        // again. So does an ignored SIGINT, which this call has already taken off the queue.
        const int signal = ::sigtimedwait(&stop_signals, nullptr, &timeout);
        if (signal == SIGINT && !state.script().ignore_sigint) {
            finish(out, 0, "SIGINT", &ini);
        }
        if (signal == SIGTERM) {
            finish(out, 0, "SIGTERM", &ini);
        }
        if (signal == SIGUSR1) {
            SimEvent hang;
            hang.kind = SimEvent::Kind::Hang;  // for ever: only SIGKILL ends it
            run_event(hang, state, out, &ini);
        }
    }
}

}  // namespace orvane::tools
