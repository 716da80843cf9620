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
    explicit ScopedEnv(
        std::initializer_list<std::pair<const std::string, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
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
    const Case cases[] = {
        {"zh_TW.UTF-8", "en_GB.UTF-8", "de_DE", "zh_TW.UTF-8"},
        {std::nullopt, "en_GB.UTF-8", "zh_CN", "en_GB.UTF-8"},
        {"", "", "zh_CN.UTF-8", "zh_CN.UTF-8"},
        {std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        ScopedEnv env({{"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}});
        EXPECT_EQ(user_locale_name(), c.expected);
    }
}

TEST(SystemLanguagePosix, PreferenceIsTheFirstEntryOfLanguage) {
    {
        ScopedEnv env({{"LANGUAGE", "en_US:zh_CN"}});
        const PreferredUiLanguages preferred = preferred_ui_languages();
        EXPECT_EQ(preferred.kind, PreferredUiLanguages::Kind::text);
        EXPECT_EQ(preferred.text, "en_US");
    }
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv env({{"LANGUAGE", value}});
        EXPECT_EQ(preferred_ui_languages().kind, PreferredUiLanguages::Kind::missing);
    }
}

TEST(UserDirsPosix, FoldersFollowHomeAndXdgConfigHome) {
    ScopedEnv env({{"HOME", "/home/op"}, {"XDG_CONFIG_HOME", std::nullopt}});
    EXPECT_EQ(default_save_games_dir(), "/home/op/.config/Epic/FactoryGame/Saved/SaveGames");
    EXPECT_EQ(fallback_data_dir(), "/home/op/.config/Orvane");
    ScopedEnv xdg({{"XDG_CONFIG_HOME", "/cfg"}});
    EXPECT_EQ(fallback_data_dir(), "/cfg/Orvane");
}
