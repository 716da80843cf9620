#pragma once

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "support/test_certificate.h"
#include "tools/child_process.h"

// Real servers on 127.0.0.1 for the remote backup locations, each serving a folder of its own:
// OpenSSH's sshd for SFTP, rclone for WebDAV, pyftpdlib for FTP (with explicit TLS). They come
// from Debian packages (scripts/bootstrap). Needs the child_process.cpp of tests/tools, Qt6::Core
// and OpenSSL (the test certificate).
namespace orvane::test {

// Why a server program cannot run here at all; empty when it can.
struct ServerProgram {
    std::string missing;
};

inline std::string run_quietly(const QString& program, const QStringList& arguments, int* code = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ended = process.waitForFinished(60000);
    if (code != nullptr) {
        *code = ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return process.readAll().toStdString();
}

// A port nothing listens on right now (the kernel's choice), for servers that cannot pick one.
inline int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

inline std::string current_user() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : "root";
}

// The base of the three: a work folder, the folder it serves, and the process.
class LoopbackServer {
public:
    virtual ~LoopbackServer() = default;
    bool started() const { return port_ > 0; }
    // What went wrong when it did not start.
    const std::string& problem() const { return problem_; }
    int port() const { return port_; }
    // The folder clients see, on this machine's disk.
    std::string served() const { return work_.filePath("served").toStdString(); }
    // Kills it at once, as a crash or a pulled cable would.
    virtual void kill_now() { process_.reset(); }

protected:
    LoopbackServer() { QDir().mkpath(work_.filePath("served")); }
    std::string work(const QString& name) const { return work_.filePath(name).toStdString(); }

    QTemporaryDir work_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    std::string problem_;
};

// sshd with a host key and a user key of its own, letting only the current user in by that key.
class SftpServer : public LoopbackServer {
public:
    static ServerProgram program() {
        return QFileInfo::exists("/usr/sbin/sshd") && !QStandardPaths::findExecutable("ssh-keygen").isEmpty()
                   ? ServerProgram{}
                   : ServerProgram{"OpenSSH's sshd (Debian package openssh-server) is not installed"};
    }

    SftpServer() {
        for (const char* key : {"host_key", "user_key", "other_host_key"}) {
            int code = 0;
            const std::string said = run_quietly("ssh-keygen",
                                                 {"-q", "-t", "ed25519", "-N", "", "-C", "orvane-test", "-f",
                                                  QString::fromStdString(work(key))},
                                                 &code);
            if (code != 0) {
                problem_ = "ssh-keygen failed: " + said;
                return;
            }
        }
        QFile::copy(work_.filePath("user_key.pub"), work_.filePath("authorized_keys"));
        // As root, sshd wants the (empty) folder its unprivileged child works in, which the ssh
        // service makes at boot. It stays: another sshd (a test running beside, the system's own)
        // may need it at any moment, and /run is emptied at every boot.
        if (::geteuid() == 0 && !QFileInfo::exists("/run/sshd")) {
            ::mkdir("/run/sshd", 0755);
        }
        start();
    }

    // Each connection has a process of its own, in a session of its own: they go too.
    void kill_now() override {
        std::vector<pid_t> killed;
        if (process_) {
            std::vector<pid_t> pending = children_of(process_->pid());
            while (!pending.empty()) {
                const pid_t pid = pending.back();
                pending.pop_back();
                for (const pid_t child : children_of(pid)) {
                    pending.push_back(child);
                }
                ::kill(pid, SIGKILL);
                killed.push_back(pid);
            }
        }
        process_.reset();
        // Orphaned by the listener's end, they are ours to reap (the tests are their subreaper).
        for (const pid_t pid : killed) {
            for (int tries = 0; tries < 1000 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++tries) {
                ::usleep(1000);
            }
        }
    }

