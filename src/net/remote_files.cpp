/*
 * Lists, uploads, downloads, renames and removes files on SFTP, FTP and WebDAV servers through one
 * reused curl handle. The constructor takes the address apart; each transfer call then passes
 * unusable(), which rejects bad addresses and names and learns FTP's login folder. Next prepare()
 * resets the handle and sets the common options, the call adds its own, and run() turns curl's
 * outcome into a RemoteResult. During an SFTP handshake the host key callback leaves its verdict
 * in the shared state for run() to report. Calls on one object must not overlap, since they share
 * the handle, error text and verdict.
 */
#include "net/remote_files.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "net/curl_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// What a listing may hold at most: a remote folder of backups is far smaller, and a server must not
// be able to fill the memory.
constexpr size_t MAX_LISTING_BYTES = 16 * 1024 * 1024;
// What a known_hosts file may hold at most before it is taken as not one.
constexpr size_t MAX_KNOWN_HOSTS_BYTES = 4 * 1024 * 1024;

enum class Protocol { none, sftp, ftp, ftps, webdav };

// A server address taken apart once. The origin carries no login, so URLs built from it can be
// shown or sent in a header without giving the password away.
struct Address {
    Protocol protocol = Protocol::none;
    std::string origin;  // "scheme://host:port"
    std::string host;    // as the address names it, without the brackets of an IPv6 address
    int port = 0;
    std::string user;      // decoded
    std::string password;  // decoded; only from an address written by hand
    std::string raw_path;  // as encoded in the address, without a trailing slash
};

// Empty when the address lacks the part. curl hands over an allocated string, which is copied and
// then freed here.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(url, part, &text, flags) == CURLUE_OK && text != nullptr) {
        value = text;
    }
    curl_free(text);
    return value;
}

