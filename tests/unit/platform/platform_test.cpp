// Behaviour both halves of the platform layer share.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/executable_path.h"
#include "platform/output_process.h"
#include "platform/single_instance.h"
#include "platform/udp_socket.h"
#include "platform/user_dirs.h"

using namespace orvane::platform;

TEST(SingleInstance, SecondLockOfTheSameNameSeesTheFirst) {
    const std::string name = "OrvaneTest_" +
                             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                             std::to_string(reinterpret_cast<std::uintptr_t>(&name));
#ifndef _WIN32
    // The lock files go to a folder of the test's own, not to the user's.
    const std::filesystem::path locks = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(locks);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime ? runtime : "";
    ::setenv("XDG_RUNTIME_DIR", locks.c_str(), 1);
#endif
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::first);
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::already_running);
    EXPECT_EQ(acquire_instance_lock(name + "_other"), InstanceLock::first);
#ifndef _WIN32
    runtime ? ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(locks);
#endif
}

TEST(ExecutablePath, NamesThisTestProgram) {
    const std::string path = executable_path();
    EXPECT_NE(path.find("platform_tests"), std::string::npos) << path;
}

TEST(UserDirs, SaveGamesFolderEndsInTheGamesOwnFolders) {
    const std::string dir = default_save_games_dir();
    const std::string tail = dir.substr(dir.size() - std::string("Saved/SaveGames").size());
    EXPECT_TRUE(tail == "Saved/SaveGames" || tail == "Saved\\SaveGames") << dir;
    EXPECT_NE(dir.find("FactoryGame"), std::string::npos);
}

#include "platform/system_metrics.h"

TEST(SystemMetrics, ProcessorTimesGrowAndMemoryIsAShare) {
    const auto first = read_cpu_times();
    ASSERT_TRUE(first.has_value());
    volatile double spin = 0;
    for (int i = 0; i < 20000000; ++i) {
        spin = spin + i;
    }
    const auto second = read_cpu_times();
    ASSERT_TRUE(second.has_value());
    EXPECT_GE(second->total, first->total);
    EXPECT_GE(second->idle, first->idle);
    EXPECT_LE(second->idle - first->idle, second->total - first->total);
    EXPECT_GT(first->total, 0u);

    const auto memory = memory_in_use_percent();
    ASSERT_TRUE(memory.has_value());
    EXPECT_GT(*memory, 0.0);
    EXPECT_LT(*memory, 100.0);
    const auto available = memory_available_bytes();
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0u);
}

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/safe_file.h"

namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names of what lies in the folder: a temporary file left behind is a fault.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SafeFile : public testing::Test {
protected:
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("orvane-safe-file-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) + "-" +
         testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(folder); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string file(const char* name) const { return (folder / name).string(); }
};

}  // namespace

TEST_F(SafeFile, WriterReplacesWholeFilesAndLeavesNoTemporaryFile) {
    EXPECT_EQ(write_file_atomically(file("a.json"), "first"), "");
    EXPECT_EQ(read_all(file("a.json")), "first");
    {
        AtomicFileWriter writer(file("a.json"));
        ASSERT_TRUE(writer.open());
        ASSERT_TRUE(writer.write("sec"));
        ASSERT_TRUE(writer.write("ond"));
        EXPECT_EQ(read_all(file("a.json")), "first");  // nothing shows before the commit
        ASSERT_TRUE(writer.commit());
        EXPECT_EQ(writer.written(), 6);
    }
    EXPECT_EQ(read_all(file("a.json")), "second");
    {
        AtomicFileWriter abandoned(file("a.json"));
        ASSERT_TRUE(abandoned.write("third"));
    }  // not committed: discarded
    EXPECT_EQ(read_all(file("a.json")), "second");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.json"});

    const std::string missing_folder = (folder / "no" / "b.json").string();
    const std::string error = write_file_atomically(missing_folder, "x");
    EXPECT_NE(error.find(missing_folder), std::string::npos) << error;
}

TEST_F(SafeFile, ReaderTellsMissingTooLargeAndFoldersApart) {
    using Outcome = RegularFileRead::Outcome;
    EXPECT_EQ(read_regular_file(file("none"), 10).outcome, Outcome::missing);
    std::ofstream(file("ten"), std::ios::binary) << "0123456789";
    const RegularFileRead read = read_regular_file(file("ten"), 10);
    EXPECT_EQ(read.outcome, Outcome::ok);
    EXPECT_EQ(read.bytes, "0123456789");
    EXPECT_EQ(read_regular_file(file("ten"), 9).outcome, Outcome::too_large);
    std::filesystem::create_directory(folder / "dir");
    const RegularFileRead dir = read_regular_file(file("dir"), 10);
    EXPECT_EQ(dir.outcome, Outcome::not_regular);
    EXPECT_NE(dir.error.find("dir"), std::string::npos);
}

