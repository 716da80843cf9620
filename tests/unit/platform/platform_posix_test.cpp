/*
 * Exercises the POSIX half of the platform layer against real system objects: environment
 * variables, child processes, files, locks and signals. ScopedEnv redirects the folders and
 * locales that the functions look up, and its destructor undoes the change, so cases can run one
 * after another in one process. The fixtures build their paths under the temporary folder, with
 * the process id in the name, and remove them in TearDown. The process tests start real programs,
 * wait for them to settle, then compare what the folder functions report with the pids that were
 * started. Where a function returns its error as text, the empty string means success.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>

#include "platform/system_language.h"
#include "platform/user_dirs.h"

using namespace orvane::platform;

namespace {

// Sets variables for one test and puts the old values back.
class ScopedEnv {
public:
    // A value of nullopt unsets the variable, while an empty string sets it to nothing; the tests
    // rely on the difference. Each name belongs in the list once, since a second entry would save
    // the value the first has just set.
    explicit ScopedEnv(
        std::initializer_list<std::pair<const std::string, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The old value is copied into a string before apply runs, because the pointer from
            // getenv may stop being valid once the variable changes. A variable that was not set
            // is saved as nullopt, so the destructor unsets it again.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            apply(name, value);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            apply(name, value);
        }
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        // The last argument 1 lets setenv overwrite a value that is already there; with 0 an
        // existing variable would keep its old value.
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(SystemLanguagePosix, LocaleFollowsThePosixPrecedence) {
    struct Case {
        std::optional<std::string> lc_all, lc_messages, lang;
        std::string expected;
    };
    // Each row gives LC_ALL, LC_MESSAGES, LANG and the locale expected. LC_ALL wins over
    // LC_MESSAGES, which wins over LANG. An empty variable counts as unset: the third row passes
    // over two empty ones and gives "zh_CN.UTF-8". With nothing set the answer is the empty
    // string.
    const Case cases[] = {
        {"zh_TW.UTF-8", "en_GB.UTF-8", "de_DE", "zh_TW.UTF-8"},
        {std::nullopt, "en_GB.UTF-8", "zh_CN", "en_GB.UTF-8"},
        {"", "", "zh_CN.UTF-8", "zh_CN.UTF-8"},
        {std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so each row starts from the original environment and not
        // from the row before.
        ScopedEnv env({{"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}});
        EXPECT_EQ(user_locale_name(), c.expected);
    }
}

TEST(SystemLanguagePosix, PreferenceIsTheFirstEntryOfLanguage) {
    {
        // LANGUAGE is a list split by colons, in order of preference: "en_US:zh_CN" gives "en_US".
        ScopedEnv env({{"LANGUAGE", "en_US:zh_CN"}});
        const PreferredUiLanguages preferred = preferred_ui_languages();
        EXPECT_EQ(preferred.kind, PreferredUiLanguages::Kind::text);
        EXPECT_EQ(preferred.text, "en_US");
    }
    // Unset and empty both have to come out as missing, not as a text of length zero.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv env({{"LANGUAGE", value}});
        EXPECT_EQ(preferred_ui_languages().kind, PreferredUiLanguages::Kind::missing);
    }
}

TEST(UserDirsPosix, FoldersFollowHomeAndXdgConfigHome) {
    // XDG_CONFIG_HOME is unset on purpose: a value from the user's session would take the place of
    // $HOME/.config and make the expected paths wrong.
    ScopedEnv env({{"HOME", "/home/op"}, {"XDG_CONFIG_HOME", std::nullopt}});
    EXPECT_EQ(default_save_games_dir(), "/home/op/.config/Epic/FactoryGame/Saved/SaveGames");
    EXPECT_EQ(fallback_data_dir(), "/home/op/.config/Orvane");
    // Nested inside env and destroyed before it, so XDG_CONFIG_HOME first goes back to unset and
    // then to what it was before the test.
    ScopedEnv xdg({{"XDG_CONFIG_HOME", "/cfg"}});
    EXPECT_EQ(fallback_data_dir(), "/cfg/Orvane");
}

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/folder_processes.h"
#include "platform/top_level_windows.h"

namespace {

namespace fs = std::filesystem;

// Two folders laid out as the Linux server lies (a script started through its "#!" line and a
// binary), one of them "ours", and the processes a test starts from them.
class ServerLikeProcesses : public testing::Test {
protected:
    // canonical() resolves links in the temporary folder's own path, because the listing test
    // compares program paths as text. It covers only that part, as the folder below it does not
    // exist yet. base has to be declared before ours and elsewhere, which are initialised from it.
    fs::path base = fs::canonical(fs::temp_directory_path()) / ("orvane-procs-" + std::to_string(::getpid()));
    fs::path ours = base / "install/server";
    fs::path elsewhere = base / "elsewhere";
    std::vector<pid_t> children;

    void SetUp() override {
        for (const fs::path& folder : {ours, elsewhere}) {
            fs::create_directories(folder);
            // Short sleeps: an orphaned child must not hold the test's output open for long.
            std::ofstream(folder / "FactoryServer.sh") << "#!/bin/sh\nwhile true; do sleep 0.1; done\n";
            // execv refuses a script without the execute bit, and a file written through a stream
            // does not get it.
            fs::permissions(folder / "FactoryServer.sh", fs::perms::owner_all);
            // A copy of sleep stands in for the server binary: it runs from the folder under the
            // server's name for as many seconds as its argument says.
            fs::copy_file("/bin/sleep", folder / "FactoryServer-Linux-Shipping",
                          fs::copy_options::overwrite_existing);
        }
    }
    void TearDown() override {
        // Holds only children not yet reaped, since ended_by takes out those it has collected.
        // Each is killed and waited for before the folder with its program is removed.
        for (const pid_t child : children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        fs::remove_all(base);
    }
    // Starts a program as a direct child and notes it for TearDown. The pid comes back before the
    // child has reached execv, so callers use settle() before they look for it. A failed chdir or
    // execv ends the child with 126 or 127, through _exit so that it does not run the test
    // program's own exit handlers.
    pid_t spawn(const fs::path& program, std::vector<std::string> args = {}, const fs::path& cwd = {}) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Comes before execv, so a relative program path such as "./FactoryServer.sh" is
            // looked up in cwd.
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
                ::_exit(126);
            }
            // Keeps what the children print, such as the script text that tail shows, out of the
            // test's output.
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            // By convention the first entry is the program itself. execv wants pointers to
            // non-const char, hence the cast here and args taken by value; the list has to end
            // with a null pointer.
            std::vector<char*> argv = {const_cast<char*>(program.c_str())};
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        children.push_back(child);
        return child;
    }
    // The signal that ended the child, 0 when it is still running after a while.
    int ended_by(pid_t child) {
        // Polls 500 times with 10 ms between, about five seconds, so a child that does not end
        // fails the test instead of hanging it.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                // waitpid has reaped the child, so its pid may be given to another process. Left
                // in the list, it would be killed by TearDown.
                children.erase(std::find(children.begin(), children.end(), child));
                // -1 stands for a child that exited by itself, which keeps it apart from 0, still
                // running, and from a signal number.
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    static bool running(pid_t child) { return ::kill(child, 0) == 0; }
    // Drops the order of the listing, so the tests compare only which processes were found.
    static std::set<long> pids(const std::vector<FolderProcess>& found) {
        std::set<long> result;
        for (const FolderProcess& process : found) {
            result.insert(process.pid);
        }
        return result;
    }
    // Until its execv a child is still a copy of the test program and does not belong to the
    // folder; a listing taken too early would miss it.
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }  // the execs
};

}  // namespace

// Five processes are started and two are expected. The kernel runs a script as its interpreter, so
// the script has to be recognised by its file, yet a program that merely has that file among its
// arguments, like tail here, must not count.
TEST_F(ServerLikeProcesses, OnlyThisFoldersProgramsAreListedAScriptByItsFile) {
    const pid_t script = spawn("./FactoryServer.sh", {}, ours);  // relative, as a launcher may start it
    const pid_t binary = spawn(ours / "FactoryServer-Linux-Shipping", {"60"});
    spawn(elsewhere / "FactoryServer.sh");
    spawn(elsewhere / "FactoryServer-Linux-Shipping", {"60"});
    spawn("/usr/bin/tail",
          {"-f", (ours / "FactoryServer.sh").string()});  // shows the script, runs nothing of it
    settle();

    const std::vector<FolderProcess> found = processes_under(ours.string());
    EXPECT_EQ(pids(found), (std::set<long>{script, binary}));
    for (const FolderProcess& process : found) {
        // The script flag has to be set for the shell script and clear for the binary, and program
        // names the file in the folder, not the interpreter.
        EXPECT_EQ(process.script, process.pid == script);
        EXPECT_EQ(process.program,
                  (ours / (process.script ? "FactoryServer.sh" : "FactoryServer-Linux-Shipping")).string());
    }
    fs::create_directory_symlink(ours, base / "link");
    // Asked through a symbolic link, the folder gives the same two processes, so the link has to
    // be resolved before paths are compared.
    EXPECT_EQ(pids(processes_under((base / "link").string())), (std::set<long>{script, binary}));
    // The programs lie one level further down, in install/server: a folder covers what runs from
    // its subfolders too.
    EXPECT_EQ(pids(processes_under((base / "install").string())), (std::set<long>{script, binary}));
    EXPECT_TRUE(processes_under("").empty());
    EXPECT_TRUE(processes_under((base / "missing").string()).empty());
    EXPECT_TRUE(processes_under("/").empty());  // never everything of the user
}

TEST_F(ServerLikeProcesses, InterruptReachesTheBinaryKillEndsTheRestAndNothingElsewhere) {
    const pid_t script = spawn(ours / "FactoryServer.sh");
    const pid_t binary = spawn(ours / "FactoryServer-Linux-Shipping", {"60"});
    const pid_t namesake = spawn(elsewhere / "FactoryServer-Linux-Shipping", {"60"});
    const pid_t other_script = spawn(elsewhere / "FactoryServer.sh");
    settle();

    // The second argument lists pids that have already been asked. With the binary in it nothing
    // is left to interrupt, and the script is not interrupted in its place.
    EXPECT_EQ(interrupt_processes_under(ours.string(), {binary}), std::vector<long>{});  // asked before
    EXPECT_EQ(interrupt_processes_under(ours.string()), std::vector<long>{binary});
    // Collecting the binary here also takes it out of the process table, so the kill below has
    // only the script left to deal with.
    EXPECT_EQ(ended_by(binary), SIGINT);
    // A launch script ends by itself once its program has: asked again, it is left alone.
    EXPECT_EQ(interrupt_processes_under(ours.string(), {binary}), std::vector<long>{});
    EXPECT_TRUE(running(script));

    const KillResult killed = kill_processes_under(ours.string(), std::chrono::seconds(10));
    // The result names programs by file name, without the folder.
    EXPECT_EQ(killed.programs, std::vector<std::string>{"FactoryServer.sh"});
    EXPECT_FALSE(killed.failed);
    EXPECT_EQ(ended_by(script), SIGKILL);
    EXPECT_TRUE(running(namesake));
    EXPECT_TRUE(running(other_script));

    // With nothing left to end, a second kill is a success that names no programs.
    const KillResult again = kill_processes_under(ours.string(), std::chrono::seconds(10));
    EXPECT_TRUE(again.programs.empty());
    EXPECT_FALSE(again.failed);
    EXPECT_TRUE(interrupt_processes_under(ours.string()).empty());
}

TEST(TopLevelWindowsPosix, TheServerHasNoWindowToFind) {
    EXPECT_TRUE(list_top_level_windows().empty());
    EXPECT_FALSE(set_window_shown(1, false));
}

#include "platform/autostart.h"

namespace {

// Autostart entries in a fresh XDG_CONFIG_HOME.
class AutostartPosix : public testing::Test {
protected:
    // The folder is not created here, so set_autostart_entry has to make it together with the
    // autostart folder inside.
    fs::path config =
        fs::canonical(fs::temp_directory_path()) / ("orvane-autostart-" + std::to_string(::getpid()));
    // Declared after config, whose value it needs. As a member it lasts until after TearDown, so
    // the user's own autostart folder is not touched.
    ScopedEnv env{{"XDG_CONFIG_HOME", config.string()}};

    void TearDown() override { fs::remove_all(config); }
    // A file that cannot be opened reads as an empty string.
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string exec_line(const std::string& name) const {
        const std::string text = read(config / "autostart" / (name + ".desktop"));
        // The newline in the search text ties the key to the start of a line. It is 6 characters
        // long with the newline, so the value begins at start + 6. In "X\nExec=/a\n" start is 1
        // and the next newline is at 9, which leaves 9 - 1 - 6 = 2 characters: "/a".
        const size_t start = text.find("\nExec=");
        return start == std::string::npos ? ""
                                          : text.substr(start + 6, text.find('\n', start + 1) - start - 6);
    }
};

}  // namespace

TEST_F(AutostartPosix, EntryIsCreatedFoundReplacedAndRemoved) {
    EXPECT_FALSE(autostart_entry_exists("OrvaneTest"));
    EXPECT_EQ(remove_autostart_entry("OrvaneTest"), "");  // nothing there is no failure
    EXPECT_EQ(set_autostart_entry("OrvaneTest", "/opt/orvane/orvane /opt/orvane/orvane"), "");
    EXPECT_TRUE(autostart_entry_exists("OrvaneTest"));
    EXPECT_EQ(read(config / "autostart" / "OrvaneTest.desktop"),
              "[Desktop Entry]\nType=Application\nName=Orvane\nExec=/opt/orvane/orvane /opt/orvane/orvane\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(set_autostart_entry("OrvaneTest", "/usr/bin/orvane"), "");
    EXPECT_EQ(exec_line("OrvaneTest"), "/usr/bin/orvane");
    EXPECT_EQ(remove_autostart_entry("OrvaneTest"), "");
    EXPECT_FALSE(autostart_entry_exists("OrvaneTest"));
    // Counts what is left in the folder: neither the entry nor a temporary file from writing it
    // may remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(config / "autostart"), fs::directory_iterator()), 0);
}

TEST_F(AutostartPosix, ExecFollowsTheDesktopEntryQuotingRules) {
    struct Case {
        std::string command, exec;
    };
    // Plain words stay as they are and a word with a blank keeps its quotes. A percent sign is
    // doubled because a single one starts a field code in Exec. An apostrophe is a reserved
    // character, so the whole word gets quoted. Bytes outside ASCII pass through unchanged.
    const Case cases[] = {
        {"/opt/orvane/orvane /opt/orvane/orvane", "/opt/orvane/orvane /opt/orvane/orvane"},
        {"\"/opt/my apps/orvane\" \"/opt/my apps/orvane\"",
         "\"/opt/my apps/orvane\" \"/opt/my apps/orvane\""},
        // "\$" quotes the dollar; the file doubles the backslash as every string value does.
        {"\"/opt/a$b c/orvane\"", "\"/opt/a\\\\$b c/orvane\""},
        {"/opt/100%/orvane", "/opt/100%%/orvane"},
        {"/opt/it's/orvane", "\"/opt/it's/orvane\""},
        {"/opt/\xe5\xb7\xa5\xe5\x8e\x82/orvane", "/opt/\xe5\xb7\xa5\xe5\x8e\x82/orvane"},
    };
    for (const Case& c : cases) {
        // Stops at a failed write, because exec_line would otherwise read the entry of the case
        // before.
        ASSERT_EQ(set_autostart_entry("OrvaneTest", c.command), "");
        EXPECT_EQ(exec_line("OrvaneTest"), c.exec) << c.command;
    }
}

TEST_F(AutostartPosix, FolderFollowsHomeWithoutXdgConfigHome) {
    // Overrides the fixture's variable for this test. HOME points into config, so the .config
    // folder made there goes with it in TearDown.
    ScopedEnv home({{"HOME", config.string()}, {"XDG_CONFIG_HOME", std::nullopt}});
    EXPECT_EQ(set_autostart_entry("OrvaneTest", "/usr/bin/orvane"), "");
    EXPECT_TRUE(fs::exists(config / ".config" / "autostart" / "OrvaneTest.desktop"));
}

TEST_F(AutostartPosix, FailureGivesTheSystemsText) {
    fs::create_directories(config);
    // A plain file takes the name of the folder, so the folder cannot be created, whoever runs the
    // test.
    std::ofstream(config / "autostart") << "a file where the folder belongs";
    EXPECT_NE(set_autostart_entry("OrvaneTest", "/usr/bin/orvane"), "");
    EXPECT_FALSE(autostart_entry_exists("OrvaneTest"));
}

#include <sys/stat.h>

#include "platform/safe_file.h"
#include "platform/single_instance.h"
#include "support/small_disk.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Masks off the file type and keeps the permission bits with set-user-id, set-group-id and
    // sticky.
    return info.st_mode & 07777;
}

}  // namespace

TEST(SafeFilePosix, AFullDiskKeepsTheOldFileByteForByteAndSaysWhy) {
    orvane::test::SmallDisk disk;
    const std::string path = disk.file("server_config.json");
    // The old file has to be in place before the room is taken away, since it is what must
    // survive.
    ASSERT_EQ(write_file_atomically(path, "{\"max_players\": 8}"), "");
    disk.leave_room(8192);
    const std::string big(disk.too_much(), 'x');

    const std::string error = write_file_atomically(path, big);
    EXPECT_NE(error, "");
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(read_file(path), "{\"max_players\": 8}");

    // Streamed, with the failure coming part-way.
    AtomicFileWriter writer(path);
    ASSERT_TRUE(writer.open());
    bool all_written = true;
    // Writes pieces of 4096 bytes and stops at the first failure; substr shortens the last piece
    // by itself.
    for (size_t done = 0; done < big.size() && all_written; done += 4096) {
        all_written = writer.write(std::string_view(big).substr(done, 4096));
    }
    // The lack of room may show in a write or only at the commit, so either may fail. After a
    // failed write the commit is not tried here.
    EXPECT_FALSE(all_written && writer.commit());
    EXPECT_NE(writer.error(), "");
    EXPECT_FALSE(writer.commit());  // a failed writer stays failed
    EXPECT_EQ(read_file(path), "{\"max_players\": 8}");
    // The writer is still alive at this point, so its temporary file has to be gone because of the
    // failure and not only through the destructor.
    for (const auto& entry : fs::directory_iterator(disk.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "server_config.json" || name == orvane::test::SmallDisk::FILLER) << name;
    }
}

TEST(SafeFilePosix, ModesAreKeptOrOwnerOnlyAndALinkStaysALink) {
    const fs::path folder = fs::temp_directory_path() / ("orvane-modes-" + std::to_string(::getpid()));
    fs::create_directories(folder / "real");
    const std::string target = (folder / "real" / "Game.ini").string();
    ASSERT_EQ(write_file_atomically(target, "a"), "");
    ::chmod(target.c_str(), 0640);
    // Replacing a file brings in a new one, so the mode 0640 has to be carried over from the old
    // file.
    ASSERT_EQ(write_file_atomically(target, "b"), "");
    EXPECT_EQ(mode_of(target), 0640u);
    // owner_only overrides the mode that would be kept: 0640 becomes 0600.
    ASSERT_EQ(write_file_atomically(target, "c", {.owner_only = true}), "");
    EXPECT_EQ(mode_of(target), 0600u);

    fs::create_symlink(target, folder / "link.ini");
    // A rename onto the link's own path would replace the link by a file. The write has to follow
    // it and replace the target instead.
    ASSERT_EQ(write_file_atomically((folder / "link.ini").string(), "through the link"), "");
    EXPECT_TRUE(fs::is_symlink(folder / "link.ini"));
    EXPECT_EQ(read_file(target), "through the link");
    fs::remove_all(folder);
}

TEST(SafeFilePosix, PipesAndDevicesAreRefusedWithoutWaiting) {
    using Outcome = RegularFileRead::Outcome;
    const fs::path folder = fs::temp_directory_path() / ("orvane-fifo-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Opening a pipe for reading normally waits for a writer, and none comes here: a reader that
    // simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    // The device gives bytes without end. It is reached through a link, so the check has to look
    // at what the link points to.
    fs::create_symlink("/dev/zero", folder / "zero");
    EXPECT_EQ(read_regular_file((folder / "fifo").string(), 1 << 20).outcome, Outcome::not_regular);
    EXPECT_EQ(read_regular_file((folder / "zero").string(), 1 << 20).outcome, Outcome::not_regular);
    std::ofstream(folder / "locked") << "{}";
    ::chmod((folder / "locked").c_str(), 0);
    if (::geteuid() != 0) {  // root reads through any mode
        EXPECT_EQ(read_regular_file((folder / "locked").string(), 1 << 20).outcome, Outcome::failed);
    }
    fs::remove_all(folder);
}

TEST(SingleInstancePosix, WithoutARuntimeFolderTheLockLiesInAPrivateCacheFolder) {
    const fs::path cache = fs::temp_directory_path() / ("orvane-cache-" + std::to_string(::getpid()));
    // Without XDG_RUNTIME_DIR the lock falls back to the cache folder, which is redirected so that
    // the user's own is left alone.
    ScopedEnv env({{"XDG_RUNTIME_DIR", std::nullopt}, {"XDG_CACHE_HOME", cache.string()}});
    const std::string name = "OrvaneTestLock_" + std::to_string(::getpid());
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::first);
    EXPECT_TRUE(fs::exists(cache / "Orvane" / name));
    EXPECT_EQ(mode_of((cache / "Orvane").string()), 0700u);
    EXPECT_FALSE(fs::exists(fs::path("/tmp") / (name + "-" + std::to_string(::getuid()))));
    // The same process asks again and is turned away, so the lock stays held after the first call
    // has returned.
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::already_running);
    fs::remove_all(cache);
}

#include <atomic>
#include <chrono>
#include <csignal>

#include "platform/termination.h"

TEST(TerminationPosix, HangUpReachesTheReloadHandlerAndABrokenPipeEndsNothing) {
    // Left to themselves, both signals end the process.
    static std::atomic<int> reloads{0};
    on_reload_request([] { ++reloads; });
    // Sent twice to show that the handler stays in place after the first signal. Each is waited
    // for before the next, as pending signals of one kind merge into one.
    for (int sent = 1; sent <= 2; ++sent) {
        ASSERT_EQ(::raise(SIGHUP), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reloads.load() < sent && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(reloads.load(), sent);
    }

    ignore_broken_pipes();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    // Cleared so that EPIPE can only come from the write below. With the reading end closed, that
    // write would raise SIGPIPE and end the process if the signal were not ignored.
    errno = 0;
    EXPECT_EQ(::write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);
}