// Addresses are typed as people write folder names: blanks and non-ASCII letters are escaped
// here, as an address must carry them.
std::string escaped_address(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ' || byte >= 0x80) {
            out += percent_encode(std::string_view(&c, 1));
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<Address> parse_address(const std::string& typed) {
    // Control characters are refused before the address is parsed, since parts of it end up in
    // server commands.
    if (std::any_of(typed.begin(), typed.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        return std::nullopt;
    }
    // A "%" passes unchanged, so an address that is already escaped is not escaped twice.
    const std::string text = escaped_address(typed);
    curl_support::init_once();
    CURLU* url = curl_url();
    Address address;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(url);
        return std::nullopt;
    }
    const std::string scheme = curl_support::lower(url_part(url, CURLUPART_SCHEME));
    if (scheme == "sftp") {
        address.protocol = Protocol::sftp;
    } else if (scheme == "ftp") {
        address.protocol = Protocol::ftp;
    } else if (scheme == "ftps") {
        address.protocol = Protocol::ftps;
    } else if (scheme == "http" || scheme == "https") {
        address.protocol = Protocol::webdav;
    }
    std::string host = url_part(url, CURLUPART_HOST);
    const std::string port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    address.user = url_part(url, CURLUPART_USER, CURLU_URLDECODE);
    address.password = url_part(url, CURLUPART_PASSWORD, CURLU_URLDECODE);
    address.raw_path = url_part(url, CURLUPART_PATH);
    // File paths are appended to the address, which leaves no place for a query or a fragment. An
    // address with either is refused rather than silently shortened.
    const bool extra = !url_part(url, CURLUPART_QUERY).empty() || !url_part(url, CURLUPART_FRAGMENT).empty();
    curl_url_cleanup(url);
    if (address.protocol == Protocol::none || host.empty() || extra) {
        return std::nullopt;
    }
    address.port = std::atoi(port.c_str());
    // The host still has its IPv6 brackets here, as a URL needs them. They come off below, because
    // known_host_name() adds its own: "::1" on port 2222 becomes "[::1]:2222".
    address.origin = scheme + "://" + host + ":" + port;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    address.host = host;
    // "/a/" becomes "/a" and a bare "/" becomes empty, so "/" plus a name can be appended without
    // doubling the slash.
    while (!address.raw_path.empty() && address.raw_path.back() == '/') {
        address.raw_path.pop_back();
    }
    return address;
}

// A relative path that cannot climb out of the folder nor smuggle a line break into a command.
bool plain_relative(const std::string& path) {
    // Empty stands for the address's own folder. Calls that must not touch that folder check for
    // it themselves.
    if (path.empty()) {
        return true;
    }
    size_t at = 0;
    // The loop also runs with the position at the very end, so that "a/b/" yields an empty last
    // part and is refused, just as "/a" and "a//b" are.
    while (at <= path.size()) {
        const size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view part(path.data() + at, slash - at);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        at = slash + 1;
    }
    return std::none_of(path.begin(), path.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Each part is encoded by itself, so the slashes between them stay separators: "a b/c" becomes
// "/a%20b/c". An empty path stays empty.
std::string encoded_path(const std::string& relative) {
    std::string out;
    size_t at = 0;
    while (at < relative.size()) {
        const size_t slash = std::min(relative.find('/', at), relative.size());
        out += "/" + percent_encode(std::string_view(relative).substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

// SFTP's quote commands read a name in double quotes, with \" and \\ escaped.
std::string quoted(const std::string& path) {
    std::string out = "\"";
    for (const char c : path) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// The text is handed over as UTF-8 explicitly, because on Windows a plain char string would be
// read in the system's code page.
fs::path local_path(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

RemoteResult failure(std::string error, bool not_found = false) {
    RemoteResult result;
    result.ok = false;
    result.error = std::move(error);
    result.not_found = not_found;
    return result;
}

// Owns a curl string list. curl keeps only the pointer it is given, so the list must live until
// the transfer that uses it has ended.
struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        // When memory runs out the append returns null and leaves the old list intact, so that
        // list is kept and still freed by the destructor.
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) {
            return false;
        }
        list = grown;
        return true;
    }
};

// Collects a listing in the string passed as user data. Returning fewer bytes than were offered
// makes curl end the transfer with an error, which is how the size limit takes effect.
size_t to_string(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t length = size * count;
    if (body->size() + length > MAX_LISTING_BYTES) {
        return 0;
    }
    body->append(data, length);
    return length;
}

// Claims to have taken the data and drops it. Without a write function curl would print the body
// to standard output.
size_t to_nowhere(char*, size_t size, size_t count, void*) {
    return size * count;
}

}  // namespace

// What the calls on one RemoteFiles share. curl is given pointers to this object and its error
// buffer, so it must stay at one place in memory while a transfer runs.
struct RemoteFiles::State {
    RemoteAccess access;
    std::optional<Address> address;
    CURL* handle = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::optional<RemoteResult> refused;  // the host key check's verdict on this connection
    // Points at the caller's progress function, and is set only while upload() runs its transfer.
    const std::function<void(long long)>* sent = nullptr;
    std::optional<std::string> ftp_home;  // the folder FTP logged in to

    Protocol protocol() const { return address ? address->protocol : Protocol::none; }
    bool ftp() const { return protocol() == Protocol::ftp || protocol() == Protocol::ftps; }

    std::string url(const std::string& relative, bool folder) const {
        std::string path = address->raw_path + encoded_path(relative);
        if (folder || path.empty()) {
            path += "/";
        }
        return address->origin + path;
    }
    // The path as the server's own commands name it.
    std::string command_path(const std::string& relative) const {
        // Only the address's part is decoded. The relative path was never encoded, so a "%" in a
        // file name must stay as it is.
        std::string path = percent_decode(address->raw_path) + (relative.empty() ? "" : "/" + relative);
        if (protocol() == Protocol::sftp) {
            if (path == "/~" || path.rfind("/~/", 0) == 0) {
                path = path.size() > 3 ? path.substr(3) : ".";  // below the home folder
            }
            return path.empty() ? "/" : path;
        }
        if (ftp()) {
            // ftp://host/dir names "dir" in the login folder; ftp://host/%2Fdir names "/dir".
            path = path.empty() ? std::string() : path.substr(1);
            if (!path.empty() && path.front() == '/') {
                return path;
            }
            const std::string home = ftp_home.value_or("/");
            return path.empty() ? home : (home == "/" ? "" : home) + "/" + path;
        }
        return path.empty() ? "/" : path;
    }

    // curl calls this throughout a transfer, also while nothing moves, so a requested stop is
    // noticed on a stalled connection too. A nonzero return aborts the transfer.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent_now) {
        auto* state = static_cast<State*>(user);
        if (state->access.cancel.stop_requested()) {
            return 1;
        }
        if (state->sent != nullptr && *state->sent) {
            (*state->sent)(static_cast<long long>(sent_now));
        }
        return 0;
    }

    // curl's callback for the key a server presents. A mismatch makes curl drop the connection
    // before it logs in.
    static int on_host_key(void* user, int, const char* blob, size_t length) {
        return static_cast<State*>(user)->_check_host_key(std::string_view(blob, length))
                   ? CURLKHMATCH_OK
                   : CURLKHMATCH_MISMATCH;
    }

    // Decides on the server's key in the middle of the SSH handshake. A known key passes, an
    // unknown one is recorded and passes, and a changed or revoked one is refused. A reused
    // connection has been through this already and does not come here again.
    bool _check_host_key(std::string_view blob) {
        const SshHostKey key = ssh_host_key(blob);
        const std::string name = known_host_name(address->host, address->port);
        // curl's callback can only say match or mismatch, so the reason is left in `refused`,
        // where run() picks it up in place of curl's own message.
        const auto refuse = [&](std::string why, std::optional<HostKeyRefusal> details) {
            RemoteResult refusal = failure(std::move(why));
            refusal.host_key_refused = std::move(details);
            refused = std::move(refusal);
            return false;
        };
        if (key.type.empty()) {
            return refuse("the server sent a host key that cannot be read", std::nullopt);
        }
        if (access.known_hosts.empty()) {
            return refuse("no known_hosts file to check the server against", std::nullopt);
        }
        std::string text;
        std::error_code error;
        const fs::path file = local_path(access.known_hosts);
        // A file that does not exist leaves the text empty. The lookup then finds no line for the
        // server and this counts as a first contact.
        if (fs::exists(file, error)) {
            // When the size cannot be read, file_size() returns the largest possible number, so
            // that case is refused here as well.
            if (fs::file_size(file, error) > MAX_KNOWN_HOSTS_BYTES) {
                return refuse(access.known_hosts + " is too large to be a known_hosts file", std::nullopt);
            }
            std::ifstream in(file, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (in.bad()) {
                return refuse("cannot read " + access.known_hosts, std::nullopt);
            }
        }
        const KnownHostLookup lookup = look_up_known_host(text, name, key);
        if (lookup.result == KnownHostLookup::Result::known) {
            return true;
        }
        // Changed or revoked: the refusal carries the name, the offered key and the recorded ones,
        // so that the caller can show what differs.
        if (lookup.result != KnownHostLookup::Result::unknown) {
            const bool revoked = lookup.result == KnownHostLookup::Result::revoked;
            return refuse(revoked ? "the server's host key is revoked in " + access.known_hosts
                                  : "the server's host key differs from the one in " + access.known_hosts,
                          HostKeyRefusal{name, key, lookup.recorded, revoked});
        }
        // First contact: the key is recorded before anything else is sent, so that every later
        // connection is held to it.
        if (file.has_parent_path()) {
            fs::create_directories(file.parent_path(), error);
        }
        std::string line = known_hosts_line(name, key);
        // A file edited by hand may lack its last line break. Without this one the new entry would
        // run into the last line and spoil both.
        if (!text.empty() && text.back() != '\n') {
            line.insert(line.begin(), '\n');
        }
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << line;
        // Closing flushes the buffer, so a full disk shows up in the check below and not after the
        // key has been accepted.
        out.close();
        // A key that cannot be recorded is refused, because the next connection would have nothing
        // to compare with and would accept any key as new.
        if (out.fail()) {
            return refuse("cannot record the server's host key in " + access.known_hosts, std::nullopt);
        }
#ifndef _WIN32
        ::chmod(file.c_str(), 0600);
#endif
        // Called once the key is on record, while curl is still inside the handshake. The callback
        // must therefore not start another call on this object.
        if (access.trusted_new_host) {
            access.trusted_new_host(name, key);
        }
        return true;
    }

    // FTP's own commands run before curl goes back to the login folder on a reused connection, so
    // they name absolute paths, made from the folder the server logged in to.
    RemoteResult learn_ftp_home() {
        // Asked once per object; the answer is kept for later calls. A failed attempt stores
        // nothing, so the next call tries again.
        if (ftp_home) {
            return {};
        }
        // The address with a bare "/" names the login folder itself, so the call needs no folder
        // from the user's path to exist yet.
        CURLcode rc = prepare(address->origin + "/");
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        }
        RemoteResult result = run(rc);
        if (!result) {
            return result;
        }
        char* entry = nullptr;
        // The text belongs to curl and is copied before the handle is used again.
        curl_easy_getinfo(handle, CURLINFO_FTP_ENTRY_PATH, &entry);
        std::string home = entry == nullptr ? std::string("/") : std::string(entry);
        // Brought into one form for command_path(): a leading slash and none at the end, except
        // for "/" itself. "home/u/" becomes "/home/u".
        if (home.empty() || home.front() != '/') {
            home.insert(home.begin(), '/');
        }
        while (home.size() > 1 && home.back() == '/') {
            home.pop_back();
        }
        ftp_home = home;
        return {};
    }

    // Why a call with these paths cannot go ahead; none when it can.
    std::optional<RemoteResult> unusable(const std::string& path, const std::string& other = {}) {
        // The constructor cannot report an error, so a bad address or a missing handle surfaces
        // here, on the first call. The message shows the address without its password.
        if (!address || handle == nullptr) {
            return failure("not an SFTP, FTP or WebDAV address: " +
                           RemoteFiles::shown_address(access.address));
        }
        for (const std::string* relative : {&path, &other}) {
            if (!plain_relative(*relative)) {
                return failure("a name that cannot be used on a server: " + *relative);
            }
        }
        // Comes last because it may open a connection, which a bad name should not cause.
        // command_path() relies on it for FTP.
        if (ftp()) {
            if (RemoteResult home = learn_ftp_home(); !home) {
                return home;
            }
        }
        return std::nullopt;
    }

    // Sets what every call needs; `folder_url` is the call's address.
    CURLcode prepare(const std::string& target) {
        // Clears the options of the previous call, so that its method, upload or write function
        // cannot leak into this one. Callers set their own options after prepare(), never before.
        curl_easy_reset(handle);  // the connection stays
        error_buffer[0] = '\0';
        refused.reset();
        CURLcode rc = CURLE_OK;
        // Stops at the first option that fails and keeps its code, which run() then reports
        // without starting a transfer.
        const auto set = [&](CURLoption option, auto value) {
            if (rc == CURLE_OK) {
                rc = curl_easy_setopt(handle, option, value);
            }
        };
        set(CURLOPT_ERRORBUFFER, error_buffer);
        set(CURLOPT_URL, target.c_str());
        set(CURLOPT_NOSIGNAL, 1L);
        // Limits the handle to the address's own family of protocols, whatever else the curl
        // library supports.
        const char* protocols = protocol() == Protocol::sftp ? "sftp" : (ftp() ? "ftp,ftps" : "http,https");
        set(CURLOPT_PROTOCOLS_STR, protocols);
        set(CURLOPT_FOLLOWLOCATION, 0L);  // a redirect would carry the login elsewhere
        set(CURLOPT_USERAGENT, "Orvane");
        // A password given separately wins over one typed into the address.
        const std::string& password = access.password.empty() ? address->password : access.password;
        if (!address->user.empty()) {
            set(CURLOPT_USERNAME, address->user.c_str());
        }
        if (!password.empty()) {
            set(CURLOPT_PASSWORD, password.c_str());
        }
        // Zero leaves curl's own default for connecting in place.
        if (access.connect_timeout.count() > 0) {
            set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(access.connect_timeout.count()));
        }
        // Less than one byte a second for this long counts as stalled. curl takes whole seconds
        // and reads 0 as no limit, hence the rounding up: 1500 ms becomes 2 s.
        if (access.stall_timeout.count() > 0) {
            set(CURLOPT_LOW_SPEED_LIMIT, 1L);
            set(CURLOPT_LOW_SPEED_TIME, curl_support::seconds_rounded_up(access.stall_timeout));
        }
        // "*" tells curl to use no proxy for any host, so a server on this machine is reached
        // directly even when the environment names a proxy.
        if (curl_support::is_loopback_url(target)) {
            set(CURLOPT_NOPROXY, "*");
        }
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &State::on_progress);
        set(CURLOPT_XFERINFODATA, this);
        set(CURLOPT_WRITEFUNCTION, &to_nowhere);
        // The folder of system certificates is switched off along with it, so that only the given
        // file is trusted.
        if (!access.ca_file.empty()) {
            set(CURLOPT_CAINFO, access.ca_file.c_str());
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        // Collects the login methods curl may try. A key file takes precedence, and the password
        // then unlocks the key instead of being sent to the server. The agent can be added to
        // either.
        if (protocol() == Protocol::sftp) {
            long methods = 0;
            if (!access.key_file.empty()) {
                methods |= CURLSSH_AUTH_PUBLICKEY;
                set(CURLOPT_SSH_PRIVATE_KEYFILE, access.key_file.c_str());
                set(CURLOPT_SSH_PUBLIC_KEYFILE, "");  // libssh2 derives it from the private key
                if (!password.empty()) {
                    set(CURLOPT_KEYPASSWD, password.c_str());
                }
            } else if (!password.empty()) {
                // Some servers take a password only through the keyboard-interactive dialogue, so
                // both forms are allowed.
                methods |= CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
            }
            if (access.use_agent) {
                methods |= CURLSSH_AUTH_AGENT;
            }
            set(CURLOPT_SSH_AUTH_TYPES, methods);
            // Read by curl only to prefer the key type on record; the check itself is ours.
            if (!access.known_hosts.empty()) {
                set(CURLOPT_SSH_KNOWNHOSTS, access.known_hosts.c_str());
            }
            set(CURLOPT_SSH_HOSTKEYFUNCTION, &State::on_host_key);
            set(CURLOPT_SSH_HOSTKEYDATA, this);
        }
        if (protocol() == Protocol::webdav) {
            // Over HTTP/2 a server that answers before reading a request body (a PROPFIND of a
            // folder that is not there) resets the stream, and the answer is lost; WebDAV is 1.1.
            set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        }
        // "ftps" has TLS from the first byte, whereas plain "ftp" has to ask for it.
        // CURLUSESSL_ALL fails the call when the server declines, so the login does not go out in
        // the clear.
        if (protocol() == Protocol::ftp) {
            set(CURLOPT_USE_SSL,
                access.ftp_tls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
        }
        return rc;
    }

    // Performs the prepared call, or just reports `rc` when setting it up had already failed. An
    // HTTP error status still counts as success here, since curl only judges the transfer; WebDAV
    // callers look at status() afterwards.
    RemoteResult run(CURLcode rc) {
        if (rc == CURLE_OK) {
            rc = curl_easy_perform(handle);
        }
        // Comes before curl's code, which would only say in general terms that the host key was
        // not accepted.
        if (refused) {
            return *refused;
        }
        if (rc == CURLE_OK) {
            return {};
        }
        // An abort from on_progress() reaches curl as a plain callback error, so the stop request
        // is asked again to give it its proper name.
        if (access.cancel.stop_requested()) {
            return failure("cancelled");
        }
        const bool missing = rc == CURLE_REMOTE_FILE_NOT_FOUND;
        return failure(curl_support::describe(rc, error_buffer), missing);
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // One WebDAV request; `ok` lists the answers that count as success.
    RemoteResult dav(const std::string& method, const std::string& target, std::initializer_list<long> ok,
                     const std::vector<std::string>& headers = {}, std::string* body = nullptr,
                     const std::string& request_body = {}) {
        CURLcode rc = prepare(target);
        CurlList list;
        for (const std::string& header : headers) {
            if (!list.add(header)) {
                return failure("out of memory");
            }
        }
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (rc == CURLE_OK && !headers.empty()) {
            rc = curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.list);
        }
        if (rc == CURLE_OK && !request_body.empty()) {
            // curl does not copy these bytes. The request body belongs to the caller and outlives
            // run(), which is all that is needed.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request_body.c_str());
            rc = curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                                  static_cast<curl_off_t>(request_body.size()));
        }
        // Replaces the to_nowhere() that prepare() set. Without a string to fill, the answer's
        // body is dropped.
        if (rc == CURLE_OK && body != nullptr) {
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &to_string);
            rc = curl_easy_setopt(handle, CURLOPT_WRITEDATA, body);
        }
        RemoteResult result = run(rc);
        if (!result) {
            return result;
        }
        const long code = status();
        if (std::find(ok.begin(), ok.end(), code) != ok.end()) {
            return {};
        }
        return failure("the server answered HTTP " + std::to_string(code), code == 404);
    }

    // MKCOL makes one level: on "409 Conflict" the level above is made first.
    RemoteResult make_collection(const std::string& path) {
        const std::string target = address->origin + path + "/";
        // 405 is what a server answers when the folder already exists, so it counts as made.
        RemoteResult made = dav("MKCOL", target, {200, 201, 204, 405});
        const size_t slash = path.rfind('/');
        // Only a 409 is worth climbing for, and the climb ends at the first level: for "/a" the
        // slash is at 0. A 409 for "/dav/a/b" makes "/dav/a" and then tries "/dav/a/b" once more.
        if (made || status() != 409 || slash == std::string::npos || slash == 0) {
            return made;
        }
        RemoteResult above = make_collection(path.substr(0, slash));
        return above ? dav("MKCOL", target, {200, 201, 204, 405}) : above;
    }

    // Runs server commands in order on one connection. A refused command ends the list and fails
    // the call, unless it begins with "*". For FTP the carrying request stays at the login folder,
    // so curl has no other folder to change into.
    RemoteResult quote(const std::vector<std::string>& commands) {
        // Quote commands ride on a request for the top folder that transfers nothing.
        const std::string target = ftp() ? address->origin + "/" : url("", true);
        CURLcode rc = prepare(target);
        CurlList list;
        for (const std::string& command : commands) {
            if (!list.add(command)) {
                return failure("out of memory");
            }
        }
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(handle, CURLOPT_QUOTE, list.list);
        }
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        }
        return run(rc);
    }

    RemoteResult list(const std::string& folder, std::vector<RemoteEntry>& entries) {
        // Cleared first, so a failed call does not leave the entries of an earlier one behind.
        entries.clear();
        std::string body;
        if (protocol() == Protocol::webdav) {
            const std::string target = url(folder, true);
            RemoteResult result =
                dav("PROPFIND", target, {207}, {"Depth: 1", "Content-Type: application/xml; charset=utf-8"},
                    &body,
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><propfind xmlns=\"DAV:\"><prop>"
                    "<resourcetype/><getcontentlength/></prop></propfind>");
            if (!result) {
                return result;
            }
            auto parsed = parse_dav_multistatus(body, target.substr(address->origin.size()));
            if (!parsed) {
                return failure("the server's folder listing cannot be read");
            }
            entries = std::move(*parsed);
            return {};
        }
        // Fetches the raw listing text into `body`, starting empty each time so that a failed
        // first attempt leaves nothing in front of the second.
        const auto listing = [&](bool mlsd) {
            body.clear();
            CURLcode rc = prepare(url(folder, true));
            if (rc == CURLE_OK && mlsd) {
                rc = curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "MLSD");
            }
            if (rc == CURLE_OK) {
                curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &to_string);
                rc = curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
            }
            return run(rc);
        };
        RemoteResult result;
        if (ftp()) {
            // MLSD says plainly what is a folder; servers without it get the "ls -l" form.
            result = listing(true);
            if (result) {
                entries = parse_listing(body, true);
                return {};
            }
            // A requested stop ends the call here instead of starting a second listing.
            if (result.host_key_refused || access.cancel.stop_requested()) {
                return result;
            }
        }
        // The normal way for SFTP and the fallback for FTP. Both give lines in the "ls -l" form.
        result = listing(false);
        if (!result) {
            // A folder FTP cannot change into is one that is not there, as far as a listing goes.
            long ftp_code = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &ftp_code);
            result.not_found = result.not_found || (ftp() && ftp_code == 550);
            return result;
        }
        entries = parse_listing(body, false);
        return {};
    }
};

