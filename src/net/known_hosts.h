#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// An SSH server's host key as a known_hosts line holds it.
struct SshHostKey {
    std::string type;    // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    std::string base64;  // the key blob
};

// The name known_hosts gives a server: "nas" on port 22, "[nas]:2222" on any other.
std::string known_host_name(const std::string& host, int port);
// "SHA256:" and the unpadded base64 of the blob's SHA-256, as ssh prints a fingerprint.
std::string ssh_fingerprint(const SshHostKey& key);
// The key as known_hosts records it, from the raw blob a server sent; an empty type when the blob
// is not one.
SshHostKey ssh_host_key(std::string_view blob);
// One line to append to a known_hosts file, with its line break.
std::string known_hosts_line(const std::string& name, const SshHostKey& key);

struct KnownHostLookup {
    enum class Result {
        known,    // a line for this server holds this very key
        unknown,  // no line names this server: trust on first use
        changed,  // lines name this server, none with this key
        revoked,  // a @revoked line holds this key
    };
    Result result = Result::unknown;
    std::vector<std::string> recorded;  // "type SHA256:..." of the keys on record, when changed
};

// Looks a server up in the text of a known_hosts file as OpenSSH reads it: plain and hashed
// names, comma lists, "*" and "?" patterns, "!" negations, [host]:port names, @revoked markers
// (@cert-authority lines are passed over: certificates are not used here).
KnownHostLookup look_up_known_host(std::string_view file_text, const std::string& name,
                                   const SshHostKey& key);

}  // namespace orvane
