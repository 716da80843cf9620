#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Needs OpenSSL::Crypto and Qt6::Core, and the `openssl` command on the PATH.
namespace orvane::test {

// A self-signed certificate for "localhost" and 127.0.0.1, with its key, valid for two days.
struct TestCertificate {
    std::string cert_path;
    std::string key_path;
    std::string pem;             // the certificate file's text
    std::string public_key_pin;  // "sha256//<base64>", as libcurl's pinning wants it
};

namespace detail {

inline std::string public_key_pin(const std::string& pem) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                        &BIO_free);
    const std::unique_ptr<X509, decltype(&X509_free)> cert(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    if (!cert) {
        throw std::runtime_error("test certificate: cannot read the certificate");
    }
    // The pin is the hash of the DER SubjectPublicKeyInfo, not of the whole certificate.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(X509_get0_pubkey(cert.get()), &der);
    if (length <= 0) {
        throw std::runtime_error("test certificate: cannot encode the public key");
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, size_t(length), digest);
    OPENSSL_free(der);
    unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
    return "sha256//" + std::string(reinterpret_cast<const char*>(base64));
}

}  // namespace detail

// Makes a fresh certificate in `folder` (cert.pem, key.pem); throws when openssl fails.
// `extra_names`: further DNS names it is valid for (such as "bucket.localhost").
inline TestCertificate make_test_certificate(const std::string& folder,
                                             const std::vector<std::string>& extra_names = {}) {
    const QDir dir(QString::fromStdString(folder));
    TestCertificate made;
    made.cert_path = dir.filePath(QStringLiteral("cert.pem")).toStdString();
    made.key_path = dir.filePath(QStringLiteral("key.pem")).toStdString();

    QString names = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");
    for (const std::string& name : extra_names) {
        names += QStringLiteral(",DNS:") + QString::fromStdString(name);
    }
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                   "-addext", names, "-keyout", QString::fromStdString(made.key_path), "-out",
                   QString::fromStdString(made.cert_path)});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        throw std::runtime_error("test certificate: openssl failed: " + openssl.readAll().toStdString());
    }
    QFile file(QString::fromStdString(made.cert_path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("test certificate: cannot read " + made.cert_path);
    }
    made.pem = file.readAll().toStdString();
    made.public_key_pin = detail::public_key_pin(made.pem);
    return made;
}

// The certificate shared by every test of this process, made on first use (thread-safe).
inline const TestCertificate& test_certificate() {
    struct Shared {
        QTemporaryDir dir;
        TestCertificate certificate = make_test_certificate(dir.path().toStdString());
    };
    static const Shared shared;
    return shared.certificate;
}

}  // namespace orvane::test