// Opens no connection. An address that cannot be parsed or a handle that cannot be made is
// reported by the first call, through unusable().
RemoteFiles::RemoteFiles(RemoteAccess access) : s_(std::make_unique<State>()) {
    curl_support::init_once();
    s_->access = std::move(access);
    s_->address = parse_address(s_->access.address);
    s_->handle = curl_easy_init();
}

RemoteFiles::~RemoteFiles() {
    if (s_->handle != nullptr) {
        curl_easy_cleanup(s_->handle);
    }
}

// "ftps" answers "ftp" as well, and an address that cannot be parsed gives an empty string.
std::string RemoteFiles::protocol_of(const std::string& address) {
    const auto parsed = parse_address(address);
    switch (parsed ? parsed->protocol : Protocol::none) {
        case Protocol::sftp:
            return "sftp";
        case Protocol::ftp:
        case Protocol::ftps:
            return "ftp";
        case Protocol::webdav:
            return "webdav";
        case Protocol::none:
            break;
    }
    return {};
}

std::string RemoteFiles::shown_address(const std::string& address) {
    // Taken apart by hand, so that the address reads as it was typed (blanks, letters of any script).
    const size_t scheme = address.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    // The login ends before the path begins, so an "@" in a folder name is not taken for the one
    // in front of the host.
    const size_t end = std::min(address.find_first_of("/?#", start), address.size());
    const size_t at = address.rfind('@', end);
    if (at == std::string::npos || at < start) {
        return address;
    }
    const size_t colon = address.find(':', start);
    return colon < at ? address.substr(0, colon) + address.substr(at) : address;
}

