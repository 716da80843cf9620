// Layout, appearance and language switches, and what each one rebuilds.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "core/i18n.h"
#include "support/app_fixture.h"
#include "ui/look.h"
#include "ui/views/pages.h"

namespace orvane {
namespace {

using test::AppFixture;

// Switches the layout, colours and language of a real window and checks which widgets survive and
// which are built anew. A test opens the window, calls the handler behind a selector or the
// matching switch method, gives the event loop time to finish, then compares widget pointers, the
// settings on disk and the log. An unchanged pointer means a widget was kept; a QPointer gone null
// means it was destroyed. The language is global state, so the tests that end in English set it
// back to Chinese for whatever runs next.
class AppLayout : public AppFixture {
protected:
    // A field on the page on show, bound to a settings variable, with text that was never saved.
    QLineEdit* type_into_page(App& window, const std::string& page, const QString& text) {
        // The field becomes a child of the page's first descendant widget, so Qt destroys it
        // together with the page. Finding it again later therefore proves that the page was kept.
        auto* field = new QLineEdit(window.page(page)->findChild<QWidget*>());
        field->setObjectName("unsaved_field");
        // Bound before the text goes in, so that the edit below reaches the variable as it would
        // from a field the page built itself.
        window.var("branch").bind(field);
        field->setText(text);
        // setText() emits textChanged but not textEdited, which Qt keeps for real typing. The
        // signal is sent by hand to pass for a user's edit.
        Q_EMIT field->textEdited(text);
        return field;
    }
    // The recent list holds at most 500 lines, so two counts show whether something was logged
    // only while the session is shorter than that.
    int log_lines(App& window) { return int(window.recent_logs().size()); }
    // A new ConfigManager on the settings path shows what was saved, not what the running window
    // holds in memory. The value under the key has to be a string, as it is converted on return.
    std::string stored_theme(const char* key) { return ConfigManager(settings_path()).get_theme()[key]; }
};

// One window goes through four layouts in a row. Neighbouring cases differ, since choosing the
// layout in use does nothing and would prove nothing.
TEST_F(AppLayout, EveryLayoutKeepsThePageAndItsUnsavedField) {
    App& window = open();
    window.switch_view("config");
    QLineEdit* field = type_into_page(window, "config", "experimental-typed");
    // The start button stands for the whole header: if this pointer still matches after a switch,
    // the header was not rebuilt.
    QWidget* header = window.header()->start_button()->window() ? window.header()->start_button() : nullptr;
    struct Case {
        const char* key;
        const char* nav_name;
        // Both position flags are compared with geometry below. For right_sidebar the bar's left
        // edge lies beyond the content's, giving true and false; for top_nav the bar ends before
        // the content begins, giving false and true.
        bool nav_right_of_content;
        bool nav_above_content;
        int nav_width;  // 0: the bar's own
    };
    // The vector type is spelled out because a bare list of braced lists gives the compiler no
    // element type to deduce.
    for (const Case& c : std::vector<Case>{{"top_nav", "top_nav", false, true, 0},
                                           {"right_sidebar", "sidebar", true, false, 200},
                                           {"compact_sidebar", "sidebar", false, false, 70},
                                           {"classic_sidebar", "sidebar", false, false, 200}}) {
        // The handler takes the translated name, not the key, so the entry is looked up first.
        // Each key in the cases has to exist in LAYOUTS, because target is used right after the
        // search.
        const Layout* target = nullptr;
        for (const Layout& entry : LAYOUTS) {
            if (entry.key == c.key) {
                target = &entry;
            }
        }
        // Qt emits a combo box's activated signal for a user's choice, not for a change made in
        // code, so the selector is moved and its handler is then called directly.
        window.header()->layout_selector()->setCurrentText(QString::fromStdString(_(target->name)));
        window.on_layout_option(QString::fromStdString(_(target->name)));
        SCOPED_TRACE(c.key);
        // The key alone would not show that the new bar exists, so the wait asks for both. A
        // failed ASSERT ends the test here, before the null bar could be used.
        ASSERT_TRUE(wait_until([&] { return window.engine.layout_key == c.key && window.navigation(); }));
        // Qt places widgets while it processes events, so the rectangles read below mean nothing
        // until the new layout has settled.
        settle();
        EXPECT_EQ(window.engine.layout_key, c.key);
        EXPECT_EQ(stored_theme("layout_key"), c.key);
        ASSERT_TRUE(window.navigation());
        EXPECT_EQ(window.navigation()->objectName(), c.nav_name);
        // geometry() is relative to a widget's parent, so these comparisons hold for a bar and a
        // content area placed in the same parent.
        const QRect nav = window.navigation()->geometry();
        const QRect content = window.content_container()->geometry();
        EXPECT_EQ(nav.left() > content.left(), c.nav_right_of_content);
        EXPECT_EQ(nav.bottom() < content.top(), c.nav_above_content);
        if (c.nav_width) {
            EXPECT_EQ(nav.width(), c.nav_width);
        }
        EXPECT_EQ(window.current_view, "config");
        EXPECT_TRUE(window.page("config")->isVisible());
        ASSERT_TRUE(window.navigation()->button("config"));
        // The bar is new but the page is old, so the highlight of the current page has to be
        // applied again to the new button. The light colour is expected because this test stays in
        // the light appearance.
        EXPECT_TRUE(window.navigation()->button("config")->styleSheet().contains(
            QString::fromStdString(UI_NAV_ACTIVE.light)));
        EXPECT_EQ(window.findChild<QLineEdit*>("unsaved_field"), field);  // the page was not rebuilt
        EXPECT_EQ(field->text(), "experimental-typed");
        EXPECT_EQ(window.header()->start_button(), header);
        // Searched under the bar itself, so each layout's bar has to bring its own delete button.
        auto* remove = window.navigation()->findChild<QPushButton*>("delete_server");
        ASSERT_NE(remove, nullptr);
        if (std::string(c.key) == "compact_sidebar") {
            EXPECT_TRUE(window.navigation()->button("config")->text().isEmpty());  // icons only
            EXPECT_FALSE(window.navigation()->button("help")->icon().isNull());  // drawn from the emoji font
        }
        screenshot(std::string("layout_") + c.key + "_light_zh");
    }
}

TEST_F(AppLayout, ChoosingWhatIsInUseDoesNothing) {
    App& window = open();
    // Lines logged while the window starts must be in before the count is taken, or they would
    // look like the work of a handler.
    settle();
    const int before = log_lines(window);
    // The whole file is compared as text, so a change to a setting other than the three chosen
    // ones shows up too.
    const std::string file_before = dir.read("data/server_config.json");
    window.on_layout_option(QString::fromStdString(_(window.engine.layout().name)));
    window.on_appearance_option(QString::fromStdString(_("☀️ 浅色")));
    window.on_language_option(QString::fromUtf8("🇨🇳 简体中文"));
    // A name that matches no layout has to be ignored in the same way as the current one.
    window.on_layout_option("no such layout");
    // Work that a handler only queued gets its chance to run before the comparison; without this
    // the test could pass too early.
    settle();
    EXPECT_EQ(log_lines(window), before);
    EXPECT_EQ(dir.read("data/server_config.json"), file_before);
}

TEST_F(AppLayout, AppearanceRepaintsWithoutRebuilding) {
    App& window = open();
    QPushButton* nav = qobject_cast<QPushButton*>(window.navigation()->button("backup"));
    // Checked before the switch so that finding the dark colour afterwards proves a repaint.
    EXPECT_TRUE(nav->styleSheet().contains(QString::fromStdString(UI_TEXT.light)));
    window.on_appearance_option(QString::fromStdString(_("🌙 深色")));
    ASSERT_TRUE(wait_until([&] { return window.engine.is_dark(); }));
    EXPECT_EQ(window.navigation()->button("backup"), nav);
    EXPECT_TRUE(window.engine.is_dark());
    EXPECT_TRUE(nav->styleSheet().contains(QString::fromStdString(UI_TEXT.dark)));
    // The file holds the fixed English word, while the handler was given the translated label.
    EXPECT_EQ(stored_theme("appearance_mode"), "Dark");
    // Looks at the newest line only, so nothing else may be logged after the switch.
    EXPECT_NE(window.recent_logs().back().find("🌓 外观模式 → 🌙 深色"), std::string::npos);
    screenshot("window_dashboard_classic_dark_zh");
}

TEST_F(AppLayout, LanguageRebuildsKeepingPageValuesAndClosingChildWindows) {
    App& window = open();
    window.switch_view("backup");
    // This field is not one the application builds, so it vanishes with the old page. What has to
    // survive is the value in the bound variable.
    type_into_page(window, "backup", "typed-before-switch");
    window.show_all_logs();
    // QPointer turns null when its object is destroyed; a plain pointer would dangle and could not
    // be tested.
    QPointer<QDialog> viewer = window.findChild<QDialog*>("log_viewer");
    QPointer<QWidget> old_header = window.header()->start_button();
    window.on_language_option(QString::fromUtf8("🇬🇧 English"));
    // Old widgets may be deleted later than the language changes, so the wait covers the language
    // and both deletions.
    ASSERT_TRUE(wait_until([&] { return get_language() == "en" && viewer.isNull() && old_header.isNull(); }));
    EXPECT_EQ(get_language(), "en");
    EXPECT_EQ(ConfigManager(settings_path()).get("language"), "en");
    EXPECT_TRUE(viewer.isNull());
    EXPECT_TRUE(old_header.isNull());
    EXPECT_EQ(window.header()->start_button()->text(), "Start");
    EXPECT_EQ(window.current_view, "backup");
    EXPECT_TRUE(window.page("backup")->isVisible());
    EXPECT_EQ(window.var("branch").text(), "typed-before-switch");
    EXPECT_NE(window.recent_logs().back().find("🌍 Language → 🇬🇧 English"), std::string::npos);
    EXPECT_EQ(window.dashboard()->log_panel()->toPlainText().count("Language →"),
              1);  // built with it, not appended again
    window.switch_view("dashboard");
    screenshot("window_dashboard_classic_light_en");
    // Later tests in the same process expect Chinese labels.
    set_language("zh-CN");
}

TEST_F(AppLayout, CustomColoursReachTheServerControls) {
    config->save_theme(Json{{"custom_colors", {{"success", "#102030"}}}});
    // The saved colours must be in the shared theme before open(), since the window takes its
    // styles from there while it is built.
    theme().load_from_section(config->get_theme());
    App& window = open();
    EXPECT_TRUE(window.header()->start_button()->styleSheet().contains("#102030"));
    // The second shade is worked out with the engine's own function, so the test follows a change
    // in how colours are lightened.
    EXPECT_TRUE(window.header()->start_button()->styleSheet().contains(
        QString::fromStdString(ThemeEngine::lighten("#102030"))));
}

TEST_F(AppLayout, NarrowWindowKeepsTheServerControls) {
    App& window = open();
    // Qt never makes a widget smaller than its minimum size, so the limit is lifted before the
    // resize to 520 by 700.
    window.setMinimumSize(0, 0);
    window.resize(520, 700);
    settle();
    const QRect visible = window.rect();
    for (QPushButton* button : {window.header()->start_button(), window.header()->stop_button(),
                                window.header()->restart_button()}) {
        // The button's corner is mapped into window coordinates, and contains() asks for the full
        // rectangle. In a window 520 wide, a button 80 wide at x 430 ends at 509 and fits; at x
        // 450 it ends at 529 and fails.
        const QRect place(button->mapTo(&window, QPoint(0, 0)), button->size());
        EXPECT_TRUE(visible.contains(place)) << button->text().toStdString();
    }
}

// At the window's own minimum size the dashboard fits: no sideways scrolling, no cut words, in
// the longer of the two languages and with a long phase name.
TEST_F(AppLayout, DashboardFitsTheMinimumSize) {
    App& window = open({"--lang=en"});
    window.resize(window.minimumSize());
    window.dashboard()->show({.state = {{"gamePhase", "GP_Project_Assembly_Phase_2"}, {"techTier", 4}},
                              .player_count = 3,
                              .max_players = 64,
                              .save_name = "A rather long save name of the world",
                              .cpu_usage = 100,
                              .memory_usage = 99.9});
    settle();
    // static_cast checks nothing at run time, so the dashboard page must really be a QScrollArea.
    auto* page = static_cast<QScrollArea*>(window.page("dashboard"));
    EXPECT_FALSE(page->horizontalScrollBar()->isVisible());
    QList<QPushButton*> buttons = window.page("dashboard")->findChildren<QPushButton*>();
    buttons << window.header()->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->isVisible()) {
            // sizeHint() is the width the button asks for to show its label, so a narrower button
            // would cut it.
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        }
    }
    for (QLabel* label : window.page("dashboard")->findChildren<QLabel*>()) {
        // Hidden labels have no useful size, wrapped ones may break their text over lines, and
        // texts of 60 characters or more are left out of the check.
        if (label->isVisible() && !label->wordWrap() && label->text().size() < 60) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
                << label->text().toStdString();
        }
    }
    screenshot("dashboard_minimum_size_en");
    set_language("zh-CN");
}

