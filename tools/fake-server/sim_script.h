#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvane::tools {

// base64 of {"pl": "APIToken"}, a dot, a fixed hex fingerprint: shaped like a token the real server prints.
inline constexpr const char* kDefaultApiToken =
    "eyJwbCI6ICJBUElUb2tlbiJ9.9149B6A68A67CA4F625B0182B89E4BB9044CC0F2B624FA903CCACF6EA9347683";

struct SimEvent {
    enum class Kind { Join, Leave, Say, Exit, Crash, Hang, SilentApi, RestartSlot, Loading };
    Kind kind = Kind::Say;
    double at = 0;         // seconds since the process started
    std::string text;      // player name, or the bytes of a line
    bool newline = true;   // say / say_bytes_hex: end the line
    int exit_code = 0;     // exit
    double hang_for = -1;  // hang: seconds, or < 0 for ever; loading: seconds
    bool silent = true;    // silent_api: start (true) or end (false) the silence
};

// An answer served instead of the built-in one for a function.
struct ScriptedAnswer {
    int status = 200;
    std::optional<std::string> body;  // sent as is; nothing: an empty body
    bool after_token = true;          // false: served without a valid token too
};

struct SimScript {
    std::string api_token = kDefaultApiToken;
    double startup_seconds = 0.3;
    std::vector<SimEvent> events;  // sorted by time, file order kept for equal times
    std::string session_name = "Orvane Sim World";
    int tech_tier = 0;
    std::string game_phase =
        "/Game/FactoryGame/GamePhases/GP_Project_Assembly_Phase_0.GP_Project_Assembly_Phase_0";
    std::string active_schematic = "None";
    std::optional<std::filesystem::path> save_dir;
    double tick_rate = 30.0;
    std::map<std::string, std::string> server_options;                // added to or replacing the defaults
    std::map<std::string, ScriptedAnswer> answers;                    // by function name
    nlohmann::ordered_json state = nlohmann::ordered_json::object();  // over serverGameState; null removes
    bool silent_api = false;                                          // from the start
    std::optional<std::filesystem::path> certificate_dir;
    bool ignore_sigint = false;                     // a stop signal is ignored; SIGTERM still ends it
    std::optional<std::filesystem::path> call_log;  // one JSON line per answered API call

    // Who may do what: a server nobody claimed yet has no tokens and no name.
    bool claimed = true;
    std::string server_name;     // what the query port tells
    std::string admin_password;  // empty: no PasswordLogin as Administrator succeeds
    std::string client_password;
    // The query port (UDP): "answer", "off" (not bound: polls are refused) or "silent" (bound, never
    // answers, as behind a firewall).
    std::string udp_query = "answer";
    bool modded = false;        // the query port's flags say so (bit 0), as a server with mods loaded does
    double load_seconds = 1.0;  // how long LoadGame and an uploaded save's load keep the API down
    std::vector<std::string> pending_options = {"FG.NetworkQuality"};  // applied at the next load
    std::map<std::string, std::string> commands;                       // RunCommand: command → result
};

// Reads a script file; on failure returns nothing and says why in `error`.
std::optional<SimScript> load_sim_script(const std::filesystem::path& path, std::string& error);
std::optional<SimScript> parse_sim_script(const std::string& text, std::string& error);

}  // namespace orvane::tools
