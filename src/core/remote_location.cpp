/*
 * Takes a backup location from its JSON settings to a usable connection and back to a readable
 * message. enabled_remote_location() reads the entry into a RemoteLocation, and remote_access()
 * turns that into the RemoteAccess with its credentials, host key file and cancel token. When a
 * call made with that access fails, remote_failure_text() needs the same access again, because its
 * host key messages name the known_hosts file in use. remote_address_problem() stands apart from
 * this path and judges an address before it is used.
 */
#include "core/remote_location.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "core/i18n.h"

namespace orvane {
namespace {

// A missing key and a value that is not text both come back as an empty string, so callers test
// for emptiness alone. `object` must already be known to be a JSON object.
std::string text_member(const Json& object, const char* key) {
    const Json value = object.value(key, Json(""));
    return value.is_string() ? value.get<std::string>() : std::string();
}

// The schemes each type speaks.
bool scheme_fits(const std::string& type, const std::string& address) {
    const std::string protocol = RemoteFiles::protocol_of(address);
    return protocol == type;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += (out.empty() ? "" : ", ") + line;
    }
    return out;
}

}  // namespace

bool is_remote_location_type(const std::string& type) {
    return std::any_of(std::begin(REMOTE_LOCATION_TYPES), std::end(REMOTE_LOCATION_TYPES),
                       [&](const char* remote) { return type == remote; });
}

std::string RemoteLocation::shown() const {
    return RemoteFiles::shown_address(address);
}

std::optional<RemoteLocation> enabled_remote_location(const Json& location) {
    // Only the JSON boolean true enables a location; a stored 1 or "true" leaves it off. `tls`
    // below is read more loosely, through is_truthy().
    if (!location.is_object() || location.value("enabled", Json(false)) != Json(true)) {
        return std::nullopt;
    }
    RemoteLocation remote;
    remote.type = text_member(location, "type");
    remote.address = text_member(location, "address");
    // Whether the scheme suits the type is not checked here; that is the work of
    // remote_address_problem().
    if (!is_remote_location_type(remote.type) || remote.address.empty()) {
        return std::nullopt;
    }
    remote.password = text_member(location, "password");
    remote.key_file = text_member(location, "key_file");
    remote.ca_file = text_member(location, "ca_file");
    remote.tls = is_truthy(location.value("tls", Json(true)));
    return remote;
}

std::string remote_address_problem(const std::string& type, const std::string& address) {
    static const std::pair<const char*, const char*> examples[] = {
        {"sftp", "sftp://user@nas:22/backups"},
        {"webdav", "https://nas/dav/backups"},
        {"ftp", "ftp://user@nas/backups"},
    };
    // Stays empty for a type without an entry in the table, and the messages then end without an
    // example.
    std::string example;
    for (const auto& [name, shown] : examples) {
        if (type == name) {
            example = shown;
        }
    }
    if (address.empty()) {
        return _("请填写地址，例如 {}", example);
    }
    if (!scheme_fits(type, address)) {
        // The password check comes after this one, so the address may still carry a password here
        // and has to go through shown_address() before it is put into the text.
        return _("地址 {} 不是 {} 地址，例如 {}", RemoteFiles::shown_address(address), type, example);
    }
    if (RemoteFiles::shown_address(address) != address) {
        // The address is shown in the list and the log; a password in it would be shown with it.
        return _("请不要把密码写进地址，请填在“密码”一栏");
    }
    return {};
}

std::string known_hosts_file(const ConfigManager& config) {
    // A value that is not text counts as unset, just like an empty one.
    const Json stored = config.get("sftp_known_hosts", "");
    if (stored.is_string() && !stored.get<std::string>().empty()) {
        return stored.get<std::string>();
    }
    // The folder is made absolute, so settings at /data/settings.json give /data/known_hosts.
    const QFileInfo settings(QString::fromStdString(config.path()));
    return settings.absoluteDir().filePath(QStringLiteral("known_hosts")).toStdString();
}

RemoteAccess remote_access(const RemoteLocation& location, const ConfigManager& config,
                           std::function<void(const std::string&)> log, std::stop_token cancel) {
    RemoteAccess access;
    access.address = location.address;
    access.password = location.password;
    access.ca_file = location.ca_file;
    access.ftp_tls = location.tls;
    access.cancel = std::move(cancel);
    // Host key checking, key files and the agent are set for SFTP alone; for other types those
    // fields keep their defaults and `log` is not used.
    if (location.type == "sftp") {
        access.known_hosts = known_hosts_file(config);
        access.key_file = location.key_file;
        // A key file named in the settings switches off both the agent and the search for the
        // user's own keys.
        if (access.key_file.empty()) {
            // As ssh itself would: the agent's keys, and the user's own key unless a password is set.
            access.use_agent = true;
            if (location.password.empty()) {
                const QDir ssh(QDir::home().filePath(QStringLiteral(".ssh")));
                // The first file that exists wins, so id_ed25519 is taken even when id_rsa is
                // there too. When none exists, key_file stays empty and the agent remains.
                for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
                    if (QFileInfo(ssh.filePath(QString::fromLatin1(name))).isFile()) {
                        access.key_file = ssh.filePath(QString::fromLatin1(name)).toStdString();
                        break;
                    }
                }
            }
        }
        // Copied because the callback below is stored in `access` and runs after this function has
        // returned; a reference to a local would dangle by then.
        const std::string file = access.known_hosts;
        access.trusted_new_host = [log = std::move(log), file](const std::string& name,
                                                               const SshHostKey& key) {
            // Calling an empty std::function throws, so a caller that passes no log gets a silent
            // callback.
            if (log) {
                log(_("🔑 首次连接 {}，已信任其主机密钥 {} {} 并记入 {}", name, key.type, ssh_fingerprint(key),
                      file));
            }
        };
    }
    return access;
}

std::string remote_failure_text(const RemoteResult& result, const RemoteAccess& access) {
    // A refused host key is looked at first, and result.error is then left out of the text.
    if (result.host_key_refused) {
        const HostKeyRefusal& refusal = *result.host_key_refused;
        if (refusal.revoked) {
            return _("{} 的主机密钥 {} {} 已在 {} 中被标记为吊销，已拒绝连接", refusal.name,
                     refusal.offered.type, ssh_fingerprint(refusal.offered), access.known_hosts);
        }
        return _(
            "{} 的主机密钥与记录不符，已拒绝连接（服务器出示 {} {}，{} 中记录的是 {}）。"
            "若服务器确实更换了密钥，请从该文件删除它的旧记录后重试",
            refusal.name, refusal.offered.type, ssh_fingerprint(refusal.offered), access.known_hosts,
            joined(refusal.recorded));
    }
    // This one error is matched by its exact text and translated; other errors are passed on as
    // they came.
    if (result.error == "cancelled") {
        return _("已取消");
    }
    return result.error;
}

}  // namespace orvane
