/*
 * Finds the watched server in the settings, calls its HTTPS API and sorts the outcome into an
 * ApiState. Each call takes a fresh settings snapshot and reads both the server entry and its
 * remembered certificate from it, so an edit takes effect with the next request. The first
 * answered call of an entry without a certificate writes the one it saw back into the settings,
 * and later calls pass that one as the pin. Of the two public queries only the state query records
 * its outcome in api_.
 */
#include "core/game_api.h"
#include "core/i18n.h"
#include "core/monitor.h"
#include "core/setting_numbers.h"

namespace orvane {
namespace {

std::string trimmed(std::string text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// An empty text counts as missing, so a cleared host field yields the fallback too.
std::string text_or(const Json& object, const char* key, const std::string& fallback) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string() || found->get<std::string>().empty()) {
        return fallback;
    }
    return found->get<std::string>();
}

// The entry's port, 7777 when it has none, -1 when it is no port (not a number, or outside 1 to
// 65535): every request then fails.
int port_or(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null() ||
        (found->is_string() && found->get<std::string>().empty())) {
        return 7777;
    }
    Json number = *found;
    if (found->is_string()) {
        const std::string text = trimmed(found->get<std::string>());
        // At most nine digits keep std::stoll from throwing on overflow. "70000" passes here and
        // is refused by the range check below, while "-1" already fails on its sign.
        const bool digits =
            !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
        number = digits ? Json(std::stoll(text)) : Json();
    }
    const std::optional<long long> port = number_in_range(number, LOWEST_PORT, HIGHEST_PORT);
    return port ? int(*port) : -1;
}

}  // namespace

ActiveServer get_active_server(const Json& settings) {
    const Json servers = settings.value("monitored_servers", Json::array());
    const Json index = settings.value("active_server", Json(0));
    // The index is checked as a long long before it is narrowed to int. With two entries an index
    // of 2 or -1 falls through to the older single-server keys.
    if (servers.is_array() && !servers.empty() && index.is_number_integer() && index.get<long long>() >= 0 &&
        index.get<long long>() < static_cast<long long>(servers.size())) {
        const int at = index.get<int>();
        const Json entry = servers[size_t(at)].is_object() ? servers[size_t(at)] : Json::object();
        return {text_or(entry, "host", "127.0.0.1"), port_or(entry, "port"), text_or(entry, "token", ""),
                text_or(entry, "name", ""), at};
    }
    return {text_or(settings, "monitor_host", "127.0.0.1"), port_or(settings, "game_port"),
            text_or(settings, "api_token", ""), "", -1};
}

ActiveServer get_active_server(const ConfigManager& config) {
    return get_active_server(config.snapshot());
}

void forget_server_certificate(ConfigManager& config, int index) {
    config.edit([index](Json& data) {
        Json& servers = data["monitored_servers"];
        if (servers.is_array() && index >= 0 && size_t(index) < servers.size() &&
            servers[size_t(index)].is_object()) {
            // The key is erased, not blanked, because remember_certificate stores only into an
            // entry that does not contain it.
            servers[size_t(index)].erase("cert_sha256");
        }
    });
    config.save();
}

namespace {

// The certificate the entry was first answered with; empty before the first answer.
std::string remembered_certificate(const Json& settings, const ActiveServer& server) {
    if (server.index < 0) {
        return {};
    }
    // The server must have been looked up in these same settings: get_active_server has then
    // checked the index, and the const subscripts meet existing elements.
    const Json& entry = settings["monitored_servers"][size_t(server.index)];
    return text_or(entry, "cert_sha256", "");
}

// Trust on first use: the entry keeps the certificate of its first answer, as long as it still
// names the server that gave it.
void remember_certificate(ConfigManager& config, const ActiveServer& server, const std::string& fingerprint) {
    bool stored = false;
    config.edit([&](Json& data) {
        Json& servers = data["monitored_servers"];
        if (!servers.is_array() || size_t(server.index) >= servers.size()) {
            return;
        }
        Json& entry = servers[size_t(server.index)];
        // The list may have been edited while the call was under way. If entry 0 was removed,
        // another server now stands at its index, and comparing host and port keeps the
        // fingerprint off it.
        if (entry.is_object() && text_or(entry, "host", "127.0.0.1") == server.host &&
            port_or(entry, "port") == server.port && !entry.contains("cert_sha256")) {
            entry["cert_sha256"] = fingerprint;
            stored = true;
        }
    });
    if (stored) {
        config.save();
    }
}

}  // namespace

