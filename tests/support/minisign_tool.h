#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <stdexcept>
#include <string>

// Needs Qt6::Core and the `minisign` command on the PATH (scripts/bootstrap installs it).
namespace orvane::test {

// A minisign key pair made at test time, the secret key without a password. Test keys only.
struct MinisignKey {
    std::string public_key{};  // the base64 line, as the build option takes it
    std::string public_key_file{};
    std::string secret_key_file{};
};

namespace detail {

inline std::string run_minisign(const QStringList& args) {
    QProcess minisign;
    minisign.setProcessChannelMode(QProcess::MergedChannels);
    minisign.setStandardInputFile(QProcess::nullDevice());
    minisign.start(QStringLiteral("minisign"), args);
    if (!minisign.waitForFinished(60000) || minisign.exitStatus() != QProcess::NormalExit ||
        minisign.exitCode() != 0) {
        throw std::runtime_error("minisign failed: " + minisign.readAll().toStdString());
    }
    return minisign.readAll().toStdString();
}

inline std::string read_text(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path);
    }
    return file.readAll().toStdString();
}

}  // namespace detail

inline MinisignKey make_minisign_key(const std::string& folder) {
    const QDir dir(QString::fromStdString(folder));
    MinisignKey key;
    key.public_key_file = dir.filePath(QStringLiteral("test.pub")).toStdString();
    key.secret_key_file = dir.filePath(QStringLiteral("test.key")).toStdString();
    detail::run_minisign({"-G", "-f", "-W", "-p", QString::fromStdString(key.public_key_file), "-s",
                          QString::fromStdString(key.secret_key_file)});
    const std::string pub = detail::read_text(key.public_key_file);
    const size_t line = pub.find('\n');
    key.public_key = pub.substr(line + 1, pub.find_first_of("\r\n", line + 1) - line - 1);
    return key;
}

// The text of a signature of `file` with the given trusted comment (minisign's own when empty).
// `legacy` makes the old "Ed" form over the raw file, which must be refused.
inline std::string minisign_sign(const MinisignKey& key, const std::string& file,
                                 const std::string& trusted_comment, bool legacy = false) {
    const std::string signature = file + ".test-minisig";
    QStringList args = {"-S",
                        "-s",
                        QString::fromStdString(key.secret_key_file),
                        "-m",
                        QString::fromStdString(file),
                        "-x",
                        QString::fromStdString(signature)};
    if (!trusted_comment.empty()) {
        args << "-t" << QString::fromStdString(trusted_comment);
    }
    if (legacy) {
        args << "-l";
    }
    detail::run_minisign(args);
    const std::string text = detail::read_text(signature);
    QFile::remove(QString::fromStdString(signature));
    return text;
}

// Two key pairs for the whole test program: ours, and a stranger's.
inline const MinisignKey& test_signing_key() {
    struct Shared {
        QTemporaryDir dir{};
        MinisignKey key = make_minisign_key(dir.path().toStdString());
    };
    static const Shared shared;
    return shared.key;
}
inline const MinisignKey& stranger_signing_key() {
    struct Shared {
        QTemporaryDir dir{};
        MinisignKey key = make_minisign_key(dir.path().toStdString());
    };
    static const Shared shared;
    return shared.key;
}

}  // namespace orvane::test