// Two sockets pointed at each other exchange datagrams; a port where nothing listens refuses.
TEST(UdpSocket, PeersExchangeDatagramsAndAClosedPortRefuses) {
    using namespace std::chrono_literals;
    UdpSocket first;
    UdpSocket second;
    ASSERT_TRUE(first.connect("127.0.0.1", 9)) << first.error();
    ASSERT_TRUE(second.connect("127.0.0.1", first.local_port())) << second.error();
    ASSERT_TRUE(first.connect("localhost", second.local_port())) << first.error();  // the same socket
    ASSERT_TRUE(second.send(std::string("ping\0\x01", 6)));
    std::string datagram;
    ASSERT_EQ(first.receive(datagram, 2000ms), UdpSocket::Received::datagram) << first.error();
    EXPECT_EQ(datagram, std::string("ping\0\x01", 6));
    EXPECT_EQ(first.receive(datagram, 50ms), UdpSocket::Received::timed_out);

    const int closed = second.local_port();
    second.close();
    ASSERT_TRUE(first.connect("127.0.0.1", closed));
    ASSERT_TRUE(first.send("anyone?"));
    EXPECT_EQ(first.receive(datagram, 2000ms), UdpSocket::Received::refused);
    EXPECT_FALSE(first.connect("127.0.0.1", 0));
    EXPECT_FALSE(first.connect("no-such-host.invalid", 7777));
}

// A program's output up to its end, its exit code; a wait that a wake ends at once.
TEST(OutputProcess, ReadsTheOutputUntilItsEndAndAWakeEndsAWait) {
    std::string error;
    auto process = OutputProcess::start({executable_path(), {"--print", "3"}, {}, false}, error);
    ASSERT_NE(process, nullptr) << error;
    process->wake();
    std::string output;
    EXPECT_EQ(process->read(output), OutputProcess::Read::woken);
    OutputProcess::Read read = OutputProcess::Read::data;
    while ((read = process->read(output)) == OutputProcess::Read::data) {
    }
    EXPECT_EQ(read, OutputProcess::Read::ended);
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());  // Windows' text mode
    EXPECT_EQ(output, "line 1\nline 2\nline 3");
    EXPECT_EQ(process->wait_for_exit(), 7);
    EXPECT_GT(process->pid(), 0);
}

TEST(OutputProcess, AProgramThatIsNotThereIsRefusedWithTheSystemsWords) {
    std::string error;
    EXPECT_EQ(OutputProcess::start({"no-such-program-of-orvane", {}, {}, false}, error), nullptr);
    EXPECT_FALSE(error.empty());
}

#include "platform/port_probe.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
long own_pid() {
    return long(::GetCurrentProcessId());
}
// Wine's socket tables name no owning process; Windows' do.
bool tables_name_owners() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}
void close_socket(Socket s) {
    ::closesocket(s);
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
long own_pid() {
    return long(::getpid());
}
bool tables_name_owners() {
    return true;
}
void close_socket(Socket s) {
    ::close(s);
}
#endif

namespace {

// A socket of this program on a port the system picks: a TCP listener or a bound UDP socket.
struct HeldPort {
    explicit HeldPort(PortProtocol protocol) {
#if defined(_WIN32)
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
        socket = ::socket(AF_INET, protocol == PortProtocol::tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (protocol == PortProtocol::tcp) {
            ::listen(socket, 1);
        }
        socklen_t size = sizeof address;
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~HeldPort() {
        release();
    }
    void release() {
        if (port != 0) {
            close_socket(socket);
            port = 0;
        }
    }
    Socket socket{};
    int port = 0;
};

}  // namespace

// A port this program holds is in use and names this program; once let go it is free again, and
// the other protocol on the same number was free all along.
TEST(PortUse, APortThisProgramHoldsNamesItAndIsFreeOnceLetGo) {
    for (const PortProtocol protocol : {PortProtocol::tcp, PortProtocol::udp}) {
        SCOPED_TRACE(protocol == PortProtocol::tcp ? "tcp" : "udp");
        HeldPort held(protocol);
        ASSERT_GT(held.port, 0);
        const PortUse use = port_use(protocol, held.port);
        EXPECT_TRUE(use.in_use);
        ASSERT_EQ(use.holders.size(), 1u);
        if (tables_name_owners()) {
            EXPECT_EQ(use.holders[0].pid, own_pid());
            EXPECT_EQ(use.holders[0].program.rfind("platform_tests", 0), 0u) << use.holders[0].program;
        } else {
            EXPECT_EQ(use.holders[0].pid, 0);
            EXPECT_EQ(use.holders[0].program, "");
        }
        const PortProtocol other = protocol == PortProtocol::tcp ? PortProtocol::udp : PortProtocol::tcp;
        EXPECT_FALSE(port_use(other, held.port).in_use);
        const int port = held.port;
        held.release();
        EXPECT_FALSE(port_use(protocol, port).in_use);
    }
    EXPECT_FALSE(port_use(PortProtocol::tcp, 0).in_use);
    EXPECT_FALSE(port_use(PortProtocol::udp, 70000).in_use);
}
