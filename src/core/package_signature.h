#pragma once

#include <map>
#include <string>
#include <string_view>

// Update packages are signed with minisign (Ed25519 over the BLAKE2b-512 digest of the file, and
// over the signature plus its trusted comment), so that nothing downloaded runs unless we signed it.
namespace orvane {

enum class SignatureFault {
    none,
    no_public_key,     // this build has no key: nothing can be trusted
    bad_public_key,    // the built-in key is not a minisign public key
    malformed,         // the signature file is not one
    legacy_algorithm,  // "Ed" signatures over the raw file are refused
    other_key,         // signed with a key other than ours
    file_mismatch,     // the file is not the one that was signed
    comment_mismatch,  // the trusted comment was altered
    unreadable_file,
};

struct SignatureCheck {
    SignatureFault fault = SignatureFault::none;
    std::string trusted_comment;  // only once everything verified
    bool ok() const { return fault == SignatureFault::none; }
};

// `public_key` is the base64 line of a minisign public key, or the whole .pub file.
SignatureCheck verify_minisign_file(std::string_view public_key, const std::string& file_path,
                                    std::string_view signature_text);

// "timestamp:1\tfile:Orvane.zip\tversion:v2.4.0" -> {timestamp: 1, file: Orvane.zip, version: v2.4.0}:
// fields "name:value" separated by blanks or tabs; a word without a colon is ignored.
std::map<std::string, std::string> trusted_comment_fields(std::string_view comment);

}  // namespace orvane
