// Behaviour both halves of the platform layer share.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#include <winsock2.h>  // before windows.h, which would bring the old winsock.h
#endif

#include "platform/executable_path.h"
#include "platform/output_process.h"
#include "platform/single_instance.h"
#include "platform/udp_socket.h"
#include "platform/user_dirs.h"

using namespace orvane::platform;

TEST(SingleInstance, SecondLockOfTheSameNameSeesTheFirst) {
    // Part of the name is the address of the variable itself, which may be taken before the string
    // is built.
    const std::string name = "OrvaneTest_" +
                             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                             std::to_string(reinterpret_cast<std::uintptr_t>(&name));
#ifndef _WIN32
    // The lock files go to a folder of the test's own, not to the user's.
    const std::filesystem::path locks = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(locks);
    // The value is copied into saved before setenv can make the pointer invalid. Afterwards
    // runtime only tells whether the variable had been set, so that an unset one is unset again
    // and not left empty.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime ? runtime : "";
    ::setenv("XDG_RUNTIME_DIR", locks.c_str(), 1);
#endif
    // The checks are EXPECT and not ASSERT, so the test goes on to restore the variable and remove
    // the folder after a failure. The third call shows that a lock belongs to its name and not to
    // the whole process.
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::first);
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::already_running);
    EXPECT_EQ(acquire_instance_lock(name + "_other"), InstanceLock::first);
#ifndef _WIN32
    runtime ? ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(locks);
#endif
}

TEST(ExecutablePath, NamesThisTestProgram) {
    // The process tests below start this same program again through executable_path(), so they
    // depend on this answer.
    const std::string path = executable_path();
    EXPECT_NE(path.find("platform_tests"), std::string::npos) << path;
}

TEST(UserDirs, SaveGamesFolderEndsInTheGamesOwnFolders) {
    const std::string dir = default_save_games_dir();
    // Takes the last 15 characters, the length of "Saved/SaveGames". Both separators have the same
    // length, so one cut serves Windows and POSIX.
    const std::string tail = dir.substr(dir.size() - std::string("Saved/SaveGames").size());
    EXPECT_TRUE(tail == "Saved/SaveGames" || tail == "Saved\\SaveGames") << dir;
    EXPECT_NE(dir.find("FactoryGame"), std::string::npos);
}

#include "platform/system_metrics.h"

TEST(SystemMetrics, ProcessorTimesGrowAndMemoryIsAShare) {
    const auto first = read_cpu_times();
    ASSERT_TRUE(first.has_value());
    // volatile keeps the compiler from dropping the loop, which is there to spend processor time
    // between the two readings.
    volatile double spin = 0;
    for (int i = 0; i < 20000000; ++i) {
        spin = spin + i;
    }
    const auto second = read_cpu_times();
    ASSERT_TRUE(second.has_value());
    // Equal values are allowed, since the system may count in steps coarser than the loop takes.
    EXPECT_GE(second->total, first->total);
    EXPECT_GE(second->idle, first->idle);
    // Idle time is part of the total. If it grew by more, a load worked out from the two
    // differences would fall below zero.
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
    // Binary mode keeps Windows from turning line ends around, so the comparison is byte for byte.
    // A file that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names of what lies in the folder: a temporary file left behind is a fault.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

class SafeFile : public testing::Test {
protected:
    // The test's own name is part of the path, so tests of this fixture do not share a folder. The
    // test info is already set when the fixture is constructed.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("orvane-safe-file-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) + "-" +
         testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(folder); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string file(const char* name) const { return (folder / name).string(); }
};

}  // namespace

