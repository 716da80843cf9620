#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <string>
#include <vector>

namespace orvane::test {

// Lays the server simulator out in `server_dir` as SteamCMD would install the real server.
inline bool install_simulator(const std::string& server_dir, const std::string& branch = "public") {
    QProcess install;
    install.start(ORVANE_FAKE_SERVER, {"--install", QString::fromStdString(server_dir), "--branch",
                                       QString::fromStdString(branch)});
    return install.waitForFinished(20000) && install.exitCode() == 0;
}

// A TCP port on 127.0.0.1 that nothing listens on right now.
inline int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Processes whose program lies in `folder` (their executable, or the script they run).
inline std::vector<int> processes_under(const std::string& folder) {
    const QString canonical = QFileInfo(QString::fromStdString(folder)).canonicalFilePath();
    std::vector<int> found;
    if (canonical.isEmpty()) {
        return found;  // no such folder: nothing runs from it (and "/" would match every process)
    }
    const QString prefix = canonical + "/";
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric || pid == ::getpid()) {
            continue;
        }
        QFile cmdline("/proc/" + entry + "/cmdline");
        const QString exe = QFileInfo("/proc/" + entry + "/exe").symLinkTarget();
        bool ours = exe.startsWith(prefix);
        if (cmdline.open(QIODevice::ReadOnly)) {
            for (const QByteArray& arg : cmdline.readAll().split('\0')) {
                ours = ours || QString::fromUtf8(arg).startsWith(prefix);
            }
        }
        if (ours) {
            found.push_back(pid);
        }
    }
    return found;
}

inline void kill_processes_under(const std::string& folder) {
    for (const int pid : processes_under(folder)) {
        ::kill(pid, SIGKILL);
    }
}

}  // namespace orvane::test
