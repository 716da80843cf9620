#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "net/known_hosts.h"
#include "net/remote_listing.h"

namespace orvane {

// How to reach a folder on a server.
struct RemoteAccess {
    // sftp://user@host:port/path, http(s)://[user@]host/path (WebDAV), ftp(s)://[user@]host/path.
    // A password never belongs here: it would end up wherever the address is shown.
    std::string address;
    std::string password;  // for the login; with a key file, the key's passphrase
    // SFTP: a private key file; empty: password or agent only.
    std::string key_file;
    bool use_agent = false;  // SFTP: also offer the keys of the user's SSH agent
    // SFTP: host keys are looked up in this file; an unknown server is added to it (trust on
    // first use, `trusted_new_host` is told), a changed key is refused.
    std::string known_hosts;
    std::function<void(const std::string& name, const SshHostKey& key)> trusted_new_host;
    std::string ca_file;  // HTTPS and FTPS: trust exactly this PEM file instead of the system store
    bool ftp_tls = true;  // ftp://: require TLS (AUTH TLS) for the login and the data
    std::chrono::milliseconds connect_timeout{15000};
    // A transfer that moves no byte for this long fails.
    std::chrono::milliseconds stall_timeout{60000};
    std::stop_token cancel;  // every call ends soon after a stop is requested
};

// Why an SFTP server was not trusted.
struct HostKeyRefusal {
    std::string name;                   // the server as known_hosts names it
    SshHostKey offered;                 // what it showed
    std::vector<std::string> recorded;  // "type SHA256:..." of the keys on record for it
    bool revoked = false;               // its key is marked @revoked
};

struct RemoteResult {
    bool ok = true;
    std::string error;  // the transfer's or the server's words; never a password
    bool not_found = false;
    std::optional<HostKeyRefusal> host_key_refused;  // SFTP: not the key on record
    explicit operator bool() const { return ok; }
};

// Files in a folder on an SFTP, FTP(S) or WebDAV server, through one connection that the calls
// reuse. Paths are relative to the address's folder, "/"-separated, never "." or "..". Meant for
// one worker thread at a time.
class RemoteFiles {
public:
    explicit RemoteFiles(RemoteAccess access);
    ~RemoteFiles();
    RemoteFiles(const RemoteFiles&) = delete;
    RemoteFiles& operator=(const RemoteFiles&) = delete;

    // "sftp", "ftp" or "webdav" for an address these calls can use, else empty.
    static std::string protocol_of(const std::string& address);
    // The address with any password taken out, for showing.
    static std::string shown_address(const std::string& address);

    RemoteResult list(const std::string& folder, std::vector<RemoteEntry>& entries);
    // Makes the folder and the missing ones above it (up to the address's own); one that exists is fine.
    RemoteResult make_folders(const std::string& folder);
    // Makes one new folder in one that exists; cheaper than make_folders.
    RemoteResult make_folder(const std::string& folder);
    // `sent` hears the bytes sent so far, now and then.
    RemoteResult upload(const std::string& local_file, const std::string& remote_file,
                        const std::function<void(long long sent)>& sent = {});
    // Writes the file (made or replaced) at `local_file`; the folders above it must exist.
    RemoteResult download(const std::string& remote_file, const std::string& local_file);
    // Fails when `to` exists.
    RemoteResult rename(const std::string& from, const std::string& to, bool folder);
    RemoteResult remove_file(const std::string& file);
    // The folder and everything in it.
    RemoteResult remove_tree(const std::string& folder);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace orvane