RemoteResult RemoteFiles::list(const std::string& folder, std::vector<RemoteEntry>& entries) {
    if (auto refused = s_->unusable(folder)) {
        return *refused;
    }
    return s_->list(folder, entries);
}

RemoteResult RemoteFiles::make_folders(const std::string& folder) {
    if (auto refused = s_->unusable(folder)) {
        return *refused;
    }
    if (s_->protocol() == Protocol::webdav) {
        // WebDAV needs no list of levels, since make_collection() climbs by itself when a level is
        // missing.
        return s_->make_collection(s_->address->raw_path + encoded_path(folder));
    }
    // Each level from the top, failures passed over ("*"): the levels that exist refuse. The
    // listing afterwards says whether the folder is there.
    const auto command_for = [&](const std::string& path) {
        return s_->protocol() == Protocol::sftp ? "*mkdir " + quoted(path) : "*MKD " + path;
    };
    std::vector<std::string> commands;
    // The address's own folder and those above it may need making too: "/a/b" is "/a", then "/a/b".
    const std::string top = s_->command_path("");
    // Cuts the path at each slash and at its end, starting at 1 to step over the leading slash:
    // "/a/b" is cut at 2 and at 4.
    for (size_t at = 1; at <= top.size(); ++at) {
        if ((at == top.size() || top[at] == '/') && top != "." && top != "/") {
            commands.push_back(command_for(top.substr(0, at)));
        }
    }
    if (!top.empty() && top.front() != '/' && top != ".") {
        // A folder below the home folder ("/~/backups" over SFTP) is named from there.
        commands.clear();
        // The first loop has already filled the list from the same text, which is why it was
        // cleared before this one.
        for (size_t at = 0; at <= top.size(); ++at) {
            if (at == top.size() || top[at] == '/') {
                commands.push_back(command_for(top.substr(0, at)));
            }
        }
    }
    // The levels below the address's folder follow after it: with "/a" on top, "x/y" adds "/a/x"
    // and then "/a/x/y". An empty folder adds nothing.
    for (size_t at = 0; !folder.empty() && at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/') {
            commands.push_back(command_for(s_->command_path(folder.substr(0, at))));
        }
    }
    if (!commands.empty()) {
        // Refused commands are passed over, so a failure here has another cause, such as the
        // connection or the login.
        RemoteResult made = s_->quote(commands);
        if (!made) {
            return made;
        }
    }
    // The entries do not matter, only whether the folder can be listed. This is what tells a level
    // that already existed from one that could not be made.
    std::vector<RemoteEntry> ignored;
    RemoteResult there = s_->list(folder, ignored);
    if (!there && there.not_found) {
        there.error = "cannot make the folder " + s_->command_path(folder) + ": " + there.error;
    }
    return there;
}

