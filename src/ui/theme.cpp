/*
 * Keeps the chosen colours, layout, appearance and accent, and paints the application with them.
 * load_from_section() takes them from the settings, replaces what it cannot use with defaults and
 * calls apply(), which settles light or dark, sets style and palette, and tells the listener about
 * a switch. to_dict() gives the same section back for saving. Colours are handled as pairs, the
 * light shade first and the dark one second. One shared engine is reached through theme().
 */
#include "ui/theme.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QStyle>
#include <algorithm>
#include <cctype>
#include <span>

#include "platform/ui_fonts.h"
#include "ui/theme_desktop.h"

namespace orvane {
namespace {

constexpr std::string_view kFallbackLayout = "classic_sidebar";
constexpr std::string_view kFallbackAppearance = "Light";
constexpr std::string_view kFallbackColorTheme = "blue";

struct ColorTheme {
    std::string_view name;
    std::string_view light;
    std::string_view dark;
};

// The accents of the base colour themes users know from the settings file.
constexpr std::array<ColorTheme, 3> kColorThemes{{
    {"blue", "#3B8ED0", "#1F6AA5"},
    {"green", "#2CC985", "#2FA572"},
    {"dark-blue", "#3A7EBF", "#1F538D"},
}};

std::optional<std::string_view> find_hex(std::span<const NamedColor> table, std::string_view name) {
    for (const NamedColor& entry : table) {
        if (entry.name == name) {
            return entry.hex;
        }
    }
    return std::nullopt;
}

// The four-iterator form of std::equal also gives false for different lengths. The casts are
// needed because tolower() is undefined for negative char values.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool is_appearance(std::string_view key) {
    return std::any_of(APPEARANCE_MODES.begin(), APPEARANCE_MODES.end(),
                       [&](const AppearanceMode& mode) { return mode.key == key; });
}

bool is_layout(std::string_view key) {
    return std::any_of(LAYOUTS.begin(), LAYOUTS.end(), [&](const Layout& entry) { return entry.key == key; });
}

// A hand-edited file may hold anything: only a text counts.
std::string text_member(const Json& section, const char* key, std::string_view fallback) {
    const auto found = section.find(key);
    if (found == section.end() || !found->is_string()) {
        return std::string(fallback);
    }
    return found->get<std::string>();
}

// The value of one hex digit in either case, or -1: '7' gives 7, 'F' gives 15, 'g' gives -1.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

QColor qcolor(const std::string& hex) {
    return QColor(QString::fromStdString(hex));
}

}  // namespace

// Starts with every default colour, so a section only has to name those that differ.
ThemeEngine::ThemeEngine() {
    for (const NamedColor& entry : DEFAULT_COLORS) {
        colors.emplace(entry.name, entry.hex);
    }
}

ThemeEngine::~ThemeEngine() {
    delete watch_.data();
}

void ThemeEngine::load_from_section(const Json& section) {
    // theme_section is a reference that may point to this object, so it has to live as long.
    const Json empty = Json::object();
    const Json& theme_section = section.is_object() ? section : empty;
    const auto custom = theme_section.find("custom_colors");
    if (custom != theme_section.end() && custom->is_object()) {
        // Going through the known names ignores foreign keys in the file. A colour that is missing
        // or not a text keeps its present value, which after an earlier load need not be the
        // default; the three texts below fall back to constants instead.
        for (const NamedColor& entry : DEFAULT_COLORS) {
            const auto value = custom->find(std::string(entry.name));
            if (value != custom->end() && value->is_string()) {
                colors[std::string(entry.name)] = value->get<std::string>();
            }
        }
    }
    layout_key = text_member(theme_section, "layout_key", kFallbackLayout);
    // text_member() has dealt with missing and non-text values; this catches a text that names no
    // layout.
    if (!is_layout(layout_key)) {
        layout_key = kFallbackLayout;
    }
    appearance_mode = text_member(theme_section, "appearance_mode", kFallbackAppearance);
    if (!is_appearance(appearance_mode)) {
        appearance_mode = kFallbackAppearance;
    }
    color_theme = text_member(theme_section, "color_theme", kFallbackColorTheme);
    apply();
}

// Safe to repeat after any change of the members: it works everything out again from them.
void ThemeEngine::apply() {
    theme_desktop::remember_desktop_palette();  // before ours replaces it
    _follow_desktop(appearance_mode == "System");
    const bool was_dark = dark_;
    dark_ = _resolve_dark();
    // Without a widget application there is nothing to paint, but the dark flag is still settled
    // and the listener still told.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Fusion is the one built-in style that paints a dark palette faithfully on every system.
        if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0) {
            QApplication::setStyle("Fusion");
        }
        patch_toolkit_light_palette();
    }
    // Called last, when the new palette is already set, and only when light and dark changed
    // places. A new accent alone does not reach the listener.
    if (listener_ && dark_ != was_dark) {
        listener_(dark_);
    }
}