// Goes through three ways a write can end: committed in one call, committed after several pieces,
// and dropped without a commit. Only the first two may change the file, and the folder must hold
// nothing but that file at the end.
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
        // Counts bytes over both writes: 3 for "sec" and 3 for "ond".
        EXPECT_EQ(writer.written(), 6);
    }
    EXPECT_EQ(read_all(file("a.json")), "second");
    {
        AtomicFileWriter abandoned(file("a.json"));
        // Written without open() first, which has to work as well.
        ASSERT_TRUE(abandoned.write("third"));
    }  // not committed: discarded
    EXPECT_EQ(read_all(file("a.json")), "second");
    // Checked after both writers are gone, since a writer may keep its temporary file while it is
    // in use.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.json"});

    // The folder "no" does not exist and must not be made on the way: the write fails, and its
    // text names the full path.
    const std::string missing_folder = (folder / "no" / "b.json").string();
    const std::string error = write_file_atomically(missing_folder, "x");
    EXPECT_NE(error.find(missing_folder), std::string::npos) << error;
}

TEST_F(SafeFile, ReaderTellsMissingTooLargeAndFoldersApart) {
    using Outcome = RegularFileRead::Outcome;
    EXPECT_EQ(read_regular_file(file("none"), 10).outcome, Outcome::missing);
    std::ofstream(file("ten"), std::ios::binary) << "0123456789";
    // The limit is inclusive: ten bytes fit a limit of 10, and the same file is too large for 9.
    const RegularFileRead read = read_regular_file(file("ten"), 10);
    EXPECT_EQ(read.outcome, Outcome::ok);
    EXPECT_EQ(read.bytes, "0123456789");
    EXPECT_EQ(read_regular_file(file("ten"), 9).outcome, Outcome::too_large);
    std::filesystem::create_directory(folder / "dir");
    const RegularFileRead dir = read_regular_file(file("dir"), 10);
    EXPECT_EQ(dir.outcome, Outcome::not_regular);
    EXPECT_NE(dir.error.find("dir"), std::string::npos);
}

// Wine does not pass on the "port unreachable" that Windows reports to a connected datagram socket.
namespace {
bool under_wine() {
#if defined(_WIN32)
    // ntdll is loaded in every Windows process, and only Wine's version of it exports
    // wine_get_version, so finding that name tells the two apart.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}
}  // namespace

// Two sockets pointed at each other exchange datagrams; a port where nothing listens refuses.
TEST(UdpSocket, PeersExchangeDatagramsAndAClosedPortRefuses) {
    using namespace std::chrono_literals;
    UdpSocket first;
    UdpSocket second;
    // Each socket needs the other's port, and neither has one yet. Connecting to port 9 only gives
    // first a local port; a datagram connect sends nothing, so no one has to listen there.
    ASSERT_TRUE(first.connect("127.0.0.1", 9)) << first.error();
    ASSERT_TRUE(second.connect("127.0.0.1", first.local_port())) << second.error();
    // Points first at second, now that second has a port. It works only if connecting again keeps
    // the local port, because second already sends to it.
    ASSERT_TRUE(first.connect("localhost", second.local_port())) << first.error();  // the same socket
    // The length 6 is given because the text holds a zero byte: built from the literal alone, the
    // string would stop after "ping".
    ASSERT_TRUE(second.send(std::string("ping\0\x01", 6)));
    std::string datagram;
    ASSERT_EQ(first.receive(datagram, 2000ms), UdpSocket::Received::datagram) << first.error();
    EXPECT_EQ(datagram, std::string("ping\0\x01", 6));
    // Only one datagram was sent, so a second receive has to run into its time limit.
    EXPECT_EQ(first.receive(datagram, 50ms), UdpSocket::Received::timed_out);

    // Read before close(), while the socket still has its port.
    const int closed = second.local_port();
    second.close();
    ASSERT_TRUE(first.connect("127.0.0.1", closed));
    ASSERT_TRUE(first.send("anyone?"));
    // The send itself succeeds, as a datagram socket does not wait for an answer. The refusal
    // comes back from the system and shows at the next receive.
    const UdpSocket::Received silence = first.receive(datagram, 2000ms);
    // Where the refusal is not passed on, the test asks only that no datagram turns up.
    if (under_wine()) {
        EXPECT_NE(silence, UdpSocket::Received::datagram);
    } else {
        EXPECT_EQ(silence, UdpSocket::Received::refused);
    }
    // Port 0 cannot be a destination, and names under .invalid are reserved so that they do not
    // resolve. Both have to fail at connect and not later at a send.
    EXPECT_FALSE(first.connect("127.0.0.1", 0));
    EXPECT_FALSE(first.connect("no-such-host.invalid", 7777));
}

// A program's output up to its end, its exit code; a wait that a wake ends at once.
TEST(OutputProcess, ReadsTheOutputUntilItsEndAndAWakeEndsAWait) {
    std::string error;
    // Runs this test program again with an argument that makes it print three lines and exit, so
    // no other program has to be installed.
    auto process = OutputProcess::start({executable_path(), {"--print", "3"}, {}, false}, error);
    ASSERT_NE(process, nullptr) << error;
    // Sent while no read is waiting. The wake has to be remembered, so the next read returns woken
    // at once, whether or not output has come.
    process->wake();
    std::string output;
    EXPECT_EQ(process->read(output), OutputProcess::Read::woken);
    OutputProcess::Read read = OutputProcess::Read::data;
    // read adds to output and does not replace it: the text compared below is collected over
    // however many calls it takes. The wake was used up by the read above, so the loop is expected
    // to stop at the end of the output.
    while ((read = process->read(output)) == OutputProcess::Read::data) {
    }
    EXPECT_EQ(read, OutputProcess::Read::ended);
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());  // Windows' text mode
    EXPECT_EQ(output, "line 1\nline 2\nline 3");
    // An exit code other than 0 shows that the program's own code comes through and not a default.
    EXPECT_EQ(process->wait_for_exit(), 7);
    EXPECT_GT(process->pid(), 0);
}

