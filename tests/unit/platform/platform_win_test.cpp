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
