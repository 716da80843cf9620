/*
 * Checks how a text becomes what the user sees: _() looks the Chinese text up as a key for the
 * current language, falls back to the text itself, then fills in the arguments. The language is
 * shared by the whole process, so the lookup tests run on a fixture that puts zh-CN back. The
 * other tests choose a language from locale, arguments and stored setting.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/i18n.h"

using namespace orvane;
using Kind = orvane::platform::PreferredUiLanguages::Kind;

namespace {

// The destructor restores zh-CN even when an ASSERT has ended the test body early; tests that set
// no language themselves count on it.
class Lookup : public testing::Test {
protected:
    ~Lookup() override { set_language("zh-CN"); }
};

}  // namespace

// Arguments are formatted without a catalogue row too: {:.0f} rounds 37.6 to 38.
TEST_F(Lookup, ChineseModeNeverConsultsTheCatalogue) {
    set_language("zh-CN");
    EXPECT_EQ(_("⏹ 停止"), "⏹ 停止");
    EXPECT_EQ(_("下载: {:.0f}%", 37.6), "下载: 38%");
}

TEST_F(Lookup, EnglishModeUsesRowsAndKeepsTextsWithoutOne) {
    set_language("en");
    EXPECT_EQ(_("⏹ 停止"), "⏹ Stop");
    EXPECT_EQ(_("⏹停止"), "⏹停止");      // one blank less: no row
    EXPECT_EQ(_("⏹ 停止 "), "⏹ 停止 ");  // one blank more
    EXPECT_EQ(_("这段文字不在目录里"), "这段文字不在目录里");
    EXPECT_EQ(_("下载: {:.0f}%", 37.6), "Download: 38%");
    EXPECT_EQ(_("确定删除监控服务器 \"{}\" 吗？", "家里的服"), "Delete monitored server \"家里的服\"?");
}

TEST_F(Lookup, MultiLineKeysMatchOnlyWithTheirLineBreaks) {
    set_language("en");
    // A result that differs from the filled Chinese text shows that a row was found. The next key
    // lacks one line break, finds no row and is still filled.
    EXPECT_NE(_("将永久删除:\n{}\n\n此操作不可逆！", "x.sbp"), "将永久删除:\nx.sbp\n\n此操作不可逆！");
    EXPECT_EQ(_("将永久删除:\n{}\n此操作不可逆！", "x.sbp"), "将永久删除:\nx.sbp\n此操作不可逆！");
}

TEST_F(Lookup, PlaceholdersFillByPositionOrStayUnfilled) {
    struct Case {
        std::string result, expected;
    };
    // A missing argument or one of the wrong type leaves the whole text unfilled: 1 and 2 for four
    // placeholders return the bare pattern. Surplus arguments are dropped. Ties round to even, so
    // 2.5 gives 2 and 3.5 gives 4.
    const Case cases[] = {
        {_("{}天 {:02d}:{:02d}:{:02d}", 1, 2, 3, 4), "1天 02:03:04"},
        {_("命令: {}"), "命令: {}"},
        {_("命令: {}", "a", "b"), "命令: a"},
        {_("{}天 {:02d}:{:02d}:{:02d}", 1, "two", 3, 4), "{}天 {:02d}:{:02d}:{:02d}"},
        {_("{}天 {:02d}:{:02d}:{:02d}", 1, 2), "{}天 {:02d}:{:02d}:{:02d}"},
        {_("{:.0f}|{:.0f}|{:.0f}", 2.5, 3.5, 0.5), "2|4|0"},
        {_("{:.0f}", "text"), "{:.0f}"},
        {_("更新包: {:.0f}%", 40), "更新包: 40%"},
        {_("启动错误: {}", std::runtime_error("权限不足")), "启动错误: 权限不足"},
        {_("{} {} {}", -7, 2.25, std::string("s")), "-7 2.25 s"},
        {_("未配对的 { 括号", 1), "未配对的 { 括号"},
        {_("{ 无参数时原样返回"), "{ 无参数时原样返回"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected);
    }
}

TEST_F(Lookup, UnsupportedLanguageIsIgnored) {
    set_language("en");
    set_language("fr");
    EXPECT_EQ(get_language(), "en");
    set_language("zh-CN");
    EXPECT_EQ(get_language(), "zh-CN");
    // An ASSERT, since the indexing below would run past a shorter list.
    ASSERT_EQ(LANGUAGES.size(), 2u);
    EXPECT_STREQ(LANGUAGES[0].display_name, "🇨🇳 简体中文");
    EXPECT_STREQ(LANGUAGES[1].code, "en");
}

TEST(SystemLanguage, LocaleAndPreferenceDecide) {
    struct Case {
        std::string locale;
        orvane::platform::PreferredUiLanguages preferred;
        std::string expected;
    };
    // A non-blank preference beats the locale, and its first language decides: "en-US zh-CN" gives
    // en although the locale is zh_CN. A blank one leaves the choice to the locale.
    const Case cases[] = {
        {"zh_TW", {}, "zh-CN"},
        {"en_GB", {}, "en"},
        {"", {}, "en"},
        {"zh-HK", {}, "zh-CN"},
        {"ZH_cn", {}, "zh-CN"},
        {"zh_CN", {Kind::text, "en-US zh-CN"}, "en"},
        {"zh_CN", {Kind::list, ""}, "zh-CN"},
        {"en_US", {Kind::text, "zh-Hans"}, "zh-CN"},
        {"zh_CN", {Kind::text, ""}, "zh-CN"},
        {"zh_CN", {Kind::text, "   "}, "zh-CN"},
        {"C", {}, "en"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detect_language_from(c.locale, c.preferred), c.expected)
            << c.locale << " / " << c.preferred.text;
    }
}

TEST(StartLanguage, LastValidArgumentThenStoredThenSystem) {
    // Depends on the machine, so the fallback cases compare with the computed value.
    const std::string system = detect_system_language();
    struct Case {
        std::vector<std::string> args;
        std::string stored, expected;
    };
    // An unusable last argument falls to the stored language, not to an earlier argument. The
    // system decides only when the stored value is unsupported too.
    const Case cases[] = {
        {{"--lang=en"}, "zh-CN", "en"},
        {{"--lang=en", "--lang= zh-CN "}, "en", "zh-CN"},
        {{"--lang=zh-CN", "--lang=fr"}, "en", "en"},  // the last one counts, and it is unknown
        {{"--lang=a=b"}, "en", "en"},
        {{}, "en", "en"},
        {{"--demo"}, "zh-CN", "zh-CN"},
        {{}, "klingon", system},
        {{"--lang="}, "", system},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_start_language(c.args, c.stored), c.expected);
    }
}

#include "core/log_severity.h"

TEST_F(Lookup, WarningsAndErrorsAreKnownByTheirMarkOrTheirWordsInEitherLanguage) {
    // The first message goes through _() while this array is built, before the loop sets a
    // language, so it is the Chinese text.
    const struct {
        const char* language;
        std::string message;
        LogSeverity severity;
    } cases[] = {
        {"zh-CN", _("⚠️ Web 端口 {} 已被占用，请更换端口或关闭占用程序", 8899),
         LogSeverity::warning},
        {"zh-CN", "  ⚠️ 跳过被占用文件: a.sav", LogSeverity::warning},
        {"zh-CN", "⛔ 服务器 10 分钟内 3 次意外结束", LogSeverity::warning},
        {"zh-CN", "🚫 Web 控制端登录失败次数过多", LogSeverity::warning},
        {"zh-CN", "❌ 备份失败: 磁盘已满", LogSeverity::error},
        {"zh-CN", "启动错误: No such file", LogSeverity::error},
        {"zh-CN", "保存更新日志失败：只读", LogSeverity::error},
        {"en", "Start error: No such file", LogSeverity::error},
        {"en", "Update check failed: https://x (ConnectionError)", LogSeverity::error},
        {"zh-CN", "✅ 备份完成", LogSeverity::info},
        {"zh-CN", "命令: FactoryServer.sh -Port=7777", LogSeverity::info},
        {"zh-CN", "LogNet: Warning: the server's own words", LogSeverity::info},
        {"zh-CN", "Start error: an English word in a Chinese run", LogSeverity::error},
        {"zh-CN", "", LogSeverity::info},
    };
    // The language does not narrow the match: "Start error" is an error in a zh-CN run too.
    for (const auto& c : cases) {
        set_language(c.language);
        EXPECT_EQ(log_severity(c.message), c.severity) << c.message;
    }
}