TEST(OutputProcess, AProgramThatIsNotThereIsRefusedWithTheSystemsWords) {
    std::string error;
    // A failed start gives a null pointer and puts the reason into error.
    EXPECT_EQ(OutputProcess::start({"no-such-program-of-orvane", {}, {}, false}, error), nullptr);
    EXPECT_FALSE(error.empty());
}

// Words with blanks, quotes and backslashes reach the program as they were given (on Windows they
// travel as one command line that the program splits again).
TEST(OutputProcess, ArgumentsArriveWordForWord) {
    // Chosen for the rules by which Windows splits a command line. There a backslash matters only
    // before a quote: in "C:\\Program Files\\Orvane\\" the blank calls for quotes, and the last
    // backslash would then swallow the closing one unless it is doubled. The empty word would
    // vanish without quotes. None holds a line break, since the echo is split at line breaks.
    const std::vector<std::string> args = {"plain",
                                           "two words",
                                           "",
                                           "quote\"inside",
                                           "back\\slash",
                                           "trailing\\",
                                           "before quote\\\"x",
                                           "\\\\\"both\\\\",
                                           "C:\\Program Files\\Orvane\\",
                                           "tab\there"};
    std::vector<std::string> words = {"--echo-args"};
    words.insert(words.end(), args.begin(), args.end());
    std::string error;
    auto process = OutputProcess::start({executable_path(), words, {}, false}, error);
    ASSERT_NE(process, nullptr) << error;
    std::string output;
    // The output is read to its end before the exit is waited for. In the other order a program
    // that fills the pipe could wait for a reader while the test waits for the program.
    while (process->read(output) == OutputProcess::Read::data) {
    }
    EXPECT_EQ(process->wait_for_exit(), 0);
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    std::vector<std::string> received;
    // Cuts one word per newline, so "a\n\nb\n" gives "a", "" and "b". The empty argument is kept
    // as an empty word, and text after the last newline would not count.
    for (size_t start = 0, end = 0; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        received.push_back(output.substr(start, end - start));
    }
    EXPECT_EQ(received, args);
}

