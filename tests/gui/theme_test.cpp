/*
 * Follows a theme from its constant tables, through loading a JSON section into a ThemeEngine, to
 * the palette and style sheet it gives the application, and then checks the text, icon and emoji
 * helpers beside it. The engine tests build an engine of their own, so loaded settings do not leak
 * between them. Two things do outlive a test: apply() recolours the one QApplication, and
 * set_icon_dir() changes a folder shared by the process. Tests that read either one therefore set
 * it first.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <regex>

#include "platform/ui_fonts.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

// regex_match has to cover the whole text, so the short form #abc and forms with an alpha part
// fail. Both letter cases pass.
bool is_hex_colour(const std::string& text) {
    return std::regex_match(text, std::regex("#[0-9a-fA-F]{6}"));
}

TEST(ThemeConstants, ChromePairsAreHexColours) {
    // The list is written by hand, so a new pair is checked only once it is added here.
    for (const ColorPair* pair : {&UI_BG, &UI_HEADER, &UI_CARD, &UI_BORDER, &UI_TEXT, &UI_TEXT2,
                                  &UI_NAV_ACTIVE, &UI_HOVER, &UI_SEP, &UI_LOG_BG, &UI_DANGER_TXT}) {
        EXPECT_TRUE(is_hex_colour(pair->light)) << pair->light;
        EXPECT_TRUE(is_hex_colour(pair->dark)) << pair->dark;
    }
    for (const NamedColor& entry : DEFAULT_COLORS) {
        EXPECT_TRUE(is_hex_colour(std::string(entry.hex))) << entry.name;
    }
}

// Comparing whole vectors pins the order as well as the keys; an added, dropped or moved entry
// fails.
TEST(ThemeConstants, SelectorOrders) {
    std::vector<std::string_view> layouts;
    for (const Layout& entry : LAYOUTS) {
        layouts.push_back(entry.key);
    }
    EXPECT_EQ(layouts, (std::vector<std::string_view>{"classic_sidebar", "compact_sidebar", "right_sidebar",
                                                      "top_nav"}));
    std::vector<std::string_view> modes;
    for (const AppearanceMode& mode : APPEARANCE_MODES) {
        modes.push_back(mode.key);
    }
    EXPECT_EQ(modes, (std::vector<std::string_view>{"Light", "Dark", "System"}));
}

TEST(ThemeEngineTest, StartsWithDefaults) {
    ThemeEngine engine;
    EXPECT_EQ(engine.layout_key, "classic_sidebar");
    EXPECT_EQ(engine.appearance_mode, "Light");
    EXPECT_EQ(engine.color_theme, "blue");
    // With equal sizes, finding each default name below also proves that the engine holds no extra
    // colour.
    ASSERT_EQ(engine.colors.size(), DEFAULT_COLORS.size());
    for (const NamedColor& entry : DEFAULT_COLORS) {
        EXPECT_EQ(engine.colors.at(std::string(entry.name)), entry.hex);
    }
}

// One JSON section and the three keys expected after loading it. The label becomes part of the
// test's name, so it must be unique and made of letters, digits and underscores.
struct LoadCase {
    const char* label;
    const char* section;
    std::string layout_key;
    std::string appearance_mode;
    std::string color_theme;
};

class ThemeLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(ThemeLoad, FallsBackOnWhatItDoesNotKnow) {
    // A new engine for each case, so a default in the result means the stored value was ignored or
    // absent.
    ThemeEngine engine;
    engine.load_from_section(Json::parse(GetParam().section));
    EXPECT_EQ(engine.layout_key, GetParam().layout_key);
    EXPECT_EQ(engine.appearance_mode, GetParam().appearance_mode);
    EXPECT_EQ(engine.color_theme, GetParam().color_theme);
}

// Each key falls back by itself. Layout and mode must match a known key exactly, so "dark" is not
// "Dark" and gives Light. The colour theme is kept if it is any string, even an unknown one such
// as "sunset"; accent() deals with that later. A section that is no object counts as empty.
INSTANTIATE_TEST_SUITE_P(
    Sections, ThemeLoad,
    testing::Values(
        LoadCase{"empty", "{}", "classic_sidebar", "Light", "blue"},
        LoadCase{"not_an_object", "[1, 2]", "classic_sidebar", "Light", "blue"},
        LoadCase{"known", R"({"layout_key": "top_nav", "appearance_mode": "Dark", "color_theme": "green"})",
                 "top_nav", "Dark", "green"},
        LoadCase{"system", R"({"appearance_mode": "System", "layout_key": "compact_sidebar"})",
                 "compact_sidebar", "System", "blue"},
        LoadCase{"unknown_layout", R"({"layout_key": "sidebar_v2"})", "classic_sidebar", "Light", "blue"},
        LoadCase{"lower_case_mode", R"({"appearance_mode": "dark"})", "classic_sidebar", "Light", "blue"},
        LoadCase{"wrong_types", R"({"layout_key": 3, "appearance_mode": null, "color_theme": ["x"]})",
                 "classic_sidebar", "Light", "blue"},
        LoadCase{"unknown_colour_theme_kept", R"({"color_theme": "sunset"})", "classic_sidebar", "Light",
                 "sunset"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ThemeEngineTest, CustomColoursTakeOnlyTheSixNames) {
    ThemeEngine engine;
    engine.load_from_section(
        Json::parse(R"({"custom_colors": {"success": "#10B981", "accent": "#5A7D9A"}})"));
    EXPECT_EQ(engine.colors.at("success"), "#10B981");
    // Uses count because at() would throw for a name that is absent, which is the expected result
    // here.
    EXPECT_EQ(engine.colors.count("accent"), 0u);
    for (const NamedColor& entry : DEFAULT_COLORS) {
        if (entry.name != "success") {
            EXPECT_EQ(engine.colors.at(std::string(entry.name)), entry.hex) << entry.name;
        }
    }
}

// Loading merges into what the engine already holds instead of starting again from the defaults.
// danger comes from the first load and survives the second, which does not name it; the number 12
// is no string, so warning stays at its default.
TEST(ThemeEngineTest, MissingOrMistypedColoursKeepTheCurrentValue) {
    ThemeEngine engine;
    engine.load_from_section(Json::parse(R"({"custom_colors": {"danger": "#B91C1C"}})"));
    engine.load_from_section(Json::parse(R"({"custom_colors": {"warning": 12, "primary": "#abc"}})"));
    EXPECT_EQ(engine.colors.at("danger"), "#B91C1C");
    EXPECT_EQ(engine.colors.at("warning"), "#F59E0B");
    EXPECT_EQ(engine.colors.at("primary"), "#abc");  // kept as written; lighten leaves it as is
    // A custom_colors value that is no object is ignored as a whole, leaving earlier colours
    // alone.
    engine.load_from_section(Json::parse(R"({"custom_colors": "red"})"));
    EXPECT_EQ(engine.colors.at("danger"), "#B91C1C");
}

TEST(ThemeEngineTest, LayoutRecordOfTheKey) {
    ThemeEngine engine;
    for (const Layout& entry : LAYOUTS) {
        engine.layout_key = entry.key;
        // Compares addresses: layout() hands out the table's own entry and not a copy.
        EXPECT_EQ(&engine.layout(), &entry);
    }
    // Relies on the loop having ended on the last entry, top_nav.
    EXPECT_EQ(engine.layout().sidebar_pos, "top");
    engine.layout_key = "compact_sidebar";
    EXPECT_EQ(engine.layout().sidebar_width, 70);
    // Assigning the key directly goes round the check made while loading, so layout() needs a
    // fallback of its own.
    engine.layout_key = "nonsense";
    EXPECT_EQ(engine.layout().key, "classic_sidebar");
    EXPECT_EQ(engine.layout().sidebar_width, 200);
}

TEST(ThemeEngineTest, ToDictHoldsWhatSaveThemeStores) {
    ThemeEngine engine;
    engine.load_from_section(Json::parse(
        R"({"custom_colors": {"success": "#10B981"}, "layout_key": "right_sidebar", "appearance_mode": "Dark"})"));
    // All six colours are written, with the one loaded value in place and the other five at their
    // defaults, not just the changed one.
    const Json expected = Json::parse(R"({
        "custom_colors": {"primary": "#38BDF8", "success": "#10B981", "warning": "#F59E0B",
                          "danger": "#EF4444", "bg_card": "#1C2B3E", "text_primary": "#E2E8F0"},
        "layout_key": "right_sidebar", "appearance_mode": "Dark", "color_theme": "blue"})");
    // Both sides are dumped from parsed data, so the spacing of the literal above does not matter.
    EXPECT_EQ(engine.to_dict().dump(), expected.dump());
}

// Without a stored value the engine keeps its default for that name. The expected pair is the
// light colour followed by the dark one.
struct SemanticCase {
    std::string name;
    std::optional<std::string> stored;
    ColorPair expected;
};

class SemanticColor : public testing::TestWithParam<SemanticCase> {};

TEST_P(SemanticColor, DefaultsGetALightShade) {
    ThemeEngine engine;
    if (GetParam().stored) {
        engine.colors[GetParam().name] = *GetParam().stored;
    }
    EXPECT_EQ(engine.semantic_color(GetParam().name), GetParam().expected);
}

// A colour still at its default gets a separate shade for light mode. The comparison ignores
// letter case, yet the dark side comes back as written, as #38bdf8 shows. A custom colour serves
// both modes. bg_card has no light shade, so its default appears twice, and an unknown name gives
// two empty strings.
INSTANTIATE_TEST_SUITE_P(Names, SemanticColor,
                         testing::Values(SemanticCase{"success", std::nullopt, {"#16a34a", "#22C55E"}},
                                         SemanticCase{"primary", std::nullopt, {"#0284c7", "#38BDF8"}},
                                         SemanticCase{"warning", std::nullopt, {"#d97706", "#F59E0B"}},
                                         SemanticCase{"danger", std::nullopt, {"#dc2626", "#EF4444"}},
                                         SemanticCase{"primary", "#38bdf8", {"#0284c7", "#38bdf8"}},
                                         SemanticCase{"success", "#10B981", {"#10B981", "#10B981"}},
                                         SemanticCase{"bg_card", std::nullopt, {"#1C2B3E", "#1C2B3E"}},
                                         SemanticCase{"text_primary", "#FFFFFF", {"#FFFFFF", "#FFFFFF"}},
                                         SemanticCase{"accent", std::nullopt, {"", ""}}));

TEST(SemanticColorTest, MissingFromTheEngineUsesTheDefault) {
    ThemeEngine engine;
    // Unlike the unknown name accent, success is still in the default table, so losing the
    // engine's entry does not leave it without a colour.
    engine.colors.erase("success");
    EXPECT_EQ(engine.semantic_color("success"), (ColorPair{"#16a34a", "#22C55E"}));
}

// The factor is the share of the way to white that each channel moves: 0 leaves the colour, 1
// gives white.
struct LightenCase {
    std::string input;
    double factor;
    std::string expected;
};

class Lighten : public testing::TestWithParam<LightenCase> {};

TEST_P(Lighten, MovesTowardsWhite) {
    EXPECT_EQ(ThemeEngine::lighten(GetParam().input, GetParam().factor), GetParam().expected);
}

// Channels are cut, not rounded: in #22C55E at 0.25, 0x22 is 34, 34 + 221 * 0.25 = 89.25, so 89 or
// 0x59. Black gives 63.75 and so 3f. Results are in lower case even at factor 0, while input that
// is not # and six hex digits comes back untouched. "#12 456" has the right length but a blank
// among its digits.
INSTANTIATE_TEST_SUITE_P(
    Colours, Lighten,
    testing::Values(LightenCase{"#22C55E", 0.25, "#59d386"}, LightenCase{"#EF4444", 0.25, "#f37272"},
                    LightenCase{"#F59E0B", 0.25, "#f7b648"}, LightenCase{"#000000", 0.25, "#3f3f3f"},
                    LightenCase{"#FFFFFF", 0.25, "#ffffff"}, LightenCase{"#38BDF8", 0.3, "#73d0fa"},
                    LightenCase{"#22C55E", 0.0, "#22c55e"}, LightenCase{"#22C55E", 1.0, "#ffffff"},
                    LightenCase{"#abc", 0.25, "#abc"}, LightenCase{"", 0.25, ""},
                    LightenCase{"#GG0000", 0.25, "#GG0000"}, LightenCase{"#12 456", 0.25, "#12 456"}));

TEST(LightenTest, DefaultFactorIsAQuarter) {
    EXPECT_EQ(ThemeEngine::lighten("#22C55E"), "#59d386");
}

// With no icon, rest has to be the whole text, unchanged.
struct PrefixCase {
    std::string text;
    std::optional<std::string> icon;
    std::string rest;
};

class SplitPrefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(SplitPrefix, OnlyASymbolWordIsAnIcon) {
    EXPECT_EQ(split_prefix_icon(GetParam().text), (PrefixSplit{GetParam().icon, GetParam().rest}));
}

// The text is cut at the first space, and the part before it is an icon only if it holds no letter
// or digit. That refuses "v2", "关于" and the keycap, which starts with the digit 1, but accepts
// "--". Just one space is removed, so a second one stays in the rest. A tab does not separate, and
// a leading space leaves no word to test.
INSTANTIATE_TEST_SUITE_P(
    Texts, SplitPrefix,
    testing::Values(PrefixCase{"📦 安装/更新服务器", "📦", "安装/更新服务器"},
                    PrefixCase{"▶ 启动", "\u25B6", "启动"},
                    PrefixCase{"\u2699\uFE0F 管理", "\u2699\uFE0F", "管理"},
                    PrefixCase{"🗑️ Delete the server", "\U0001F5D1\uFE0F", "Delete the server"},
                    PrefixCase{"API Token:", std::nullopt, "API Token:"},
                    PrefixCase{"关于", std::nullopt, "关于"},
                    PrefixCase{"关于 我们", std::nullopt, "关于 我们"}, PrefixCase{"", std::nullopt, ""},
                    PrefixCase{" 前导空格", std::nullopt, " 前导空格"}, PrefixCase{"💾 ", "💾", ""},
                    PrefixCase{"📋  两个空格", "📋", " 两个空格"},
                    PrefixCase{"1\uFE0F\u20E3 第一", std::nullopt, "1\uFE0F\u20E3 第一"},
                    PrefixCase{"v2 版本", std::nullopt, "v2 版本"}, PrefixCase{"-- 分隔", "--", "分隔"},
                    PrefixCase{"📊\t仪表盘", std::nullopt, "📊\t仪表盘"}));

struct IconFileCase {
    std::string emoji;
    std::string file;
};

class EmojiIconFile : public testing::TestWithParam<IconFileCase> {};

TEST_P(EmojiIconFile, ExactKeysOnly) {
    EXPECT_EQ(emoji_icon_file(GetParam().emoji), GetParam().file);
}

// The lookup compares the full sequence, including the variation selector U+FE0F: the gear is
// found only with it, the tools only without it. An unknown emoji gives an empty file name.
INSTANTIATE_TEST_SUITE_P(Emoji, EmojiIconFile,
                         testing::Values(IconFileCase{"\u2699\uFE0F", "settings.png"},
                                         IconFileCase{"\u2699", ""}, IconFileCase{"\U0001F6E0", "tools.png"},
                                         IconFileCase{"\U0001F6E0\uFE0F", ""},
                                         IconFileCase{"\u25B6", "play.png"},
                                         IconFileCase{"📊", "dashboard.png"}, IconFileCase{"🌍", "globe.png"},
                                         IconFileCase{"🚀", ""}));

TEST(ThemeApply, DarkAndLightRecolourTheApplication) {
    ThemeEngine engine;
    std::vector<bool> heard;
    // The listener hears the new darkness, true for dark, and heard keeps the calls in order so
    // that an extra one would show.
    engine.set_appearance_listener([&](bool dark) { heard.push_back(dark); });

    engine.appearance_mode = "Dark";
    engine.apply();
    EXPECT_TRUE(engine.is_dark());
    EXPECT_EQ(engine.pick(UI_BG), "#0d1520");
    // QColor::name() writes lower-case hex, so the expected values are in lower case whatever the
    // tables use.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#0d1520");
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText).name(), "#e2e8f0");
    EXPECT_TRUE(qApp->styleSheet().contains("#0d1520"));

    engine.apply();  // nothing changed: no second call
    engine.appearance_mode = "Light";
    engine.apply();
    EXPECT_FALSE(engine.is_dark());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#f0f4f8");
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText).name(), "#1e293b");
    // Three calls to apply() but two entries, because the repeated Dark changed nothing.
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

TEST(ThemeApply, UnknownModeSetInCodeIsLight) {
    ThemeEngine engine;
    // Set directly, so the check made while loading never sees it and apply() has to cope with the
    // unknown word.
    engine.appearance_mode = "dark";
    engine.apply();
    EXPECT_FALSE(engine.is_dark());
}

TEST(ThemeApply, SystemFollowsTheDesktop) {
    ThemeEngine engine;
    engine.load_from_section(Json::parse(R"({"appearance_mode": "System"})"));
    // The expected value is asked of the machine itself, so the test holds on a light and on a
    // dark desktop. is_dark() answers here without a call to apply().
    EXPECT_EQ(engine.is_dark(), desktop_prefers_dark());
}

TEST(ThemeApply, LinksUseTheSemanticPrimary) {
    ThemeEngine engine;
    engine.apply();
    // In light mode the link takes the light shade of the default primary, not the #38BDF8 stored
    // in the engine.
    EXPECT_EQ(QApplication::palette().color(QPalette::Link).name(), "#0284c7");
    // A custom primary has no separate shades, so it is used unchanged.
    engine.colors["primary"] = "#123456";
    engine.appearance_mode = "Dark";
    engine.apply();
    EXPECT_EQ(QApplication::palette().color(QPalette::Link).name(), "#123456");
}

struct AccentCase {
    std::string color_theme;
    ColorPair expected;
};

class Accent : public testing::TestWithParam<AccentCase> {};

TEST_P(Accent, UnknownThemesAreBlue) {
    ThemeEngine engine;
    engine.color_theme = GetParam().color_theme;
    EXPECT_EQ(engine.accent(), GetParam().expected);
}

// Each pair is light, then dark. "sunset" gives the same pair as "blue", which is why loading can
// keep a name it does not know.
INSTANTIATE_TEST_SUITE_P(Themes, Accent,
                         testing::Values(AccentCase{"blue", {"#3B8ED0", "#1F6AA5"}},
                                         AccentCase{"green", {"#2CC985", "#2FA572"}},
                                         AccentCase{"dark-blue", {"#3A7EBF", "#1F538D"}},
                                         AccentCase{"sunset", {"#3B8ED0", "#1F6AA5"}}));

struct PaletteCase {
    const char* window;
    const char* text;
    bool dark;
};

class PaletteDarkness : public testing::TestWithParam<PaletteCase> {};

// Darkness is judged from the window and text colours together. The palette is a local one, so the
// application's colours are not touched.
TEST_P(PaletteDarkness, WindowDarkerThanText) {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(GetParam().window));
    palette.setColor(QPalette::WindowText, QColor(GetParam().text));
    EXPECT_EQ(palette_is_dark(palette), GetParam().dark);
}

INSTANTIATE_TEST_SUITE_P(Palettes, PaletteDarkness,
                         testing::Values(PaletteCase{"#efefef", "#000000", false},
                                         PaletteCase{"#2d2d2d", "#ffffff", true},
                                         PaletteCase{"#0d1520", "#e2e8f0", true},
                                         PaletteCase{"#f0f4f8", "#1e293b", false}));

TEST(ThemeModule, OneSharedEngine) {
    // Equal addresses mean both calls return the same object, so a setting made through one is
    // seen through the other.
    EXPECT_EQ(&theme(), &theme());
}

// One flat colour throughout, so any sampled pixel can stand for the whole picture, also after
// scaling.
QImage png(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TEST(FluentIcon, LoadsFromTheIconFolderOnceFound) {
    test::TempDir dir;
    set_icon_dir("");
    EXPECT_TRUE(fluent_icon_image("probe_a.png").isNull());

    set_icon_dir(dir.path());
    EXPECT_TRUE(fluent_icon_image("").isNull());
    EXPECT_TRUE(fluent_icon_image("probe_a.png").isNull());  // a miss is not remembered
    // The file appears only after the lookup above has missed it; the next call must find it.
    ASSERT_TRUE(png(32, 32, Qt::red).save(QString::fromStdString(dir.file("probe_a.png"))));

    const QImage first = fluent_icon_image("probe_a.png");
    ASSERT_FALSE(first.isNull());
    // The file is 32x32, so this is the default size of 16 at work.
    EXPECT_EQ(first.size(), QSize(16, 16));
    EXPECT_EQ(first.pixelColor(8, 8), QColor(Qt::red));
    // Copies of a QImage share a cacheKey until one is changed, so equal keys show that the stored
    // image was returned and not a newly loaded one. Leaving the size out and giving 16 reach the
    // same entry.
    EXPECT_EQ(fluent_icon_image("probe_a.png", 16).cacheKey(), first.cacheKey());

    // The size is part of what is remembered, so 24 gets an image of its own.
    const QImage larger = fluent_icon_image("probe_a.png", 24);
    EXPECT_EQ(larger.size(), QSize(24, 24));
    EXPECT_NE(larger.cacheKey(), first.cacheKey());
    EXPECT_TRUE(fluent_icon_image("probe_a.png", 0).isNull());
}

TEST(FluentIcon, UnreadableFileIsNull) {
    test::TempDir dir;
    // The file exists but cannot be decoded, which has to end the same way as a missing one.
    dir.write("probe_broken.png", "not a picture");
    set_icon_dir(dir.path());
    EXPECT_TRUE(fluent_icon_image("probe_broken.png").isNull());
}

TEST(FluentIcon, WideFileIsSquashedToTheSquare) {
    test::TempDir dir;
    // Twice as wide as high: keeping the proportions would give 20x10.
    ASSERT_TRUE(png(40, 20, Qt::blue).save(QString::fromStdString(dir.file("probe_wide.png"))));
    set_icon_dir(dir.path());
    EXPECT_EQ(fluent_icon_image("probe_wide.png", 20).size(), QSize(20, 20));
}

// True if the first margin rows from the top and the first margin columns from the left are fully
// transparent. One index runs along both axes, so the image must be square.
bool column_or_row_clear(const QImage& image, int margin) {
    for (int i = 0; i < image.width(); ++i) {
        for (int m = 0; m < margin; ++m) {
            if (qAlpha(image.pixel(i, m)) != 0 || qAlpha(image.pixel(m, i)) != 0) {
                return false;
            }
        }
    }
    return true;
}

TEST(EmojiImage, DrawsWithAMarginAndCaches) {
    const QImage first = emoji_image("🚀");
    ASSERT_FALSE(first.isNull());
    // The default glyph size of 16 plus a margin of 2 on each side; further down, 24 becomes 28 in
    // the same way.
    EXPECT_EQ(first.size(), QSize(20, 20));
    EXPECT_TRUE(column_or_row_clear(first, 2));

    bool drawn = false;
    bool coloured = false;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            const QColor pixel = first.pixelColor(x, y);
            drawn = drawn || pixel.alpha() > 0;
            // A pixel counts as coloured when its channels differ, that is, when it is not grey.
            // Faint edge pixels are left out, as their colour says little.
            coloured = coloured || (pixel.alpha() > 128 &&
                                    (pixel.red() != pixel.green() || pixel.green() != pixel.blue()));
        }
    }
    EXPECT_TRUE(drawn);
    // Without the emoji font another font may draw the glyph in one colour, so only the shape can
    // be relied on then.
    if (QFontDatabase::families().contains(platform::EMOJI_FONT)) {
        EXPECT_TRUE(coloured);
    }

    EXPECT_EQ(emoji_image("🚀").cacheKey(), first.cacheKey());
    const QImage larger = emoji_image("🚀", 24);
    EXPECT_EQ(larger.size(), QSize(28, 28));
    EXPECT_NE(larger.cacheKey(), first.cacheKey());
}

TEST(EmojiImage, NothingToDrawIsNull) {
    EXPECT_TRUE(emoji_image("").isNull());
    EXPECT_TRUE(emoji_image("🚀", 0).isNull());
}

}  // namespace
}  // namespace orvane
