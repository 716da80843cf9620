/*
 * Checks a file against a minisign public key and signature text, and splits the signed comment
 * into fields. verify_minisign_file parses the key and the signature, compares their ids, hashes
 * the file and then verifies two signatures: one over the digest, one over the first signature
 * plus the trusted comment. The first step that fails sets the fault and ends the check. The
 * comment is handed out only after both signatures hold, so trusted_comment_fields is meant to be
 * given that result.
 */
#include "core/package_signature.h"
#include "core/text_trim.h"

#include <sodium.h>

#include <QFile>
#include <array>
#include <mutex>
#include <optional>
#include <vector>

namespace orvane {
namespace {

constexpr size_t KEY_ID_BYTES = 8;
constexpr size_t DIGEST_BYTES = 64;  // BLAKE2b-512, as minisign pre-hashes

// Decoded from 2 + 8 + 32 = 42 bytes: the algorithm tag, which is checked and not kept, the key id
// and the Ed25519 key.
struct PublicKey {
    std::array<unsigned char, KEY_ID_BYTES> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    std::array<unsigned char, 2> algorithm{};
    std::array<unsigned char, KEY_ID_BYTES> key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

bool sodium_ready() {
    static std::once_flag once;
    static bool ready = false;
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure. The outcome is kept for the life of the process, failure included.
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

// The views point into `text`, which must outlive them. A final line end adds no empty line, while
// blank lines inside are kept: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Exactly `size` bytes or nothing: a longer or shorter decoding is not what minisign writes.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text, size_t size) {
    // The spare byte lets a decoding that is one byte too long succeed and be caught by the length
    // check; anything longer does not fit and fails in the decoder. No characters are set to be
    // ignored and no end pointer is passed, so a stray character inside the text is an error too.
    std::vector<unsigned char> bytes(size + 1);
    size_t length = 0;
    const std::string copy(trimmed_view(text));
    if (sodium_base642bin(bytes.data(), bytes.size(), copy.data(), copy.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != size) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

std::optional<PublicKey> parse_public_key(std::string_view text) {
    // The .pub file's second line, or the line alone; the untrusted comment says nothing.
    std::string_view line;
    for (const std::string_view candidate : lines_of(text)) {
        const std::string_view value = trimmed_view(candidate);
        if (!value.empty() && value.rfind("untrusted comment:", 0) != 0) {
            line = value;
            break;
        }
    }
    // If no usable line was found, `line` is still empty, decodes to 0 bytes instead of 42 and is
    // refused here.
    const auto bytes = from_base64(line, 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::nullopt;
    }
    PublicKey key;
    std::copy_n(bytes->begin() + 2, KEY_ID_BYTES, key.key_id.begin());
    std::copy_n(bytes->begin() + 2 + KEY_ID_BYTES, crypto_sign_PUBLICKEYBYTES, key.key.begin());
    return key;
}

// Four lines in fixed order: untrusted comment, signature, trusted comment, global signature. The
// algorithm tag is stored unchecked so that the caller can tell a legacy signature from a
// malformed one.
std::optional<Signature> parse_signature(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    constexpr std::string_view untrusted = "untrusted comment:";
    constexpr std::string_view trusted = "trusted comment: ";
    if (lines.size() < 4 || lines[0].rfind(untrusted, 0) != 0 || lines[2].rfind(trusted, 0) != 0) {
        return std::nullopt;
    }
    const auto first = from_base64(lines[1], 2 + KEY_ID_BYTES + crypto_sign_BYTES);
    const auto global = from_base64(lines[3], crypto_sign_BYTES);
    if (!first || !global) {
        return std::nullopt;
    }
    // Blank lines may follow the fourth line; any other text makes the signature malformed.
    for (size_t i = 4; i < lines.size(); ++i) {
        if (!trimmed_view(lines[i]).empty()) {
            return std::nullopt;
        }
    }
    Signature signature;
    std::copy_n(first->begin(), 2, signature.algorithm.begin());
    std::copy_n(first->begin() + 2, KEY_ID_BYTES, signature.key_id.begin());
    std::copy_n(first->begin() + 2 + KEY_ID_BYTES, crypto_sign_BYTES, signature.signature.begin());
    // The comment is signed as written, without its line end.
    signature.trusted_comment = std::string(lines[2].substr(trusted.size()));
    std::copy(global->begin(), global->end(), signature.global_signature.begin());
    return signature;
}

std::optional<std::array<unsigned char, DIGEST_BYTES>> file_digest(const std::string& path) {
    // Hashed in 64 KiB pieces, so memory use does not grow with the size of the file.
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, DIGEST_BYTES);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const qint64 read = file.read(buffer.data(), qint64(buffer.size()));
        // A read error gives no digest at all; treating it as the end of the file would yield the
        // hash of a part.
        if (read < 0) {
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(read));
    }
    std::array<unsigned char, DIGEST_BYTES> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

}  // namespace

SignatureCheck verify_minisign_file(std::string_view public_key, const std::string& file_path,
                                    std::string_view signature_text) {
    SignatureCheck check;
    if (trimmed_view(public_key).empty()) {
        check.fault = SignatureFault::no_public_key;
        return check;
    }
    const std::optional<PublicKey> key = parse_public_key(public_key);
    // Also covers a libsodium that fails to initialise, so that neither hashing nor verification
    // runs without it.
    if (!key || !sodium_ready()) {
        check.fault = SignatureFault::bad_public_key;
        return check;
    }
    const std::optional<Signature> signature = parse_signature(signature_text);
    if (!signature) {
        check.fault = SignatureFault::malformed;
        return check;
    }
    // "ED" marks a signature over the pre-hashed file, the only form the digest below can be
    // checked against.
    if (signature->algorithm[0] != 'E' || signature->algorithm[1] != 'D') {
        check.fault =
            signature->algorithm[1] == 'd' ? SignatureFault::legacy_algorithm : SignatureFault::malformed;
        return check;
    }
    // Neither signature covers the key id. The comparison only gives a clearer fault than a failed
    // verification would; the proof comes from the verifications below.
    if (signature->key_id != key->key_id) {
        check.fault = SignatureFault::other_key;
        return check;
    }
    const auto digest = file_digest(file_path);
    if (!digest) {
        check.fault = SignatureFault::unreadable_file;
        return check;
    }
    if (crypto_sign_verify_detached(signature->signature.data(), digest->data(), digest->size(),
                                    key->key.data()) != 0) {
        check.fault = SignatureFault::file_mismatch;
        return check;
    }
    // The signed bytes are the raw 64-byte signature followed by the comment without its "trusted
    // comment: " prefix: for "version:v2.4.0" that is 64 + 14 = 78 bytes. This ties the comment to
    // one signature, so a comment copied from another signature file fails.
    std::vector<unsigned char> signed_comment(signature->signature.begin(), signature->signature.end());
    signed_comment.insert(signed_comment.end(), signature->trusted_comment.begin(),
                          signature->trusted_comment.end());
    if (crypto_sign_verify_detached(signature->global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key->key.data()) != 0) {
        check.fault = SignatureFault::comment_mismatch;
        return check;
    }
    check.trusted_comment = signature->trusted_comment;
    return check;
}

std::map<std::string, std::string> trusted_comment_fields(std::string_view comment) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start < comment.size()) {
        const size_t end = std::min(comment.find_first_of(" \t", start), comment.size());
        const std::string_view word = comment.substr(start, end - start);
        // The first colon splits the word, so "time:12:30" gives time -> "12:30". A word that
        // starts with a colon is skipped, and so is the empty word between two blanks.
        if (const size_t colon = word.find(':'); colon != std::string_view::npos && colon > 0) {
            // emplace keeps the first value when a name occurs twice.
            fields.emplace(std::string(word.substr(0, colon)), std::string(word.substr(colon + 1)));
        }
        start = end + 1;
    }
    return fields;
}

}  // namespace orvane