#include <map>
#include <sstream>
#include <thread>

#include "platform/detached_process.h"

#ifndef _WIN32
#include <unistd.h>
#endif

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

// Waits for a condition, briefly each time, for at most half a minute.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tried before the clock is looked at, so it runs at least once and a
    // condition that already holds costs no wait.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

long long current_process_id() {
#if defined(_WIN32)
    return static_cast<long long>(::GetCurrentProcessId());
#else
    return static_cast<long long>(::getpid());
#endif
}

class DetachedStart : public testing::Test {
protected:
    // The process id keeps runs at the same time apart, and the test's name keeps the tests of one
    // run apart.
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("orvane-detached-" + std::to_string(current_process_id()) + "-" +
                                    testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(folder); }
    // A started program may still be ending, and Windows keeps the folder it runs in.
    void TearDown() override {
        EXPECT_TRUE(eventually([&] {
            std::error_code error;
            // The overload with an error code reports a folder still in use instead of throwing,
            // so eventually can try again.
            std::filesystem::remove_all(folder, error);
            return !error;
        }));
    }

    // The "name=value" lines of the report the program writes into the folder.
    std::map<std::string, std::string> report() const {
        const std::filesystem::path file = folder / "report.txt";
        std::map<std::string, std::string> fields;
        // The program writes on its own time, after start_detached has returned. If no file comes
        // within the limit the map stays empty, which the caller takes as a failure.
        if (!eventually([&] { return std::filesystem::exists(file); })) {
            return fields;
        }
        std::istringstream lines(read_all(file));
        for (std::string line; std::getline(lines, line);) {
            // Splits at the first equals sign, so a value may hold more of them: "a=b=c" gives "a"
            // and "b=c". A line without one is skipped.
            const size_t equals = line.find('=');
            if (equals != std::string::npos) {
                fields[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return fields;
    }
};

#ifndef _WIN32
// Children of this process that have ended and not been reaped.
int zombie_children() {
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;  // not a process
        }
        // A process may end between the listing and this read. The text is then empty, no bracket
        // is found below, and the entry is passed over.
        const std::string stat = read_all(entry.path() / "stat");
        // The program name stands in brackets and may itself hold blanks and brackets, so the
        // fields are counted from the last one. From "42 (a) b) Z 7" this leaves " Z 7": the state
        // Z and the parent 7.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long long parent = 0;
        fields >> state >> parent;
        zombies += state == "Z" && parent == ::getpid() ? 1 : 0;
    }
    return zombies;
}
#endif

}  // namespace

// The program runs in the folder it was given and goes on by itself: on POSIX in a session of its
// own, with the null device as its streams and no process of ours left to reap.
TEST_F(DetachedStart, TheProgramRunsInItsFolderApartFromUs) {
#ifndef _WIN32
    // Counted beforehand so that children left by other tests do not matter; only a change counts.
    const int zombies_before = zombie_children();
#endif
    std::string error;
    // The report's path is relative, so it turns up in folder only if the program really runs
    // there.
    const std::optional<long long> pid =
        start_detached({executable_path(), {"--report-to", "report.txt"}, folder.string()}, error);
    ASSERT_TRUE(pid) << error;
    const std::map<std::string, std::string> fields = report();
    ASSERT_FALSE(fields.empty()) << "the program wrote no report into its folder";
    // The pid returned has to be that of the program itself, not of a helper process used to start
    // it.
    EXPECT_EQ(fields.at("pid"), std::to_string(*pid));
#ifndef _WIN32
    EXPECT_NE(fields.at("session"), std::to_string(::getsid(0)));
    // With another parent, the program's end is not ours to collect. The zombie count below covers
    // the start itself: a helper child left unreaped would raise it by one.
    EXPECT_NE(fields.at("parent"), std::to_string(::getpid()));
    EXPECT_EQ(fields.at("null_streams"), "1");
    EXPECT_EQ(zombie_children(), zombies_before);
#endif
}