// Makes a single level and expects the one above to exist. There is no "*" in front of the
// command, so the server's refusal over SFTP or FTP reaches the caller, unlike in make_folders().
RemoteResult RemoteFiles::make_folder(const std::string& folder) {
    if (auto refused = s_->unusable(folder)) {
        return *refused;
    }
    switch (s_->protocol()) {
        case Protocol::sftp:
            return s_->quote({"mkdir " + quoted(s_->command_path(folder))});
        case Protocol::ftp:
        case Protocol::ftps:
            // FTP takes the rest of the line as the name, so a blank needs no quotes, which would
            // become part of the name.
            return s_->quote({"MKD " + s_->command_path(folder)});
        case Protocol::webdav:
            return s_->dav("MKCOL", s_->url(folder, true), {200, 201, 204, 405});
        case Protocol::none:
            break;
    }
    return failure("no protocol");
}

RemoteResult RemoteFiles::upload(const std::string& local_file, const std::string& remote_file,
                                 const std::function<void(long long)>& sent) {
    if (auto refused = s_->unusable(remote_file)) {
        return *refused;
    }
    std::error_code error;
    const fs::path path = local_path(local_file);
    // The size is announced to the server before the first byte goes out, so the file should not
    // change while it is being sent.
    const auto size = fs::file_size(path, error);
    if (error) {
        return failure(local_file + ": " + error.message());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return failure("cannot open " + local_file);
    }
    // Lets upload() tell a local read error from a network one after curl has returned.
    struct Source {
        std::ifstream* in;
        bool failed = false;
    } source{&in};
    // The plus sign turns the lambda into a plain function pointer, which is what curl's C
    // interface can take.
    const auto read = +[](char* buffer, size_t size, size_t count, void* user) -> size_t {
        auto* from = static_cast<Source*>(user);
        from->in->read(buffer, std::streamsize(size * count));
        // The last piece is usually shorter than the buffer, which sets both fail and eof. Only a
        // failure without eof, or a bad stream, is a real error.
        if (from->in->bad() || (from->in->fail() && !from->in->eof())) {
            from->failed = true;
            return CURL_READFUNC_ABORT;
        }
        // At the end of the file this is 0, which tells curl that the upload is complete.
        return size_t(from->in->gcount());
    };
    const std::string target = s_->url(remote_file, false);
    CURLcode rc = s_->prepare(target);
    const auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(s_->handle, option, value);
        }
    };
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    set(CURLOPT_READFUNCTION, read);
    set(CURLOPT_READDATA, &source);
    // Declared outside the branch so that the list still exists while run() uses it.
    CurlList headers;
    if (s_->protocol() != Protocol::webdav) {
        set(CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
    } else if (headers.add("Expect:")) {
        set(CURLOPT_HTTPHEADER, headers.list);  // no waiting for a "100 Continue" that may never come
    }
    // Set just around the transfer, because `sent` belongs to the caller and the pointer must not
    // outlive this call. An empty function is allowed, as on_progress() checks for it.
    s_->sent = &sent;
    RemoteResult result = s_->run(rc);
    s_->sent = nullptr;
    // Checked before the result, since curl would only report that a callback aborted the upload.
    if (source.failed) {
        return failure("cannot read " + local_file);
    }
    // SFTP and FTP are settled by curl's own result. For WebDAV a finished transfer may still be a
    // refusal, so the status decides.
    if (!result || s_->protocol() != Protocol::webdav) {
        return result;
    }
    const long code = s_->status();
    return code == 200 || code == 201 || code == 204
               ? RemoteResult{}
               : failure("the server answered HTTP " + std::to_string(code), code == 404);
}

