#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "config/config_manager.h"
#include "net/remote_files.h"

namespace orvane {

// The location types that live on another machine.
inline constexpr const char* REMOTE_LOCATION_TYPES[] = {"sftp", "webdav", "ftp"};
bool is_remote_location_type(const std::string& type);

// A backup location on a server, as the settings hold it: `type`, `address` and the credentials
// `password` (also the passphrase of `key_file`), `key_file` (SFTP), `ca_file` (HTTPS, FTPS) and
// `tls` (ftp://, default on).
struct RemoteLocation {
    std::string type;
    std::string address;
    std::string password;
    std::string key_file;
    std::string ca_file;
    bool tls = true;

    // The address for logs and lists: never a password.
    std::string shown() const;
};

// The location when it is an enabled remote one with an address; none otherwise.
std::optional<RemoteLocation> enabled_remote_location(const Json& location);

// What is wrong with an address for a location of this type, as a catalogue text with its values
// filled in; empty when it will do.
std::string remote_address_problem(const std::string& type, const std::string& address);

// The known_hosts file SFTP locations are checked against: `sftp_known_hosts`, else "known_hosts"
// beside the settings file.
std::string known_hosts_file(const ConfigManager& config);

// How to reach it: the user's SSH keys and agent when no key file or password is set; a host met
// for the first time is written to known_hosts and told to `log`.
RemoteAccess remote_access(const RemoteLocation& location, const ConfigManager& config,
                           std::function<void(const std::string&)> log, std::stop_token cancel = {});

// A failed call as the log says it (a refused host key in full), translated.
std::string remote_failure_text(const RemoteResult& result, const RemoteAccess& access);

}  // namespace orvane