    std::string address(const std::string& path = {}) const {
        return "sftp://" + current_user() + "@127.0.0.1:" + std::to_string(port_) + served() + path;
    }
    std::string user_key() const { return work("user_key"); }
    std::string host_key_line() const {
        QFile file(work_.filePath("host_key.pub"));
        file.open(QIODevice::ReadOnly);
        const QStringList parts = QString::fromUtf8(file.readAll()).split(' ');
        return parts.size() >= 2 ? (parts[0] + " " + parts[1]).toStdString() : std::string();
    }
    // Another key of the same type, as a server reinstalled (or a stranger) would show.
    std::string other_host_key_line() const {
        QFile file(work_.filePath("other_host_key.pub"));
        file.open(QIODevice::ReadOnly);
        const QStringList parts = QString::fromUtf8(file.readAll()).split(' ');
        return parts.size() >= 2 ? (parts[0] + " " + parts[1]).toStdString() : std::string();
    }

private:
    void start() {
        const int port = free_port();
        QFile config(work_.filePath("sshd_config"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile none\n"
                                    "AuthorizedKeysFile %3\nStrictModes no\nUsePAM no\n"
                                    "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                    "AllowUsers %4\nSubsystem sftp internal-sftp\nLogLevel INFO\n")
                         .arg(port)
                         .arg(QString::fromStdString(work("host_key")),
                              QString::fromStdString(work("authorized_keys")),
                              QString::fromStdString(current_user()))
                         .toUtf8());
        config.close();
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c", "exec /usr/sbin/sshd -D -e -f '" + work("sshd_config") + "' 2>&1"});
        if (!process_->wait_for_line_containing("Server listening on 127.0.0.1", 20s)) {
            problem_ = "sshd did not start:";
            for (const std::string& line : process_->lines()) {
                problem_ += "\n" + line;
            }
            process_.reset();
            return;
        }
        port_ = port;
    }
};

// rclone serving WebDAV over HTTPS with the test certificate and one user.
class WebDavServer : public LoopbackServer {
public:
    static constexpr const char* USER = "backup";
    static constexpr const char* PASSWORD = "p w!";  // a blank and a mark, as users type them

    static ServerProgram program() {
        return QStandardPaths::findExecutable("rclone").isEmpty()
                   ? ServerProgram{"rclone (Debian package rclone) is not installed"}
                   : ServerProgram{};
    }

    WebDavServer() {
        const TestCertificate& certificate = test_certificate();
        QFile(work_.filePath("rclone.conf")).open(QIODevice::WriteOnly);
        const QString rclone = QStandardPaths::findExecutable("rclone");
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            "exec '" + rclone.toStdString() + "' serve webdav '" + served() + "' --addr 127.0.0.1:0 --user " +
                USER + " --pass 'p w!' --cert '" + certificate.cert_path + "' --key '" +
                certificate.key_path + "' --config '" + work("rclone.conf") + "' --cache-dir '" +
                work("cache") + "' 2>&1"});
        const QRegularExpression started(QStringLiteral("https://127\\.0\\.0\\.1:(\\d+)/"));
        const bool up = process_->wait_for_line(
            [&](const std::string& line) { return started.match(QString::fromStdString(line)).hasMatch(); },
            20s);
        if (!up) {
            problem_ = "rclone did not start:";
            for (const std::string& line : process_->lines()) {
                problem_ += "\n" + line;
            }
            process_.reset();
            return;
        }
        for (const std::string& line : process_->lines()) {
            const auto match = started.match(QString::fromStdString(line));
            if (match.hasMatch()) {
                port_ = match.captured(1).toInt();
            }
        }
    }

    std::string address(const std::string& path = {}) const {
        return "https://" + std::string(USER) + "@127.0.0.1:" + std::to_string(port_) + path;
    }
};

// pyftpdlib with one user, plain FTP and explicit TLS, run by Debian's own python3.
class FtpServer : public LoopbackServer {
public:
    static constexpr const char* USER = "backup";
    static constexpr const char* PASSWORD = "s3cret pw";

    static std::string python() {
        return QFileInfo::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    }
    static ServerProgram program() {
        int code = 0;
        run_quietly(QString::fromStdString(python()), {"-c", "import pyftpdlib, OpenSSL"}, &code);
        return code == 0 ? ServerProgram{}
                         : ServerProgram{
                               "pyftpdlib (Debian packages python3-pyftpdlib, python3-openssl) "
                               "is not installed"};
    }

    FtpServer() {
        const TestCertificate& certificate = test_certificate();
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{python(), ORVANE_TEST_SUPPORT_DIR "/ftp_server.py", served(), USER,
                                     PASSWORD, certificate.cert_path, certificate.key_path});
        const bool up = process_->wait_for_line(
            [](const std::string& line) {
                return !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
            },
            20s);
        if (!up) {
            problem_ = "the FTP server did not start";
            process_.reset();
            return;
        }
        port_ = std::stoi(process_->lines().front());
    }

    std::string address(const std::string& path = {}) const {
        return "ftp://" + std::string(USER) + "@127.0.0.1:" + std::to_string(port_) + path;
    }
};

}  // namespace orvane::test
