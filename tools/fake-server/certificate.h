#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>

namespace orvane::tools {

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The self-signed certificate the server makes at each start when it has no custom one.
struct Certificate {
    std::unique_ptr<X509, X509Free> cert;
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    std::string sha256_base64;  // of the DER, as the log prints it after "SHA256:"
};

// EC P-256, CN=localhost, SAN IP:127.0.0.1 and DNS:localhost, valid for a year.
std::optional<Certificate> make_self_signed_certificate(std::string& error);

std::string der_sha256_base64(X509* cert);

}  // namespace orvane::tools