// Every drop-down list, open, in both appearances: readable text on its background.
TEST_F(AppLayout, DropDownListsAreReadableInBothAppearances) {
    // Two servers are needed because the pixel count starts below the first row; with a single
    // entry the server list would have no words there.
    config->set("monitored_servers",
                Json::array({{{"name", "Base"}, {"host", "127.0.0.1"}, {"port", 7777}},
                             {{"name", "Friends"}, {"host", "10.0.0.2"}, {"port", 7777}}}));
    App& window = open();
    for (const char* appearance : {"Light", "Dark"}) {
        window.switch_appearance(appearance);
        for (QComboBox* combo : {window.header()->layout_selector(), window.header()->appearance_selector(),
                                 window.header()->language_selector(), window.dashboard()->server_select()}) {
            combo->showPopup();
            QApplication::processEvents();
            QAbstractItemView* list = combo->view();
            const QImage shot = list->grab().toImage();
            // Below the highlighted first row the words must stand out from the list's background.
            const QColor back = shot.pixelColor(shot.width() - 3, shot.height() - 3);
            // Marks where the highlighted row ends. If it covers rows 0 to 23, the scan starts at
            // 25, clear of its edge.
            const QRect first = list->visualRect(list->model()->index(0, 0));
            int ink = 0;
            for (int y = first.bottom() + 2; y < shot.height() - 2; ++y) {
                for (int x = 2; x < shot.width() - 2; ++x) {
                    // Lightness runs from 0 to 255, and the comparison adds 1 or 0. On a
                    // background of 30, text at 230 differs by 200 and counts, while text at 100
                    // differs by 70 and does not.
                    ink += std::abs(shot.pixelColor(x, y).lightness() - back.lightness()) > 100;
                }
            }
            EXPECT_GT(ink, 40) << combo->objectName().toStdString() << " " << appearance;
            // The open list is a window of its own, so that window is passed along to be captured.
            screenshot(std::string("popup_") + combo->objectName().toStdString() + "_" + appearance,
                       combo->view()->window());
            combo->hidePopup();
        }
    }
}

// Every page, in both appearances and languages, for people to look at.
TEST_F(AppLayout, Screenshots) {
    App& window = open();
    for (const char* language : {"zh-CN", "en"}) {
        window.switch_language(language);
        for (const char* appearance : {"Light", "Dark"}) {
            window.switch_appearance(appearance);
            for (const NavItem& item : NAV_ITEMS) {
                // Pages are chosen again for each language and appearance, giving names such as
                // page_backup_Dark_en.
                window.switch_view(item.key);
                QApplication::processEvents();
                screenshot(std::string("page_") + item.key + "_" + appearance + "_" + language);
            }
        }
    }
    set_language("zh-CN");
}

}  // namespace
}  // namespace orvane