RemoteResult RemoteFiles::download(const std::string& remote_file, const std::string& local_file) {
    if (auto refused = s_->unusable(remote_file)) {
        return *refused;
    }
    // The local file is emptied before the transfer starts, so after a failure it may hold a part
    // of the remote one. Only a successful result means that it is complete.
    std::ofstream out(local_path(local_file), std::ios::binary | std::ios::trunc);
    if (!out) {
        return failure("cannot write " + local_file);
    }
    // Handed to the write callback, and afterwards tells why it stopped: a full disk and a refused
    // request both look like a write error to curl.
    struct Sink {
        std::ofstream* out;
        CURL* handle;
        bool http;
        bool failed = false;
        bool refused_status = false;
    } sink{&out, s_->handle, s_->protocol() == Protocol::webdav};
    const auto write = +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* to = static_cast<Sink*>(user);
        if (to->http) {
            long code = 0;
            curl_easy_getinfo(to->handle, CURLINFO_RESPONSE_CODE, &code);
            // The status is known before the first piece of the body arrives, so the text of an
            // error page never ends up in the local file.
            if (code != 200) {
                to->refused_status = true;
                return 0;
            }
        }
        to->out->write(data, std::streamsize(size * count));
        if (!to->out->good()) {
            to->failed = true;
            return 0;
        }
        return size * count;
    };
    CURLcode rc = s_->prepare(s_->url(remote_file, false));
    if (rc == CURLE_OK) {
        curl_easy_setopt(s_->handle, CURLOPT_WRITEFUNCTION, write);
        rc = curl_easy_setopt(s_->handle, CURLOPT_WRITEDATA, &sink);
    }
    RemoteResult result = s_->run(rc);
    // Closing writes out what is still buffered, so it has to come before the check for write
    // errors.
    out.close();
    // A stream failure at closing counts only when the transfer went well; otherwise the
    // transfer's own error says more.
    if (sink.failed || (result && out.fail())) {
        return failure("cannot write " + local_file);
    }
    const long code = sink.http ? s_->status() : 0;
    // The second condition covers an answer without a body, such as an empty 404, for which the
    // write callback never runs.
    if (sink.refused_status || (result && sink.http && code != 200)) {
        return failure("the server answered HTTP " + std::to_string(code), code == 404);
    }
    return result;
}

