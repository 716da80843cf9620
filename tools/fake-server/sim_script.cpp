/*
 * Turns the JSON text of a simulation script into a SimScript that the fake server can follow. The
 * loader reads a file and hands its text to the parser, which fills a default-built script member
 * by member, so a key left out keeps its default. Answers and events go through their own helpers,
 * which throw when an entry is malformed. The parser catches everything thrown on the way and
 * turns it into an empty result plus an error text, so callers see no exception from bad input and
 * no half-filled script.
 */
#include "sim_script.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "files.h"

namespace orvane::tools {

namespace {

// Ordered, so scripted answers keep the member order they were written in.
using json = nlohmann::ordered_json;

// Whitespace is dropped before pairing, so "4f 4b" and "4 f4b" both give the two bytes "OK". Any
// other non-hex character, or an odd number of digits, gives nothing; an empty input gives an
// empty string, which still counts as a success.
std::optional<std::string> decode_hex(const std::string& hex) {
    std::string digits;
    for (const char c : hex) {
        // The cast matters: passing a negative char to the ctype functions is undefined behaviour.
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        // Both characters are known to be hex digits here, so stoi cannot throw; "ff" becomes 255
        // and is stored as one raw byte.
        bytes += char(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Only `true` makes sense: nothing can run after a crash or during a hang to undo it (use "for" instead).
void require_true(const json& item, const char* key) {
    // A value that is not a boolean, such as 1 or "true", makes get throw the library's own type
    // error before this message is reached.
    if (!item.at(key).get<bool>()) {
        throw std::runtime_error(std::string("\"") + key + "\" can only be true");
    }
}

// The kind follows from which key is present, tested in the fixed order below. An event holding
// both "join" and "say" therefore becomes a Join and its "say" is ignored.
SimEvent parse_event(const json& item) {
    if (!item.is_object()) {
        throw std::runtime_error("an event must be an object");
    }
    SimEvent event;
    event.at = item.value("at", 0.0);
    event.newline = item.value("newline", true);
    if (item.contains("join")) {
        event.kind = SimEvent::Kind::Join;
        event.text = item.at("join").get<std::string>();
    } else if (item.contains("leave")) {
        event.kind = SimEvent::Kind::Leave;
        event.text = item.at("leave").get<std::string>();
    } else if (item.contains("say")) {
        event.kind = SimEvent::Kind::Say;
        event.text = item.at("say").get<std::string>();
    } else if (item.contains("say_bytes_hex")) {
        // JSON strings must be valid UTF-8, so hex is the way to script a line with broken or
        // arbitrary bytes. The result is an ordinary Say event.
        event.kind = SimEvent::Kind::Say;
        const auto bytes = decode_hex(item.at("say_bytes_hex").get<std::string>());
        if (!bytes) {
            throw std::runtime_error("say_bytes_hex is not hexadecimal");
        }
        event.text = *bytes;
    } else if (item.contains("exit")) {
        event.kind = SimEvent::Kind::Exit;
        event.exit_code = item.at("exit").get<int>();
    } else if (item.contains("crash")) {
        require_true(item, "crash");
        event.kind = SimEvent::Kind::Crash;
    } else if (item.contains("hang")) {
        require_true(item, "hang");
        event.kind = SimEvent::Kind::Hang;
        // Without "for" the value is -1, which means the hang never ends.
        event.hang_for = item.value("for", -1.0);
    } else if (item.contains("restart_slot")) {
        require_true(item, "restart_slot");
        event.kind = SimEvent::Kind::RestartSlot;
    } else if (item.contains("loading")) {
        event.kind = SimEvent::Kind::Loading;
        // Shares hang_for with Hang, but the seconds are required here: there is no endless
        // loading.
        event.hang_for = item.at("loading").get<double>();
    } else if (item.contains("silent_api")) {
        event.kind = SimEvent::Kind::SilentApi;
        event.silent = item.at("silent_api").get<bool>();
    } else {
        throw std::runtime_error(
            "an event needs one of join, leave, say, say_bytes_hex, exit, crash, hang, silent_api, "
            "restart_slot, loading: " +
            item.dump());
    }
    // Tested after the branches so that one check covers each kind of event.
    if (event.at < 0) {
        throw std::runtime_error("an event's \"at\" must not be negative");
    }
    return event;
}

ScriptedAnswer parse_answer(const std::string& function, const json& item) {
    if (!item.is_object()) {
        throw std::runtime_error("the answer for " + function + " must be an object");
    }
    ScriptedAnswer answer;
    // Passing the member's current value as the fallback keeps the defaults in the struct alone;
    // the same pattern is used throughout parse_sim_script.
    answer.status = item.value("status", answer.status);
    if (answer.status < 100 || answer.status > 599) {
        throw std::runtime_error("the answer for " + function + " has no usable status");
    }
    answer.after_token = item.value("after_token", answer.after_token);
    if (item.contains("body") && item.contains("raw")) {
        throw std::runtime_error("the answer for " + function + " takes body or raw, not both");
    }
    if (item.contains("body")) {
        // An indent of -1 writes the value on one line without extra spaces. A JSON string given
        // as "body" keeps its quotes, while "raw" sends just the characters. With neither key the
        // body stays unset.
        answer.body = item.at("body").dump(-1, ' ', false, json::error_handler_t::replace);
    } else if (item.contains("raw")) {
        answer.body = item.at("raw").get<std::string>();
    }
    return answer;
}

}  // namespace

std::optional<SimScript> parse_sim_script(const std::string& text, std::string& error) {
    try {
        const json doc = json::parse(text);
        // Checked first because value() throws on anything but an object, with a less helpful
        // message.
        if (!doc.is_object()) {
            error = "the script must be a JSON object";
            return std::nullopt;
        }
        SimScript script;
        script.api_token = doc.value("api_token", script.api_token);
        // Negative durations are raised to zero, so -2 starts without a delay instead of failing
        // the script.
        script.startup_seconds = std::max(0.0, doc.value("startup_seconds", script.startup_seconds));
        script.session_name = doc.value("session_name", script.session_name);
        script.tech_tier = doc.value("tech_tier", script.tech_tier);
        script.game_phase = doc.value("game_phase", script.game_phase);
        script.active_schematic = doc.value("active_schematic", script.active_schematic);
        script.tick_rate = doc.value("tick_rate", script.tick_rate);
        if (doc.contains("save_dir")) {
            script.save_dir = doc.at("save_dir").get<std::string>();
        }
        if (doc.contains("server_options")) {
            script.server_options = doc.at("server_options").get<std::map<std::string, std::string>>();
        }
        // Kept in a named variable because items() only refers to the object it walks, which has
        // to outlive the loop.
        const json answers = doc.value("answers", json::object());
        if (!answers.is_object()) {
            throw std::runtime_error("\"answers\" must be an object");
        }
        for (const auto& [function, item] : answers.items()) {
            script.answers[function] = parse_answer(function, item);
        }
        script.state = doc.value("state", script.state);
        // The fallback is an empty object, so this rejects only a "state" that was written as
        // something else, null included.
        if (!script.state.is_object()) {
            throw std::runtime_error("\"state\" must be an object");
        }
        script.silent_api = doc.value("silent_api", script.silent_api);
        if (doc.contains("certificate_dir")) {
            script.certificate_dir = doc.at("certificate_dir").get<std::string>();
        }
        script.ignore_sigint = doc.value("ignore_sigint", script.ignore_sigint);
        if (doc.contains("call_log")) {
            script.call_log = doc.at("call_log").get<std::string>();
        }
        script.claimed = doc.value("claimed", script.claimed);
        script.server_name = doc.value("server_name", script.server_name);
        script.admin_password = doc.value("admin_password", script.admin_password);
        script.client_password = doc.value("client_password", script.client_password);
        // Accepts a boolean or a string. An absent key counts as true and gives "answer", false
        // gives "off", and "silent" can be chosen only by name.
        const json udp = doc.value("udp_query", json(true));
        if (udp.is_boolean()) {
            script.udp_query = udp.get<bool>() ? "answer" : "off";
        } else if (udp.is_string() && (udp == "answer" || udp == "off" || udp == "silent")) {
            script.udp_query = udp.get<std::string>();
        } else {
            throw std::runtime_error("\"udp_query\" is true, false, \"answer\", \"off\" or \"silent\"");
        }
        script.modded = doc.value("modded", script.modded);
        script.load_seconds = std::max(0.0, doc.value("load_seconds", script.load_seconds));
        // A given list replaces the default one instead of extending it, so an empty array leaves
        // no pending options.
        if (doc.contains("pending_options")) {
            script.pending_options = doc.at("pending_options").get<std::vector<std::string>>();
        }
        if (doc.contains("commands")) {
            script.commands = doc.at("commands").get<std::map<std::string, std::string>>();
        }
        for (const json& item : doc.value("events", json::array())) {
            script.events.push_back(parse_event(item));
        }
        // Stability keeps the file order for equal times: events written at 5, 1 and 5 come out as
        // 1, the first 5, then the second 5.
        std::stable_sort(script.events.begin(), script.events.end(),
                         [](const SimEvent& a, const SimEvent& b) { return a.at < b.at; });
        return script;
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

std::optional<SimScript> load_sim_script(const std::filesystem::path& path, std::string& error) {
    const auto text = read_file(path);
    if (!text) {
        // This message already names the file; only the parser's errors get the path put in front
        // below.
        error = "cannot read " + path.string();
        return std::nullopt;
    }
    auto script = parse_sim_script(*text, error);
    if (!script) {
        error = path.string() + ": " + error;
    }
    return script;
}

}  // namespace orvane::tools