void ThemeEngine::patch_toolkit_light_palette() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return;
    }
    const QColor bg = qcolor(pick(UI_BG));
    const QColor card = qcolor(pick(UI_CARD));
    const QColor text = qcolor(pick(UI_TEXT));
    const QColor text2 = qcolor(pick(UI_TEXT2));
    const QColor border = qcolor(pick(UI_BORDER));
    const QColor accent_color = qcolor(pick(accent()));
    const QColor link = qcolor(pick(semantic_color("primary")));

    QPalette palette(card, bg);  // derives the bevel shades Fusion draws frames with
    palette.setColor(QPalette::Window, bg);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, card);
    palette.setColor(QPalette::AlternateBase, qcolor(pick(UI_LOG_BG)));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, card);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, card);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, text2);
    palette.setColor(QPalette::Mid, border);
    palette.setColor(QPalette::Highlight, accent_color);
    palette.setColor(QPalette::HighlightedText, QColor(Qt::white));
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::LinkVisited, link);
    // setColor() without a group sets the role for all groups, so the disabled shades have to come
    // after the calls above or they would be overwritten.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, text2);
    }
    QApplication::setPalette(palette);

    // Scroll areas paint their viewport themselves, and tool tips ignore the palette on some styles.
    const QString sheet = QString(
                              "QMainWindow, QDialog { background-color: %1; }\n"
                              "QScrollArea { background-color: %1; border: none; }\n"
                              "QScrollArea > QWidget > QWidget { background-color: %1; }\n"
                              "QToolTip { color: %2; background-color: %3; border: 1px solid %4; }\n")
                              .arg(bg.name(), text.name(), card.name(), border.name());
    // Setting a style sheet makes Qt restyle the widgets, so an unchanged one is not set again.
    if (qApp->styleSheet() != sheet) {
        qApp->setStyleSheet(sheet);
    }
}

const Layout& ThemeEngine::layout() const {
    for (const Layout& entry : LAYOUTS) {
        if (entry.key == layout_key) {
            return entry;
        }
    }
    // Reached only when layout_key names no known layout; the first one then stands in.
    return LAYOUTS.front();
}

Json ThemeEngine::to_dict() const {
    Json custom = Json::object();
    // Writes each known colour, changed or not, so the saved section is complete; other names in
    // the map are left out.
    for (const NamedColor& entry : DEFAULT_COLORS) {
        const auto value = colors.find(std::string(entry.name));
        custom[std::string(entry.name)] = value != colors.end() ? value->second : std::string(entry.hex);
    }
    return Json{{"custom_colors", custom},
                {"layout_key", layout_key},
                {"appearance_mode", appearance_mode},
                {"color_theme", color_theme}};
}

// A colour still at its default gets a separate shade for light mode, if the light table has one;
// a changed colour is used for both modes. Letter case does not count as a change: "#ABCDEF"
// stored as "#abcdef" is the same. A name that is neither stored nor known gives two empty texts.
ColorPair ThemeEngine::semantic_color(std::string_view name) const {
    const std::optional<std::string_view> fallback = find_hex(DEFAULT_COLORS, name);
    const auto stored = colors.find(std::string(name));
    const std::string value =
        stored != colors.end() ? stored->second : std::string(fallback.value_or(std::string_view()));
    const std::optional<std::string_view> light_shade = find_hex(UI_LIGHT_SEMANTIC, name);
    if (fallback && light_shade && same_ignoring_case(value, *fallback)) {
        return {std::string(*light_shade), value};
    }
    return {value, value};
}

// Moves each channel towards white by the given share of the distance left. "#3B8ED0" with 0.5: 59
// becomes 157, 142 becomes 198, 208 becomes 231, which gives "#9dc6e7". Text that is too short or
// has a wrong digit comes back unchanged, and characters after the seventh are dropped.
std::string ThemeEngine::lighten(std::string_view hex, double factor) {
    if (hex.size() < 7) {
        return std::string(hex);
    }
    int channels[3] = {};
    for (int i = 0; i < 3; ++i) {
        // Skips the leading sign: the digit pairs sit at positions 1-2, 3-4 and 5-6.
        const int high = hex_digit(hex[1 + 2 * i]);
        const int low = hex_digit(hex[2 + 2 * i]);
        if (high < 0 || low < 0) {
            return std::string(hex);
        }
        const int c = high * 16 + low;
        // The cast drops the fraction. The clamp matters for factors outside 0 to 1: with -1, 59
        // would become -137 and is held at 0.
        channels[i] = std::clamp(static_cast<int>(c + (255 - c) * factor), 0, 255);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "#";
    for (const int c : channels) {
        out += kDigits[c / 16];
        out += kDigits[c % 16];
    }
    return out;
}

ColorPair ThemeEngine::accent() const {
    const auto found = std::find_if(kColorThemes.begin(), kColorThemes.end(),
                                    [&](const ColorTheme& entry) { return entry.name == color_theme; });
    // Loading does not check the accent's name, so an unknown one is met here and gets the first
    // entry. The name itself stays in color_theme and is saved again as it was.
    const ColorTheme& chosen = found != kColorThemes.end() ? *found : kColorThemes.front();
    return {std::string(chosen.light), std::string(chosen.dark)};
}

bool ThemeEngine::_resolve_dark() const {
    if (appearance_mode == "Dark") {
        return true;
    }
    // The desktop is asked only in System mode; other values apart from "Dark" mean light.
    return appearance_mode == "System" && desktop_prefers_dark();
}

// Built on the first call and shared from then on, so all callers see the same colours.
ThemeEngine& theme() {
    static ThemeEngine engine;
    return engine;
}

void apply_platform_fonts() {
    // Without this, fallback on Linux picks the Japanese forms of the shared Han characters.
    QFont font = QApplication::font();
    // The present family stays first, so the other two serve only characters it lacks.
    font.setFamilies({font.family(), QString(platform::CJK_FONT), QString(platform::EMOJI_FONT)});
    QApplication::setFont(font);
}

}  // namespace orvane