RemoteResult RemoteFiles::rename(const std::string& from, const std::string& to, bool folder) {
    if (auto refused = s_->unusable(from, to)) {
        return *refused;
    }
    switch (s_->protocol()) {
        case Protocol::sftp:
            return s_->quote(
                {"rename " + quoted(s_->command_path(from)) + " " + quoted(s_->command_path(to))});
        case Protocol::ftp:
        case Protocol::ftps:
            // RNTO must directly follow its RNFR on the same connection, so both go out in one
            // list.
            return s_->quote({"RNFR " + s_->command_path(from), "RNTO " + s_->command_path(to)});
        case Protocol::webdav:
            // WebDAV names the new place as a full URL in a header. "Overwrite: F" makes the
            // server refuse when something is already there.
            return s_->dav("MOVE", s_->url(from, folder), {200, 201, 204},
                           {"Destination: " + s_->url(to, folder), "Overwrite: F"});
        case Protocol::none:
            break;
    }
    return failure("no protocol");
}

RemoteResult RemoteFiles::remove_file(const std::string& file) {
    if (auto refused = s_->unusable(file)) {
        return *refused;
    }
    // An empty name would address the location's own folder, which a WebDAV DELETE would remove
    // with everything in it.
    if (file.empty()) {
        return failure("no file named");
    }
    switch (s_->protocol()) {
        case Protocol::sftp:
            return s_->quote({"rm " + quoted(s_->command_path(file))});
        case Protocol::ftp:
        case Protocol::ftps:
            return s_->quote({"DELE " + s_->command_path(file)});
        case Protocol::webdav:
            // 202 means that the server has accepted the deletion but may not have finished it
            // yet.
            return s_->dav("DELETE", s_->url(file, false), {200, 202, 204});
        case Protocol::none:
            break;
    }
    return failure("no protocol");
}

