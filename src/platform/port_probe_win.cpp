/*
 * Probes ports on Windows in two separate ways: by connecting to one, and by finding out who holds
 * one locally. For the holders, the system's owner tables are fetched for IPv4 and IPv6 and
 * reduced to a set of process ids, which one process snapshot then turns into image names. A trial
 * bind is made only when neither table can be read. The functions that open sockets start Winsock
 * themselves and release it before returning, so callers need no setup.
 */
#include "port_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which they need.
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <map>
#include <set>
#include <vector>

#include "win_text.h"

namespace orvane::platform {

bool tcp_port_answers(const std::string& host, int port, std::chrono::milliseconds limit) {
    if (port <= 0 || port > 65535) {
        return false;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return false;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    bool answered = false;
    // A failed lookup skips the loop but still reaches WSACleanup, which has to match each
    // successful WSAStartup.
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) == 0) {
        for (addrinfo* address = found; address && !answered; address = address->ai_next) {
            SOCKET socket_fd = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
            if (socket_fd == INVALID_SOCKET) {
                continue;
            }
            // Non-blocking, so that connect returns at once with WSAEWOULDBLOCK and select can
            // apply the limit.
            u_long nonblocking = 1;
            ioctlsocket(socket_fd, FIONBIO, &nonblocking);
            if (connect(socket_fd, address->ai_addr, int(address->ai_addrlen)) == 0) {
                answered = true;
            } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
                // Winsock reports a completed connection in the write set and a failed one in the
                // exception set. Watching both ends the wait early on a refusal, and only the
                // write set counts as an answer.
                fd_set writable;
                fd_set failed;
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(socket_fd, &writable);
                FD_SET(socket_fd, &failed);
                // Split into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
                timeval wait{long(limit.count() / 1000), long(limit.count() % 1000 * 1000)};
                answered =
                    select(0, nullptr, &writable, &failed, &wait) == 1 && FD_ISSET(socket_fd, &writable);
            }
            closesocket(socket_fd);
        }
        freeaddrinfo(found);
    }
    WSACleanup();
    return answered;
}

namespace {

// One of the owner tables: sized by a first call, filled by a second. Empty when it failed.
template <typename Fill>
std::vector<char> owner_table(Fill fill) {
    ULONG size = 0;
    std::vector<char> buffer;
    // The first round passes no buffer and learns the size, which leaves three rounds to fill it.
    // The bound stops a table that keeps growing from holding the caller here.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD result = fill(buffer.empty() ? nullptr : buffer.data(), &size);
        if (result == NO_ERROR) {
            return buffer;
        }
        if (result != ERROR_INSUFFICIENT_BUFFER) {
            return {};
        }
        buffer.assign(size, '\0');  // a table that grew meanwhile asks again
    }
    return {};
}

// The processes holding the port, from the IPv4 and IPv6 tables; false when neither can be read.
bool owning_pids(PortProtocol protocol, int port, std::set<DWORD>& pids) {
    // The port sits in the low 16 bits in network byte order: 8080 is 0x1F90, stored as 0x901F,
    // and ntohs swaps it back. The mask drops the upper half of the field.
    const auto port_of = [](DWORD local_port) { return int(ntohs(u_short(local_port & 0xFFFF))); };
    bool read = false;
    for (const ULONG family : {ULONG(AF_INET), ULONG(AF_INET6)}) {
        const std::vector<char> table = owner_table([&](void* into, ULONG* size) {
            return protocol == PortProtocol::tcp
                       ? ::GetExtendedTcpTable(into, size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0)
                       : ::GetExtendedUdpTable(into, size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
        });
        // One unreadable family is passed over and the other still counts. A table that was read
        // but has no matching row leaves `pids` empty while the result is true, and the caller
        // takes that as a free port.
        if (table.empty()) {
            continue;
        }
        read = true;
        // Generic because the four table types differ in layout but share these field names. The
        // cast chosen below must match the protocol and family the table was fetched with, or the
        // rows would be read at wrong offsets.
        const auto collect = [&](const auto* rows) {
            for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
                if (port_of(rows->table[i].dwLocalPort) == port) {
                    pids.insert(rows->table[i].dwOwningPid);
                }
            }
        };
        if (protocol == PortProtocol::tcp && family == AF_INET) {
            collect(reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data()));
        } else if (protocol == PortProtocol::tcp) {
            collect(reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data()));
        } else if (family == AF_INET) {
            collect(reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(table.data()));
        } else {
            collect(reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(table.data()));
        }
    }
    return read;
}

// Image names by process id, from one snapshot (it names other users' processes too).
std::map<DWORD, std::string> image_names() {
    std::map<DWORD, std::string> names;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return names;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        names[entry.th32ProcessID] = to_utf8(entry.szExeFile);
    }
    ::CloseHandle(snapshot);
    return names;
}

// Unlike the POSIX half, this sets no SO_REUSEADDR: on Windows that option can let a bind succeed
// on a port another socket already holds. WSAEACCES counts as taken too, since Windows may give it
// when the holder asked for exclusive use. The error is read before closesocket, which could
// replace it.
bool bind_refused(PortProtocol protocol, int port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return false;
    }
    bool refused = false;
    const SOCKET socket_fd = socket(AF_INET, protocol == PortProtocol::tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (socket_fd != INVALID_SOCKET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(u_short(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        refused = bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                  (WSAGetLastError() == WSAEADDRINUSE || WSAGetLastError() == WSAEACCES);
        closesocket(socket_fd);
    }
    WSACleanup();
    return refused;
}

}  // namespace

PortUse port_use(PortProtocol protocol, int port) {
    PortUse use;
    if (port <= 0 || port > 65535) {
        return use;
    }
    std::set<DWORD> pids;
    if (!owning_pids(protocol, port, pids)) {
        use.in_use = bind_refused(protocol, port);
        return use;
    }
    if (pids.empty()) {
        return use;
    }
    use.in_use = true;
    const std::map<DWORD, std::string> names = image_names();
    // The set holds each process once, even when it appears in both the IPv4 and IPv6 tables. A
    // process missing from the snapshot, for instance one that has just ended, is still listed by
    // its pid with an empty name.
    for (const DWORD pid : pids) {
        const auto name = pid == 0 ? names.end() : names.find(pid);  // 0: the table did not say
        use.holders.push_back({long(pid), name == names.end() ? std::string() : name->second, {}});
    }
    return use;
}

}  // namespace orvane::platform