TEST_F(DetachedStart, AMissingProgramOrFolderIsRefusedWithTheSystemsWords) {
    std::string error;
    EXPECT_FALSE(start_detached({"no-such-program-of-orvane", {}, folder.string()}, error));
    EXPECT_FALSE(error.empty());
    // Emptied so that the text checked next can only come from the second call.
    error.clear();
    EXPECT_FALSE(start_detached(
        {executable_path(), {"--report-to", "report.txt"}, (folder / "missing").string()}, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(SafeFile, AppendAddsAtTheEndAndOwnerOnlyNarrowsTheMode) {
    // The file does not exist yet, so the first append has to create it.
    EXPECT_EQ(append_to_file(file("hosts"), "one\n"), "");
    // owner_only applies to a file that is already there, not just to a new one: afterwards only
    // the owner can read and write it.
    EXPECT_EQ(append_to_file(file("hosts"), "two\n", {.owner_only = true}), "");
    EXPECT_EQ(read_all(file("hosts")), "one\ntwo\n");
#ifndef _WIN32
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(file("hosts")).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
#endif
    const std::string missing_folder = (folder / "no" / "hosts").string();
    EXPECT_NE(append_to_file(missing_folder, "x").find(missing_folder), std::string::npos);
}

namespace {

// A socket of this program on a port the system picks: a TCP listener or a bound UDP socket.
struct HeldPort {
    explicit HeldPort(PortProtocol protocol) {
#if defined(_WIN32)
        // Windows refuses socket calls until Winsock has been started in the process.
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
        socket = ::socket(AF_INET, protocol == PortProtocol::tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        // Zeroed, so the port is 0, which asks the system to pick a free one at bind.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (protocol == PortProtocol::tcp) {
            ::listen(socket, 1);
        }
        // Reads the address back to learn which port was picked. It comes in network byte order
        // and is turned around for port.
        socklen_t size = sizeof address;
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~HeldPort() {
        release();
    }
    void release() {
        // Port 0 marks a socket already let go, so the destructor does nothing after an explicit
        // release(). Closing twice could hit another socket that has been given the same number.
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
        // Adds the protocol to a failure's message, which otherwise would not tell the two passes
        // apart.
        SCOPED_TRACE(protocol == PortProtocol::tcp ? "tcp" : "udp");
        HeldPort held(protocol);
        ASSERT_GT(held.port, 0);
        const PortUse use = port_use(protocol, held.port);
        EXPECT_TRUE(use.in_use);
        ASSERT_EQ(use.holders.size(), 1u);
        // Where the tables name no owner, the port still has one holder, with pid 0 and an empty
        // program name.
        if (tables_name_owners()) {
            EXPECT_EQ(use.holders[0].pid, own_pid());
            // rfind from position 0 tests for a beginning only, so "platform_tests.exe" on Windows
            // matches too.
            EXPECT_EQ(use.holders[0].program.rfind("platform_tests", 0), 0u) << use.holders[0].program;
        } else {
            EXPECT_EQ(use.holders[0].pid, 0);
            EXPECT_EQ(use.holders[0].program, "");
        }
        const PortProtocol other = protocol == PortProtocol::tcp ? PortProtocol::udp : PortProtocol::tcp;
        EXPECT_FALSE(port_use(other, held.port).in_use);
        // Kept aside because release() sets held.port to 0, and the check after it needs the real
        // number.
        const int port = held.port;
        held.release();
        EXPECT_FALSE(port_use(protocol, port).in_use);
    }
    // Neither number can be a port in use: 0 is not a real port, and 70000 is above 65535. Both
    // are answered as not in use; 70000 must not be cut to 16 bits, where it would become 4464.
    EXPECT_FALSE(port_use(PortProtocol::tcp, 0).in_use);
    EXPECT_FALSE(port_use(PortProtocol::udp, 70000).in_use);
}
