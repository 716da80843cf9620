/*
 * Checks the Windows side of the platform code against the real system: the registry, the
 * environment, live windows and running processes. The tests set up a state directly through
 * Win32, call the platform function, and compare its UTF-8 answer with bytes written out in the
 * test. Helper objects hold what a test creates and undo it when they go out of scope, also after
 * a failed ASSERT. The process tests start copies of this very program, whose main picks its
 * behaviour from the first argument. Registry and environment changes touch state shared by the
 * whole user or process, so these tests rely on not running at the same time.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/system_language.h"
#include "platform/user_dirs.h"

using namespace orvane::platform;

namespace {

const wchar_t* DESKTOP_KEY = L"Control Panel\\Desktop";
const wchar_t* PREFERRED = L"PreferredUILanguages";

// Writes HKCU\Control Panel\Desktop\PreferredUILanguages for one test and removes it after.
class PreferredValue {
public:
    // The size counts one character past data, so the terminator is written too. "en-US zh-CN" has
    // 11 characters and is stored as 12, which is 24 bytes.
    PreferredValue(DWORD type, const std::wstring& data) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, DESKTOP_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                          nullptr);
        ::RegSetValueExW(key_, PREFERRED, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                         DWORD((data.size() + 1) * sizeof(wchar_t)));
    }
    // The value must go before the key is closed, since the deletion works through key_. Later
    // tests that expect no value depend on it.
    ~PreferredValue() {
        ::RegDeleteValueW(key_, PREFERRED);
        ::RegCloseKey(key_);
    }

private:
    // Opened by the constructor and held open for the object's life, so that the destructor can
    // delete through it.
    HKEY key_ = nullptr;
};

}  // namespace

TEST(SystemLanguageWin, PlainTextValueIsReadAsText) {
    // Must be a named variable: a temporary would remove the value again before the next line
    // reads it.
    PreferredValue value(REG_SZ, L"en-US zh-CN");
    const PreferredUiLanguages preferred = preferred_ui_languages();
    EXPECT_EQ(preferred.kind, PreferredUiLanguages::Kind::text);
    EXPECT_EQ(preferred.text, "en-US zh-CN");
}

TEST(SystemLanguageWin, MultiStringValueIsReportedAsAList) {
    // The length is given because the text holds zeros and would otherwise end after "en-US". The
    // 12 characters are two names of 5 and a zero after each; the constructor adds one more zero,
    // and that empty string ends a REG_MULTI_SZ.
    PreferredValue value(REG_MULTI_SZ, std::wstring(L"en-US\0zh-CN\0", 12));
    EXPECT_EQ(preferred_ui_languages().kind, PreferredUiLanguages::Kind::list);
}

TEST(SystemLanguageWin, MissingValueIsMissing) {
    EXPECT_EQ(preferred_ui_languages().kind, PreferredUiLanguages::Kind::missing);
}

TEST(SystemLanguageWin, LocaleNameIsReadable) {
    // The name depends on the machine's settings, so only its presence can be checked.
    EXPECT_FALSE(user_locale_name().empty());
}

TEST(UserDirsWin, SaveGamesFolderIsUnderLocalAppData) {
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\op\\AppData\\Local");
    // The variable is changed for this process only, and the function must read it anew at each
    // call for the three cases to differ.
    EXPECT_EQ(default_save_games_dir(), "C:\\Users\\op\\AppData\\Local\\FactoryGame\\Saved\\SaveGames");
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\\u64cd\u4f5c\u5458");  // a non-ASCII user name
    // The two UTF-16 units set above come back as three UTF-8 bytes each in the expected text; a
    // conversion through the ANSI code page would not give these bytes on most systems.
    EXPECT_EQ(default_save_games_dir(),
              "C:\\Users\\\xe6\x93\x8d\xe4\xbd\x9c\xe5\x91\x98\\FactoryGame\\Saved\\SaveGames");
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    // Passing nullptr above removes the variable, and the result is then a relative path instead
    // of a failure.
    EXPECT_EQ(default_save_games_dir(), "FactoryGame\\Saved\\SaveGames");
}

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/executable_path.h"
#include "platform/folder_processes.h"
#include "platform/top_level_windows.h"

namespace {

// A plain visible top-level window with a title, for the window search.
class TitledWindow {
public:
    // The window belongs to the thread that creates it, so the same thread must also destroy it.
    // Check created() before using id(), because a failed creation leaves window_ null.
    explicit TitledWindow(const wchar_t* title) {
        WNDCLASSW type{};
        type.lpfnWndProc = DefWindowProcW;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.lpszClassName = L"OrvaneTestWindow";
        ::RegisterClassW(&type);
        window_ = ::CreateWindowExW(0, L"OrvaneTestWindow", title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                    nullptr, nullptr, type.hInstance, nullptr);
        ::ShowWindow(window_, SW_SHOW);
    }
    ~TitledWindow() { ::DestroyWindow(window_); }
    // The handle's value as a number, the form in which the platform functions name a window.
    std::uintptr_t id() const { return reinterpret_cast<std::uintptr_t>(window_); }
    bool created() const { return window_ != nullptr; }

private:
    HWND window_ = nullptr;
};

// Looks the window up by id rather than by title, as other programs' windows are in the list as
// well. Gives nullptr when the id is not there.
const TopLevelWindow* find(const std::vector<TopLevelWindow>& windows, std::uintptr_t id) {
    for (const TopLevelWindow& window : windows) {
        if (window.id == id) {
            return &window;
        }
    }
    return nullptr;
}

}  // namespace

TEST(TopLevelWindowsWin, ListsTitlesAndVisibilityAndHidesAndShows) {
    TitledWindow window(L"FactoryServer \u63a7\u5236\u53f0");
    ASSERT_TRUE(window.created());
    const TopLevelWindow* found = find(list_top_level_windows(), window.id());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->title, "FactoryServer \xe6\x8e\xa7\xe5\x88\xb6\xe5\x8f\xb0");
    EXPECT_TRUE(found->visible);

    EXPECT_TRUE(set_window_shown(window.id(), false));
    const auto hidden = list_top_level_windows();
    // A hidden window must stay in the list, marked as not visible; if it dropped out, nothing
    // could find it to show it again.
    ASSERT_NE(find(hidden, window.id()), nullptr);
    EXPECT_FALSE(find(hidden, window.id())->visible);
    EXPECT_TRUE(set_window_shown(window.id(), true));
    bring_to_front(window.id());
    EXPECT_TRUE(find(list_top_level_windows(), window.id())->visible);
}

namespace {

namespace fs = std::filesystem;

// Copies the UTF-8 bytes one by one, since u8string() gives char8_t text. On Windows path.string()
// would use the ANSI code page instead and could damage a name.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Copies of this test program under a server-like folder and a folder elsewhere, started as
// processes to find, close and end; every one is ended and the folders go after the test.
class FolderProcessesWin : public testing::Test {
protected:
    // The process id in the name keeps two runs at the same time out of each other's folders.
    fs::path base = fs::temp_directory_path() / ("orvane-procs-" + std::to_string(::GetCurrentProcessId()));
    fs::path ours = base / "install" / "server";
    fs::path elsewhere = base / "elsewhere";
    // Holds the open handles until TearDown. While a handle is open Windows does not give the
    // process id to another process, so looking up by id stays exact even after the program has
    // ended.
    std::vector<PROCESS_INFORMATION> started;

    void SetUp() override {
        // Both folders get the program under the same file name, so only the folder can tell the
        // two processes apart.
        for (const fs::path& folder : {ours, elsewhere}) {
            fs::create_directories(folder);
            fs::copy_file(fs::u8path(executable_path()), folder / "FactoryServer.exe",
                          fs::copy_options::overwrite_existing);
        }
    }
    // TerminateProcess returns before the process is gone, and Windows refuses to delete a program
    // file that still runs. Hence the wait, up to 5 seconds each, before the folders are removed.
    void TearDown() override {
        for (const PROCESS_INFORMATION& process : started) {
            ::TerminateProcess(process.hProcess, 1);
            ::WaitForSingleObject(process.hProcess, 5000);
            ::CloseHandle(process.hProcess);
            ::CloseHandle(process.hThread);
        }
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    // Returns the process id, or 0 when the start failed; callers must check for 0 before going
    // on.
    DWORD spawn(const fs::path& program, const wchar_t* mode) {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        // The path is quoted because the temporary folder may contain spaces. The string is not
        // const, since CreateProcessW may write into the command line it is given.
        std::wstring command = L"\"" + program.wstring() + L"\" " + mode;
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process)) {
            return 0;
        }
        started.push_back(process);
        return process.dwProcessId;
    }
    // The exit code once the process has ended, or nothing while it still runs.
    std::optional<DWORD> exit_of(DWORD pid, DWORD wait_ms = 10000) const {
        // An id that spawn did not record also gives nothing, and at once, without waiting.
        for (const PROCESS_INFORMATION& process : started) {
            if (process.dwProcessId == pid &&
                ::WaitForSingleObject(process.hProcess, wait_ms) == WAIT_OBJECT_0) {
                DWORD code = 0;
                ::GetExitCodeProcess(process.hProcess, &code);
                return code;
            }
        }
        return std::nullopt;
    }
    static std::vector<long> pids(const std::vector<FolderProcess>& found) {
        std::vector<long> result;
        for (const FolderProcess& process : found) {
            result.push_back(process.pid);
        }
        return result;
    }
};

}  // namespace

TEST_F(FolderProcessesWin, OnlyThisFoldersProgramsAreListedAndEnded) {
    const DWORD server = spawn(ours / "FactoryServer.exe", L"--sleep");
    const DWORD namesake = spawn(elsewhere / "FactoryServer.exe", L"--sleep");
    ASSERT_NE(server, 0u);
    ASSERT_NE(namesake, 0u);
    ::Sleep(300);

    const std::vector<FolderProcess> found = processes_under(utf8(ours));
    // Comparing the whole list also proves that the namesake in the other folder is left out.
    EXPECT_EQ(pids(found), std::vector<long>{long(server)});
    // An ASSERT, because the next lines read found[0].
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].script);
    EXPECT_EQ(utf8(fs::u8path(found[0].program).filename()), "FactoryServer.exe");
    // Paths compare without regard to case, with either separator.
    std::string shouted = utf8(base / "INSTALL");
    std::replace(shouted.begin(), shouted.end(), '\\', '/');
    // The folder given here is the parent of "server", so programs in deeper folders must be found
    // too.
    EXPECT_EQ(pids(processes_under(shouted)), std::vector<long>{long(server)});
    EXPECT_TRUE(processes_under("").empty());
    EXPECT_TRUE(processes_under(utf8(base / "missing")).empty());

    const KillResult killed = kill_processes_under(utf8(ours), std::chrono::seconds(20));
    EXPECT_EQ(killed.programs, std::vector<std::string>{"FactoryServer.exe"});
    EXPECT_FALSE(killed.failed);
    EXPECT_TRUE(exit_of(server).has_value());
    // The wait is cut to 200 ms because running on is the expected outcome; the default would cost
    // 10 seconds.
    EXPECT_FALSE(exit_of(namesake, 200).has_value());  // the same name elsewhere runs on
    EXPECT_TRUE(kill_processes_under(utf8(ours), std::chrono::seconds(20)).programs.empty());
}

TEST_F(FolderProcessesWin, InterruptClosesTheProgramsWindowSoItEndsByItself) {
    const DWORD server = spawn(ours / "FactoryServer.exe", L"--window");
    ASSERT_NE(server, 0u);
    // Its window comes up within a moment; until then there is nothing to close.
    std::vector<long> asked;
    // At most 100 rounds of 50 ms, so about 5 seconds. The loop stops at the first answer that
    // names a process.
    for (int i = 0; i < 100 && asked.empty(); ++i) {
        ::Sleep(50);
        asked = interrupt_processes_under(utf8(ours));
    }
    EXPECT_EQ(asked, std::vector<long>{long(server)});
    const auto code = exit_of(server);
    ASSERT_TRUE(code.has_value());
    // The exit code tells how it ended: 0 after its window was closed, 4 when its own timer ran
    // out after 60 seconds, and 1 when TearDown's TerminateProcess ended it.
    EXPECT_EQ(*code, 0u);  // it closed itself: no forced end
}

#include "platform/autostart.h"

namespace {

// Reads the registry directly, so the autostart functions are not checked by themselves alone.
std::wstring run_value(const wchar_t* name) {
    const wchar_t* run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    DWORD type = 0;
    DWORD bytes = 0;
    // This first call has no buffer and only asks for the size in bytes, terminator included.
    if (::RegGetValueW(HKEY_CURRENT_USER, run, name, RRF_RT_REG_SZ, &type, nullptr, &bytes) !=
        ERROR_SUCCESS) {
        return L"<missing>";
    }
    std::wstring data(bytes / sizeof(wchar_t), L'\0');
    ::RegGetValueW(HKEY_CURRENT_USER, run, name, RRF_RT_REG_SZ, &type, data.data(), &bytes);
    // Drops the terminator, which would make the comparison fail. A value of 3 characters takes 8
    // bytes, is read as 4 characters and cut to 3.
    data.resize(bytes / sizeof(wchar_t) - 1);
    return type == REG_SZ ? data : L"<not REG_SZ>";
}

}  // namespace

TEST(AutostartWin, RunValueIsSetFoundAndRemoved) {
    EXPECT_FALSE(autostart_entry_exists("OrvaneTest"));
    EXPECT_EQ(remove_autostart_entry("OrvaneTest"), "");  // nothing there is no failure
    const std::string command =
        "\"C:\\Program Files\\Orvane\\orvane.exe\" \"C:\\Program Files\\Orvane\\orvane.exe\"";
    EXPECT_EQ(set_autostart_entry("OrvaneTest", command), "");
    EXPECT_TRUE(autostart_entry_exists("OrvaneTest"));
    // The quotes must arrive unchanged; without them Windows would split the paths at the space in
    // "Program Files".
    EXPECT_EQ(run_value(L"OrvaneTest"),
              L"\"C:\\Program Files\\Orvane\\orvane.exe\" \"C:\\Program Files\\Orvane\\orvane.exe\"");
    EXPECT_EQ(remove_autostart_entry("OrvaneTest"), "");
    EXPECT_FALSE(autostart_entry_exists("OrvaneTest"));
    EXPECT_EQ(run_value(L"OrvaneTest"), L"<missing>");
}

TEST(AutostartWin, NonAsciiPathRoundTrips) {
    // C:\工厂\orvane.exe twice: UTF-8 in, UTF-16 in the registry.
    const std::string path = "C:\\\xe5\xb7\xa5\xe5\x8e\x82\\orvane.exe";
    // An ASSERT, since without the entry the rest has nothing to check. The next check is an
    // EXPECT, so the entry is removed even when the text differs.
    ASSERT_EQ(set_autostart_entry("OrvaneTest", path + " " + path), "");
    EXPECT_EQ(run_value(L"OrvaneTest"), L"C:\\\u5de5\u5382\\orvane.exe C:\\\u5de5\u5382\\orvane.exe");
    EXPECT_EQ(remove_autostart_entry("OrvaneTest"), "");
}

#include "platform/gbk_text.h"
#include "platform/native_path.h"

// Code page 936 as cmd.exe reads the scripts: the scripts' own words convert, a character GBK lacks
// and text that is not UTF-8 refuse instead of turning into question marks.
TEST(GbkTextWin, ConvertsThroughCodePage936AndRefusesWhatItCannotHold) {
    static_assert(SYSTEM_CONVERTS_TO_GBK);
    // Each of the four Chinese characters and marks shrinks from three UTF-8 bytes to two in GBK,
    // while the ASCII text keeps its bytes.
    EXPECT_EQ(to_gbk_by_system("echo \xe9\x9d\x99\xe9\xbb\x98\xef\xbc\x88ok\xef\xbc\x89"),  // 静默（ok）
              "echo \xbe\xb2\xc4\xac\xa3\xa8ok\xa3\xa9");
    EXPECT_EQ(to_gbk_by_system(""), "");
    EXPECT_EQ(to_gbk_by_system("\xf0\x9f\x98\x80"), std::nullopt);  // an emoji
    // The bytes 0xFF and 0xFE do not occur in valid UTF-8.
    EXPECT_EQ(to_gbk_by_system("\xff\xfe"), std::nullopt);
}

TEST(NativePathWin, IsTheUtf16FormOfTheName) {
    // The input is read as UTF-8 whatever the system's code page is.
    EXPECT_EQ(native_path("C:\\Users\\\xe6\x93\x8d\xe4\xbd\x9c\xe5\x91\x98\\a.zip"),
              L"C:\\Users\\\u64cd\u4f5c\u5458\\a.zip");
}