GameApiEndpoint watched_game_api(const Json& settings) {
    const ActiveServer server = get_active_server(settings);
    return {server.host, server.port, trimmed(server.token), remembered_certificate(settings, server)};
}

Monitor::Answer Monitor::_call(const std::string& function, const Json& args, double timeout_seconds) {
    const Json settings = config_.snapshot();
    const ActiveServer server = get_active_server(settings);
    // The default Answer reads as unreachable and not transferred, so a bad port looks like a
    // silent server.
    if (server.port < 0) {
        return {};
    }
    const std::string pin = remembered_certificate(settings, server);
    const auto limit = std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));

    // The stop token lets stop() cancel a call that is under way.
    const GameApiAnswer response = call_game_api({server.host, server.port, server.token, pin}, function,
                                                 args, limit, stop_source_.get_token(), {}, &https_);
    const std::string& seen = response.peer_certificate_sha256;
    if (!response.transferred) {
        // A changed certificate is reported once: its fingerprint is kept, so a poll every second
        // does not repeat the message, while yet another fingerprint is reported again.
        if (!pin.empty() && !seen.empty() && seen != pin && seen != certificate_warned_) {
            certificate_warned_ = seen;
            const std::string label =
                server.name.empty() ? server.host + ":" + std::to_string(server.port) : server.name;
            bus_.emit(
                EV::LOG,
                {{"message", _("⚠️ 服务器 {} 的证书与首次连接时记下的不同（新指纹 "
                               "SHA256:{}），已停止向它发送 "
                               "API "
                               "Token。如确认服务器更换了证书，请在「管理监控服务器」中编辑该服务器并点击「🔓 "
                               "忘记证书」以信任新证书。",
                               label, seen)}});
        }
        return {false,
                {},
                !pin.empty() && !seen.empty() && seen != pin ? ApiState::certificate_changed
                                                             : ApiState::unreachable,
                false};
    }
    if (response.status == 401 || response.status == 403) {
        // A token of nothing but blanks counts as none.
        const bool none = trimmed(server.token).empty();
        return {false, {}, none ? ApiState::token_missing : ApiState::token_refused, true};
    }
    if (!response.answered()) {
        // transferred stays true here, which sets this case apart from a server that could not be
        // reached.
        return {false, {}, ApiState::unreachable, true};
    }
    if (pin.empty() && server.index >= 0 && !seen.empty()) {
        remember_certificate(config_, server, seen);
    }
    // Once the remembered certificate is seen again the warning is rearmed, so a later change to
    // the same other certificate is reported anew.
    if (seen == pin) {
        certificate_warned_.clear();
    }
    return {true, response.data(), ApiState::answering, true};
}

Json Monitor::query_server_state() {
    // The call runs without the lock, so readers of the published values do not wait for the
    // network.
    const Answer answer = _call("QueryServerState", Json::object(), 2);
    {
        std::lock_guard lock(mutex_);
        api_ = answer.api;
    }
    return answer.answered ? answer.data : Json();
}

// A failed call gives an empty object, so callers can look up keys without a check of their own.
// api_ is left alone: a refused side request does not change the state shown for the server.
Json Monitor::query_api_function(const std::string& function, const Json& args, double timeout_seconds) {
    const Answer answer = _call(function, args, timeout_seconds);
    return answer.answered ? answer.data : Json::object();
}

}  // namespace orvane