RemoteResult RemoteFiles::remove_tree(const std::string& folder) {
    if (auto refused = s_->unusable(folder)) {
        return *refused;
    }
    if (folder.empty()) {
        return failure("the location's own folder is never removed");
    }
    if (s_->protocol() == Protocol::webdav) {
        return s_->dav("DELETE", s_->url(folder, true), {200, 202, 204});  // a collection goes whole
    }
    // SFTP and FTP remove only empty folders, so the contents go first, from the deepest level up.
    std::vector<RemoteEntry> entries;
    RemoteResult listed = s_->list(folder, entries);
    if (!listed) {
        return listed;
    }
    for (const RemoteEntry& entry : entries) {
        const std::string path = folder + "/" + entry.name;
        // A link is removed as a file even when it points at a folder, so nothing behind it is
        // deleted.
        RemoteResult removed = entry.folder && !entry.link ? remove_tree(path) : remove_file(path);
        // The first failure ends the whole removal. What was deleted before it stays deleted, and
        // a later call carries on with the rest.
        if (!removed) {
            return removed;
        }
    }
    // The folder is empty by now. If something was added in the meantime the server refuses, and
    // that error is returned.
    const std::string path = s_->command_path(folder);
    return s_->quote({s_->protocol() == Protocol::sftp ? "rmdir " + quoted(path) : "RMD " + path});
}

}  // namespace orvane
