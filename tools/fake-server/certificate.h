#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::tools {

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The certificate the API serves: self-signed and made at start, or read from a folder.
struct Certificate {
    std::unique_ptr<X509, X509Free> cert;
    std::vector<std::unique_ptr<X509, X509Free>> chain;  // served after `cert`
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    std::string sha256_base64;  // of the DER of `cert`, as the log prints it after "SHA256:"
};

// EC P-256, CN=localhost, SAN IP:127.0.0.1 and DNS:localhost, valid for a year.
std::optional<Certificate> make_self_signed_certificate(std::string& error);

// <dir>/cert_chain.pem (the served certificate first) and <dir>/private_key.pem when both are there and
// fit together, like the real server's custom certificate; else a new one, written there for the next start.
std::optional<Certificate> load_or_make_certificate(const std::filesystem::path& dir, bool& generated,
                                                    std::string& error);

std::string der_sha256_base64(X509* cert);

}  // namespace orvane::tools
