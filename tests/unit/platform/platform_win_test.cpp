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
    PreferredValue(DWORD type, const std::wstring& data) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, DESKTOP_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                          nullptr);
        ::RegSetValueExW(key_, PREFERRED, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                         DWORD((data.size() + 1) * sizeof(wchar_t)));
    }
    ~PreferredValue() {
        ::RegDeleteValueW(key_, PREFERRED);
        ::RegCloseKey(key_);
    }

private:
    HKEY key_ = nullptr;
};

}  // namespace

TEST(SystemLanguageWin, PlainTextValueIsReadAsText) {
    PreferredValue value(REG_SZ, L"en-US zh-CN");
    const PreferredUiLanguages preferred = preferred_ui_languages();
    EXPECT_EQ(preferred.kind, PreferredUiLanguages::Kind::text);
    EXPECT_EQ(preferred.text, "en-US zh-CN");
}

TEST(SystemLanguageWin, MultiStringValueIsReportedAsAList) {
    PreferredValue value(REG_MULTI_SZ, std::wstring(L"en-US\0zh-CN\0", 12));
    EXPECT_EQ(preferred_ui_languages().kind, PreferredUiLanguages::Kind::list);
}

TEST(SystemLanguageWin, MissingValueIsMissing) {
    EXPECT_EQ(preferred_ui_languages().kind, PreferredUiLanguages::Kind::missing);
}

TEST(SystemLanguageWin, LocaleNameIsReadable) {
    EXPECT_FALSE(user_locale_name().empty());
}

TEST(UserDirsWin, SaveGamesFolderIsUnderLocalAppData) {
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\op\\AppData\\Local");
    EXPECT_EQ(default_save_games_dir(), "C:\\Users\\op\\AppData\\Local\\FactoryGame\\Saved\\SaveGames");
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\\u64cd\u4f5c\u5458");  // a non-ASCII user name
    EXPECT_EQ(default_save_games_dir(),
              "C:\\Users\\\xe6\x93\x8d\xe4\xbd\x9c\xe5\x91\x98\\FactoryGame\\Saved\\SaveGames");
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    EXPECT_EQ(default_save_games_dir(), "FactoryGame\\Saved\\SaveGames");
}

#include <filesystem>

#include "platform/executable_path.h"
#include "platform/process_kill.h"
#include "platform/top_level_windows.h"

namespace {

// A plain visible top-level window with a title, for the window search.
class TitledWindow {
public:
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
    std::uintptr_t id() const { return reinterpret_cast<std::uintptr_t>(window_); }
    bool created() const { return window_ != nullptr; }

private:
    HWND window_ = nullptr;
};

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
    ASSERT_NE(find(hidden, window.id()), nullptr);
    EXPECT_FALSE(find(hidden, window.id())->visible);
    EXPECT_TRUE(set_window_shown(window.id(), true));
    bring_to_front(window.id());
    EXPECT_TRUE(find(list_top_level_windows(), window.id())->visible);
}

TEST(ProcessKillWin, TaskkillEndsProcessesByImageName) {
    namespace fs = std::filesystem;
    const fs::path copy = fs::temp_directory_path() / "OrvaneKillTarget.exe";
    fs::copy_file(fs::u8path(executable_path()), copy, fs::copy_options::overwrite_existing);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + copy.wstring() + L"\" --sleep";
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &process));

    EXPECT_EQ(kill_processes_named("OrvaneKillTarget.exe", std::chrono::seconds(10)), KillOutcome::killed);
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    EXPECT_EQ(kill_processes_named("OrvaneKillTarget.exe", std::chrono::seconds(10)),
              KillOutcome::none_found);
    std::error_code ignored;
    fs::remove(copy, ignored);
}

#include "platform/autostart.h"

namespace {

std::wstring run_value(const wchar_t* name) {
    const wchar_t* run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, run, name, RRF_RT_REG_SZ, &type, nullptr, &bytes) !=
        ERROR_SUCCESS) {
        return L"<missing>";
    }
    std::wstring data(bytes / sizeof(wchar_t), L'\0');
    ::RegGetValueW(HKEY_CURRENT_USER, run, name, RRF_RT_REG_SZ, &type, data.data(), &bytes);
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
    EXPECT_EQ(run_value(L"OrvaneTest"),
              L"\"C:\\Program Files\\Orvane\\orvane.exe\" \"C:\\Program Files\\Orvane\\orvane.exe\"");
    EXPECT_EQ(remove_autostart_entry("OrvaneTest"), "");
    EXPECT_FALSE(autostart_entry_exists("OrvaneTest"));
    EXPECT_EQ(run_value(L"OrvaneTest"), L"<missing>");
}

TEST(AutostartWin, NonAsciiPathRoundTrips) {
    // C:\工厂\orvane.exe twice: UTF-8 in, UTF-16 in the registry.
    const std::string path = "C:\\\xe5\xb7\xa5\xe5\x8e\x82\\orvane.exe";
    ASSERT_EQ(set_autostart_entry("OrvaneTest", path + " " + path), "");
    EXPECT_EQ(run_value(L"OrvaneTest"), L"C:\\\u5de5\u5382\\orvane.exe C:\\\u5de5\u5382\\orvane.exe");
    EXPECT_EQ(remove_autostart_entry("OrvaneTest"), "");
}
