/*
 * Probes ports on Linux in two separate ways: by connecting to one, and by finding out who holds
 * one locally. The holder lookup runs in steps: rows of the socket tables give inodes and user
 * ids, a walk over the processes' descriptors turns inodes into process ids, and those into
 * program names. An inode whose process cannot be found is reported by its user instead. A trial
 * bind is made only when reading the tables fails. Nothing is kept between calls.
 */
#include "port_probe.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace orvane::platform {

bool tcp_port_answers(const std::string& host, int port, std::chrono::milliseconds limit) {
    if (port <= 0 || port > 65535) {
        return false;
    }
    // AF_UNSPEC asks for IPv4 and IPv6 addresses alike, and SOCK_STREAM keeps an address from
    // being listed again for other socket types. The loop below tries them in order and stops at
    // the first that answers.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return false;
    }
    bool answered = false;
    for (addrinfo* address = found; address && !answered; address = address->ai_next) {
        const int socket_fd =
            socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (socket_fd < 0) {
            continue;
        }
        // Non-blocking, so that connect returns at once with EINPROGRESS and the wait is left to
        // poll, which takes the limit; a blocking connect would wait as long as the system likes.
        fcntl(socket_fd, F_SETFL, fcntl(socket_fd, F_GETFL) | O_NONBLOCK);
        if (connect(socket_fd, address->ai_addr, address->ai_addrlen) == 0) {
            answered = true;
        } else if (errno == EINPROGRESS) {
            pollfd wait{socket_fd, POLLOUT, 0};
            if (poll(&wait, 1, int(limit.count())) == 1) {
                // poll also reports the socket when the connection failed, so readiness alone
                // proves nothing. SO_ERROR holds the result: 0 when connected, or for instance
                // ECONNREFUSED.
                int error = 0;
                socklen_t length = sizeof(error);
                answered = getsockopt(socket_fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
        close(socket_fd);
    }
    freeaddrinfo(found);
    return answered;
}

namespace {

// One matching table row. The inode is the key that links the row to a process descriptor; the uid
// is used when no process can be found for it.
struct TableSocket {
    unsigned long inode = 0;
    unsigned long uid = 0;
};

// The sockets of one /proc/net table bound to `port`; of TCP only the listening ones. False when
// the table cannot be read (a missing IPv6 table is no failure: the system has no IPv6).
bool read_socket_table(const std::string& path, int port, bool listening_only, bool required,
                       std::vector<TableSocket>& found) {
    std::ifstream table(path);
    if (!table) {
        return !required;
    }
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        // Queue sizes are printed as one colon-joined word, and so are the timer fields, so seven
        // words come before the uid. Reading them in another order would put the wrong column into
        // uid or inode.
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0;
        long timeout = 0;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        // The address and port are hexadecimal, joined by a colon: "0100007F:1F90" gives "1F90",
        // which is port 8080. An IPv6 address is written here without colons of its own, so the
        // same split serves both tables.
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos) {
            continue;
        }
        char* end = nullptr;
        const unsigned long local_port = std::strtoul(local.c_str() + colon + 1, &end, 16);
        if (end == local.c_str() + colon + 1 || long(local_port) != port) {
            continue;
        }
        if (listening_only && state != "0A") {  // TCP_LISTEN; a closing connection holds nothing
            continue;
        }
        found.push_back({inode, uid});
    }
    return true;
}

std::string file_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes the file name from the exe link and falls back to the comm file when the link cannot be
// read. The kernel cuts comm to 15 characters, so a long name may come back shortened; it is empty
// when neither can be read.
std::string program_of(long pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    char target[4096];
    // readlink adds no terminator, so one byte is kept back for it.
    const ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        target[length] = '\0';
        std::string path(target);
        const std::string deleted = " (deleted)";  // replaced since it started
        // The kernel appends this mark to the link text, so "/opt/app/server (deleted)" has to
        // lose it to give "server".
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
            path.resize(path.size() - deleted.size());
        }
        return file_name(path);
    }
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string user_name(unsigned long uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 for an unknown uid too, with a null result, so both are tested; such a
    // uid is shown as its number. The name lies inside the buffer and is copied into the returned
    // string before the buffer goes.
    if (::getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

// The processes (of those whose descriptors we may read) holding one of these socket inodes.
std::map<unsigned long, long> owners_of(const std::set<unsigned long>& inodes) {
    std::map<unsigned long, long> owners;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return owners;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only wholly numeric names are processes; "self" or "net" parse to 0 and are skipped.
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        const std::string fd_dir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (!fds) {
            continue;  // another user's, or gone
        }
        while (const dirent* fd = ::readdir(fds)) {
            // A socket link is short, such as "socket:[48213]". Longer targets are cut off here,
            // which does no harm, as they are file paths that do not match the pattern.
            char target[64];
            const ssize_t length = ::readlinkat(::dirfd(fds), fd->d_name, target, sizeof target - 1);
            if (length <= 0) {
                continue;
            }
            target[length] = '\0';
            unsigned long inode = 0;
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
                // emplace keeps the first process found for an inode. When a parent and its child
                // share a socket, just one of them is reported, whichever /proc lists first.
                owners.emplace(inode, pid);
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return owners;
}

// Whether binding the port on every address is refused as taken.
bool bind_refused(PortProtocol protocol, int port) {
    // When no socket can be made there is no evidence either way, and the port counts as not
    // taken.
    const int fd =
        ::socket(AF_INET, (protocol == PortProtocol::tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (protocol == PortProtocol::tcp) {
        const int on = 1;  // connections still closing do not keep a server from listening
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool refused =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return refused;
}

}  // namespace

PortUse port_use(PortProtocol protocol, int port) {
    PortUse use;
    if (port <= 0 || port > 65535) {
        return use;
    }
    const bool tcp = protocol == PortProtocol::tcp;
    std::vector<TableSocket> sockets;
    const std::string table = tcp ? "/proc/net/tcp" : "/proc/net/udp";
    if (!read_socket_table(table, port, tcp, true, sockets) ||
        !read_socket_table(table + "6", port, tcp, false, sockets)) {
        use.in_use = bind_refused(protocol, port);
        return use;
    }
    if (sockets.empty()) {
        return use;
    }
    use.in_use = true;
    std::set<unsigned long> inodes;
    for (const TableSocket& socket : sockets) {
        inodes.insert(socket.inode);
    }
    // One walk over /proc serves the whole set of inodes, rather than one walk for each socket.
    const std::map<unsigned long, long> owners = owners_of(inodes);
    std::set<long> named;
    std::set<unsigned long> unnamed_users;
    for (const TableSocket& socket : sockets) {
        const auto owner = owners.find(socket.inode);
        if (owner != owners.end()) {
            if (named.insert(owner->second).second) {
                use.holders.push_back({owner->second, program_of(owner->second), {}});
            }
        } else if (unnamed_users.insert(socket.uid).second) {
            use.holders.push_back({0, {}, user_name(socket.uid)});
        }
    }
    return use;
}

}  // namespace orvane::platform
