/*
 * Gets a certificate and private key either from two PEM files in a folder or by making a
 * self-signed pair and saving it there. load_or_make_certificate() tries read_certificate() first;
 * when that yields nothing, it calls make_self_signed_certificate() and then write_certificate(),
 * which uses the same file names. Both routes fill in sha256_base64 from the served certificate.
 * The reading side clears OpenSSL's error queue, because openssl_error() takes the oldest entry
 * and would otherwise report a stale one.
 */
#include "certificate.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <vector>

#include "files.h"

namespace orvane::tools {

namespace {

// Builds one extension from its text form and appends it (-1 means at the end). The context names
// cert as both subject and issuer, as self-signing needs, and key identifier values are taken from
// there.
bool add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
        return false;
    }
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext() stores a copy, so this one is freed whether or not adding it worked.
    X509_EXTENSION_free(ext);
    return ok;
}

std::string openssl_error(const char* what) {
    char buffer[256] = {};
    ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
    return std::string(what) + ": " + buffer;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// The BIO reads straight from text without copying, so the string must outlive it.
Bio memory_bio(const std::string& text) {
    return Bio(BIO_new_mem_buf(text.data(), int(text.size())));
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, size_t(length)) : std::string();
}

std::optional<Certificate> read_certificate(const std::filesystem::path& dir) {
    const auto chain_text = read_file(dir / "cert_chain.pem");
    const auto key_text = read_file(dir / "private_key.pem");
    if (!chain_text || !key_text) {
        return std::nullopt;
    }
    Certificate result;
    const Bio chain = memory_bio(*chain_text);
    // The first certificate in the file becomes the served one and later ones the chain; the loop
    // ends when no further PEM certificate can be read.
    while (X509* cert = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr)) {
        if (!result.cert) {
            result.cert.reset(cert);
        } else {
            result.chain.emplace_back(cert);
        }
    }
    const Bio key = memory_bio(*key_text);
    result.key.reset(PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();  // the end of the chain reads as an error
    // A certificate whose public key does not belong to this private key counts as no certificate
    // at all.
    if (!result.cert || !result.key || X509_check_private_key(result.cert.get(), result.key.get()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    result.sha256_base64 = der_sha256_base64(result.cert.get());
    return result;
}

bool write_certificate(const std::filesystem::path& dir, const Certificate& certificate, std::string& error) {
    const Bio cert(BIO_new(BIO_s_mem()));
    const Bio key(BIO_new(BIO_s_mem()));
    if (!cert || !key || PEM_write_bio_X509(cert.get(), certificate.cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(key.get(), certificate.key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        error = openssl_error("cannot encode the certificate");
        return false;
    }
    namespace fs = std::filesystem;
    // The key goes first. If the second write then fails, an old chain file no longer fits the new
    // key, and read_certificate() rejects the pair on the next start.
    return write_file_replacing(dir / "private_key.pem", bio_text(key.get()),
                                fs::perms::owner_read | fs::perms::owner_write, error) &&
           write_file_replacing(dir / "cert_chain.pem", bio_text(cert.get()),
                                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read,
                                error);
}

}  // namespace

std::string der_sha256_base64(X509* cert) {
    const int length = i2d_X509(cert, nullptr);
    if (length <= 0) {
        return {};
    }
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* out = der.data();
    // This call moves out past the bytes written, so the digest below starts from der.data().
    i2d_X509(cert, &out);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der.data(), der.size(), digest);
    unsigned char encoded[64] = {};
    // 32 digest bytes become 44 characters plus a terminating NUL, which fits in 64; the returned
    // length leaves out the NUL.
    const int encoded_length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(encoded), size_t(encoded_length));
}

std::optional<Certificate> make_self_signed_certificate(std::string& error) {
    Certificate result;
    result.key.reset(EVP_EC_gen("P-256"));
    result.cert.reset(X509_new());
    if (!result.key || !result.cert) {
        error = openssl_error("key generation failed");
        return std::nullopt;
    }
    X509* cert = result.cert.get();
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);

    unsigned char serial_bytes[16];
    RAND_bytes(serial_bytes, sizeof serial_bytes);
    serial_bytes[0] &= 0x7f;  // a positive serial number
    BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
    BN_free(serial);

    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
    // Must precede the extensions: the subject key identifier is a hash of this key, and the
    // authority key identifier then copies it.
    X509_set_pubkey(cert, result.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);

    // The same extensions `openssl req -x509` adds, so a client can trust exactly this certificate.
    const bool extensions_ok = add_extension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
                               add_extension(cert, NID_subject_key_identifier, "hash") &&
                               add_extension(cert, NID_authority_key_identifier, "keyid:always") &&
                               add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Signing comes last because the signature covers the fields and extensions set above.
    if (!extensions_ok || X509_sign(cert, result.key.get(), EVP_sha256()) == 0) {
        error = openssl_error("certificate signing failed");
        return std::nullopt;
    }
    result.sha256_base64 = der_sha256_base64(cert);
    return result;
}

// Missing or unusable files are not an error: a new pair replaces them. Failing to save that pair
// is one, even though the certificate itself was made.
std::optional<Certificate> load_or_make_certificate(const std::filesystem::path& dir, bool& generated,
                                                    std::string& error) {
    if (auto existing = read_certificate(dir)) {
        generated = false;
        return existing;
    }
    generated = true;
    auto made = make_self_signed_certificate(error);
    if (made && !write_certificate(dir, *made, error)) {
        return std::nullopt;
    }
    return made;
}

}  // namespace orvane::tools
