// The About and Help pages: what they say, in both languages and appearances.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "support/app_fixture.h"
#include "ui/busy_actions.h"
#include "ui/qt_text.h"
#include "ui/ui_queue.h"
#include "ui/views/about_page.h"
#include "ui/views/help_page.h"

namespace orvane {
namespace {

using test::AppFixture;

// Searches children at every depth and copies the texts out, so the list stays valid after the
// page is gone. The order is that of findChildren, on which the comparisons of titles and lines
// below depend.
QStringList texts_of(QWidget* page, const std::function<bool(QLabel*)>& wanted) {
    QStringList texts;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (wanted(label)) {
            texts << label->text();
        }
    }
    return texts;
}
QStringList card_titles(QWidget* page) {
    return texts_of(page, [](QLabel* label) { return label->objectName() == "card_title"; });
}
QStringList help_lines(QWidget* page) {
    // A label without this property yields an invalid variant, which reads as false, so headings
    // and other labels drop out.
    return texts_of(page, [](QLabel* label) { return label->property("help_line").toBool(); });
}

class AboutAndHelp : public AppFixture {
protected:
    // Looked up anew on each call, because a language switch replaces the page and a kept pointer
    // would go stale. A page of another type gives null.
    AboutPage* about() const { return qobject_cast<AboutPage*>(app->page("about")); }
    // The whole page, also what lies below the fold.
    void page_screenshots(App& window, const char* key) {
        // Makes four pictures per page, with names such as "page_about_whole_Light_zh-CN".
        for (const char* language : {"zh-CN", "en"}) {
            window.switch_language(language);
            window.switch_view(key);
            for (const char* appearance : {"Light", "Dark"}) {
                window.switch_appearance(appearance);
                // Lets pending layout and paint events run first, so that the picture shows the
                // appearance just chosen.
                QApplication::processEvents();
                QWidget* column = window.page(key)->column();
                screenshot(std::string("page_") + key + "_whole_" + appearance + "_" + language, column);
            }
        }
        window.switch_language("zh-CN");
        window.switch_appearance("Light");
    }
};

// The expected button texts go through _q after each switch, so one set of Chinese keys serves
// both rounds.
TEST_F(AboutAndHelp, AboutPageNamesTheProgramAndTheRunningVersionInBothLanguages) {
    App& window = open();
    for (const char* language : {"zh-CN", "en"}) {
        window.switch_language(language);
        SCOPED_TRACE(language);
        EXPECT_EQ(about()->findChild<QLabel*>("about_name")->text(), "Orvane");
        EXPECT_EQ(about()->version_label()->text(), "v2.3.1");
        EXPECT_EQ(about()->check_button()->text(), _q("检查更新"));  // its emoji is the icon
        EXPECT_FALSE(about()->check_button()->icon().isNull());
        // Carries out pending deleteLater() calls now. Until the old page is gone, the lookup
        // below could still meet its button instead of the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the page before the switch
        EXPECT_EQ(window.busy().button("check_update"), about()->check_button());
        EXPECT_EQ(about()->auto_check_switch()->text(), _q("启动时自动检查更新"));
        EXPECT_EQ(about()->channel_button("stable")->text(), _q("🔵 稳定版"));
        EXPECT_EQ(about()->channel_button("test")->text(), _q("🧪 测试版"));
        // No chat group of anyone's invention.
        for (const QString& text : texts_of(about(), [](QLabel*) { return true; })) {
            EXPECT_FALSE(text.contains("QQ")) << text.toStdString();
        }
    }
    // The loop ends in English; the language is reset so that it does not carry over into later
    // tests in the same process.
    set_language("zh-CN");
}

// Builds the page directly from a MakerIdentity instead of opening the whole program, so each
// combination of empty and filled fields can be tried.
TEST_F(AboutAndHelp, MakerRowsAppearOnlyForWhatTheBuildNames) {
    UiQueue queue;
    BusyActions busy(queue);
    // Filled by reference from the page's open_url callback, so it must outlive each page; those
    // end with their round of the loop.
    QStringList opened;
    const struct {
        const char* name;
        MakerIdentity maker;
        // Must follow the order of the lookup loop below, since the two lists are compared element
        // by element.
        QStringList rows;  // the names of the rows shown
        QString thanks;
    } cases[] = {
        {"nothing named", {}, {}, "感谢使用本工具！"},
        {"a name and a web page",
         {"Orvane Project", "https://orvane.example.org", ""},
         {"maker_name", "maker_homepage"},
         "感谢使用本工具！"},
        {"a mail address for feedback",
         {"", "", "mailto:team@example.org"},
         {"maker_feedback"},
         "感谢使用本工具，如有问题或建议欢迎反馈！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AboutPage page({.busy = busy,
                        .running_version = "v2.3.1",
                        .channel = "test",
                        .maker = c.maker,
                        .switch_channel = [](const std::string&) {},
                        .check = [] {},
                        .set_auto_check = [](bool) {},
                        .open_url = [&](const QString& address) { opened << address; }},
                       nullptr);
        page.resize(900, 700);
        // Shown at a fixed size before the clicks, so that the links are visible and laid out when
        // the mouse events arrive.
        page.show();
        QStringList rows;
        for (const char* row : {"maker_name", "maker_homepage", "maker_feedback"}) {
            // A row counts as present as soon as its label exists, visible or not; an empty maker
            // field must therefore create no label at all.
            if (page.findChild<QLabel*>(row)) {
                rows << row;
            }
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(page.findChild<QLabel*>("about_thanks")->text(), c.thanks);
        if (auto* name = page.findChild<QLabel*>("maker_name")) {
            EXPECT_EQ(name->text(), "发布者：Orvane Project");
        }
        for (const char* row : {"maker_homepage", "maker_feedback"}) {
            if (auto* link = page.findChild<QLabel*>(row)) {
                // Cleared before each click so that the comparison proves exactly one call, with
                // this link's address. The click is delivered synchronously, so the result can be
                // checked at once.
                opened.clear();
                QTest::mouseClick(link, Qt::LeftButton);
                const QString address =
                    qs(std::string(row) == "maker_homepage" ? c.maker.homepage : c.maker.feedback);
                EXPECT_EQ(opened, QStringList{address});
                EXPECT_EQ(link->text(),
                          QString(address).remove("mailto:"));  // a mail address without its scheme
            }
        }
        // Limited to one case because the picture has a fixed name.
        if (std::string(c.name) == "a name and a web page") {
            QApplication::processEvents();
            screenshot("page_about_with_maker_zh-CN", &page);
        }
    }
}

TEST_F(AboutAndHelp, HelpPageHasItsElevenCardsAndSaysWhatIsTrueOnThisSystem) {
    App& window = open();
    const QStringList zh_titles = {"🚀 快速上手",
                                   "🎛️ 顶栏功能",
                                   "🖥️ 控制台窗口",
                                   "☁️ 云端备份",
                                   "📐 蓝图管理",
                                   "🌐 Web 控制端",
                                   "📡 多服务器监控",
                                   "💾 备份与自动化",
                                   "🆕 服务器更新",
                                   "🔄 自动更新",
                                   "❓ 常见问题"};
    EXPECT_EQ(card_titles(window.page("help")), zh_titles);
    // These are copies, so they can still be compared after the language switch has replaced the
    // page.
    const QStringList zh_lines = help_lines(window.page("help"));
    // One number per card, in the order of the titles above, 56 lines in all. Adding or removing a
    // help line means changing its card's number here.
    EXPECT_EQ(zh_lines.size(), 6 + 5 + 3 + 7 + 2 + 3 + 2 + 3 + 6 + 2 + 17);

    window.switch_language("en");
    const QStringList en_titles = card_titles(window.page("help"));
    EXPECT_EQ(en_titles.first(), "🚀 Quick Start");
    EXPECT_EQ(en_titles.last(), "❓ FAQ");
    const QStringList en_lines = help_lines(window.page("help"));
    // An assertion that ends the test, because the loop below uses one index for both lists and
    // would run past the shorter one.
    ASSERT_EQ(en_lines.size(), zh_lines.size());
    for (qsizetype i = 0; i < zh_lines.size(); ++i) {
        // A line that goes on from the one before keeps its leading blanks in both languages.
        EXPECT_EQ(zh_lines[i].startsWith("  "), en_lines[i].startsWith("  ")) << zh_lines[i].toStdString();
        // A line that reads the same in both languages is taken as one without a translation.
        EXPECT_NE(zh_lines[i], en_lines[i]) << "no English for: " << zh_lines[i].toStdString();
    }
    // The loop only checks that both languages agree on two leading blanks; this pins the exact
    // three for the fifth line.
    EXPECT_TRUE(zh_lines[4].startsWith("   "));  // the quick start's continuation: three blanks
    set_language("zh-CN");

    // The server's console window: hidden and shown where it has one, the live log where it has none.
    const QStringList with_window = help_lines(std::make_unique<HelpPage>(true, nullptr).get());
    // The temporary page lives until the end of the statement, long enough for its texts to be
    // copied. Both pages are built after the return to Chinese, since the texts expected below are
    // Chinese.
    const QStringList without = help_lines(std::make_unique<HelpPage>(false, nullptr).get());
    EXPECT_TRUE(with_window.contains("启动服务器后，控制台窗口会自动隐藏以免干扰。"));
    EXPECT_FALSE(without.contains("启动服务器后，控制台窗口会自动隐藏以免干扰。"));
    EXPECT_TRUE(without.contains(
        "在此系统上服务器没有控制台窗口：它在后台运行，输出逐行显示在「运行概览」的实时日志中。"));
    // Why a server appears offline: its ports first.
    EXPECT_TRUE(
        without.contains("  1) 路由器要转发、系统防火墙要放行游戏端口（默认 7777）的 TCP 和 UDP，"
                         "以及可靠端口（默认 8888）的 TCP；"));
    // The update controls are on the About page, not where older texts put them.
    EXPECT_TRUE(
        without.contains("「关于 → 🔍 检查更新」可手动检查管理器新版本并一键升级（设置与存档都会保留）。"));
}

// Two pages in two languages and two appearances give eight pictures; nothing is compared here.
TEST_F(AboutAndHelp, Screenshots) {
    App& window = open();
    page_screenshots(window, "about");
    page_screenshots(window, "help");
}

}  // namespace
}  // namespace orvane
