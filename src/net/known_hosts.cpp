/*
 * Decides whether an SSH server's key may be trusted, judging by the text of a known_hosts file. A
 * raw key blob becomes a type and base64 pair, which is the form that look_up_known_host()
 * compares with each line. The lookup splits a line into fields, matches its host list by pattern
 * or by salted hash, and then weighs the key, with a matching revoked line overruling the rest.
 * Nothing here touches the disk or keeps state: the caller reads the file and appends the new line
 * itself.
 */
#include "net/known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

#include "net/curl_support.h"

namespace orvane {
namespace {

std::string base64_encode(std::string_view bytes) {
    // Four characters for every three bytes begun, plus the zero byte that EVP_EncodeBlock writes
    // at the end: a 32-byte digest needs 44 + 1. The resize below drops that zero byte.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(size_t(std::max(written, 0)));
    return out;
}

// Empty for text that is not base64.
std::string base64_decode(std::string_view text) {
    // EVP_DecodeBlock works on whole groups of four, so any other length is turned away first.
    if (text.empty() || text.size() % 4 != 0) {
        return {};
    }
    std::string out(3 * text.size() / 4, '\0');
    const int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (written < 0) {
        return {};
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t length = size_t(written);
    // "QQ==" decodes to three bytes, and its two "=" take the length back to the one real byte.
    for (size_t at = text.size(); at > 0 && text[at - 1] == '='; --at) {
        --length;
    }
    out.resize(length);
    return out;
}

// OpenSSH's pattern match: "*" any run, "?" any one character.
bool matches_pattern(std::string_view name, std::string_view pattern) {
    size_t n = 0;
    size_t p = 0;
    size_t star = std::string_view::npos;
    size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for an empty run. Its place and the place in the name are
            // kept, so that a later mismatch can come back to them.
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            // The last star swallows one more character and the rest is tried again: for "*c"
            // against "abc" it takes "a", then "ab", and then "c" matches. Only the latest star
            // has to be retried.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so stars left over match the empty run, while any other character left
    // means no match.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// "|1|salt|hash": the HMAC-SHA1 of the name keyed by the salt.
bool matches_hashed(std::string_view name, std::string_view entry) {
    const size_t bar = entry.find('|', 3);
    if (bar == std::string_view::npos) {
        return false;
    }
    const std::string salt = base64_decode(entry.substr(3, bar - 3));
    const std::string hash = base64_decode(entry.substr(bar + 1));
    // A salt or hash that does not decode gives an empty string and ends here, so a damaged line
    // names nobody.
    if (salt.empty() || hash.size() != SHA_DIGEST_LENGTH) {
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), salt.data(), int(salt.size()), reinterpret_cast<const unsigned char*>(name.data()),
         name.size(), digest, &length);
    return length == hash.size() &&
           std::equal(hash.begin(), hash.end(), reinterpret_cast<const char*>(digest));
}

// Whether the comma list of a line names the server: a positive match and no negated one.
bool names_host(std::string_view hosts, const std::string& name) {
    if (hosts.rfind("|1|", 0) == 0) {
        return matches_hashed(name, hosts);
    }
    bool positive = false;
    while (!hosts.empty()) {
        const size_t comma = hosts.find(',');
        // Patterns are lowered because the name arrives in lower case, which makes the comparison
        // ignore case.
        std::string pattern = curl_support::lower(hosts.substr(0, comma));
        hosts = comma == std::string_view::npos ? std::string_view() : hosts.substr(comma + 1);
        const bool negated = !pattern.empty() && pattern.front() == '!';
        if (negated) {
            pattern.erase(0, 1);
        }
        if (matches_pattern(name, pattern)) {
            // A negation wins wherever it stands: "*.lan,!nas.lan" does not name "nas.lan",
            // although the first pattern matched.
            if (negated) {
                return false;
            }
            positive = true;
        }
    }
    return positive;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) {
            break;
        }
        // With no blank left the search gives npos, and the minimum turns that into the end of the
        // line.
        const size_t end = std::min(line.find_first_of(" \t", at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

}  // namespace

std::string known_host_name(const std::string& host, int port) {
    const std::string name = curl_support::lower(host);
    return port == 22 || port <= 0 ? name : "[" + name + "]:" + std::to_string(port);
}

std::string ssh_fingerprint(const SshHostKey& key) {
    const std::string blob = base64_decode(key.base64);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
    std::string text = base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    // The 44 characters of a SHA-256 in base64 end in one "=", which ssh leaves out when it prints
    // a fingerprint.
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    return "SHA256:" + text;
}

SshHostKey ssh_host_key(std::string_view blob) {
    // The blob begins with its type as an SSH string: a four-byte big-endian length, then the name.
    if (blob.size() < 4) {
        return {};
    }
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(blob[at]); };
    const size_t length =
        (size_t(byte(0)) << 24) | (size_t(byte(1)) << 16) | (size_t(byte(2)) << 8) | byte(3);
    // The length comes from the server, so it is checked against the blob before anything is cut
    // out with it. A type name of 1 to 64 bytes is accepted.
    if (length == 0 || length > 64 || 4 + length > blob.size()) {
        return {};
    }
    std::string type(blob.substr(4, length));
    // The type is written into a line whose fields are split at blanks, so a space or line break
    // in it could forge a field or a whole line.
    if (!std::all_of(type.begin(), type.end(), [](unsigned char c) { return std::isgraph(c) != 0; })) {
        return {};
    }
    return {std::move(type), base64_encode(blob)};
}

std::string known_hosts_line(const std::string& name, const SshHostKey& key) {
    return name + " " + key.type + " " + key.base64 + "\n";
}

KnownHostLookup look_up_known_host(std::string_view file_text, const std::string& name,
                                   const SshHostKey& key) {
    const std::string wanted = curl_support::lower(name);
    KnownHostLookup lookup;
    bool named = false;
    bool known = false;
    while (!file_text.empty()) {
        const size_t end = file_text.find('\n');
        std::string_view line = file_text.substr(0, end);
        file_text = end == std::string_view::npos ? std::string_view() : file_text.substr(end + 1);
        std::vector<std::string_view> fields = fields_of(curl_support::trim(line));
        if (fields.empty() || fields[0].front() == '#') {
            continue;
        }
        bool revoked_line = false;
        if (fields[0].front() == '@') {
            if (fields[0] != "@revoked") {
                continue;  // @cert-authority: a CA, not this server's own key
            }
            revoked_line = true;
            fields.erase(fields.begin());
        }
        if (fields.size() < 3 || !names_host(fields[0], wanted)) {
            continue;
        }
        const bool same_key = fields[1] == key.type && fields[2] == key.base64;
        if (revoked_line) {
            // A revoked key ends the search at once, even when an earlier line already held it as
            // known. A revoked line with another key says nothing about this one.
            if (same_key) {
                lookup.result = KnownHostLookup::Result::revoked;
                return lookup;
            }
            continue;
        }
        named = true;
        // The loop goes on after a match, since a revoked line may still follow further down.
        known = known || same_key;
        lookup.recorded.push_back(std::string(fields[1]) + " " +
                                  ssh_fingerprint({std::string(fields[1]), std::string(fields[2])}));
    }
    // A server on record under other key types only is refused too: a stranger could offer a new
    // type to get past the recorded key.
    lookup.result = known ? KnownHostLookup::Result::known
                          : (named ? KnownHostLookup::Result::changed : KnownHostLookup::Result::unknown);
    if (lookup.result != KnownHostLookup::Result::changed) {
        lookup.recorded.clear();
    }
    return lookup;
}

}  // namespace orvane
