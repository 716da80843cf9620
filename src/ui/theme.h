#pragma once

#include <QImage>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_manager.h"

namespace orvane {

// A colour for each appearance. Qt has no such notion, so widgets take `ThemeEngine::pick` of it.
struct ColorPair {
    std::string light;
    std::string dark;
    bool operator==(const ColorPair&) const = default;
};

struct NamedColor {
    std::string_view name;
    std::string_view hex;
};

// The six custom colours and their defaults, in the order the settings file lists them.
inline constexpr std::array<NamedColor, 6> DEFAULT_COLORS{{
    {"primary", "#38BDF8"},
    {"success", "#22C55E"},
    {"warning", "#F59E0B"},
    {"danger", "#EF4444"},
    {"bg_card", "#1C2B3E"},
    {"text_primary", "#E2E8F0"},
}};

// Darker shades of the defaults, for text on a light background.
inline constexpr std::array<NamedColor, 4> UI_LIGHT_SEMANTIC{{
    {"primary", "#0284c7"},
    {"success", "#16a34a"},
    {"warning", "#d97706"},
    {"danger", "#dc2626"},
}};

// Window chrome, fixed.
inline const ColorPair UI_BG{"#f0f4f8", "#0d1520"};
inline const ColorPair UI_HEADER{"#eef5fc", "#111b2a"};
inline const ColorPair UI_CARD{"#ffffff", "#151f2e"};
inline const ColorPair UI_BORDER{"#d8e2ec", "#1e3048"};
inline const ColorPair UI_TEXT{"#1e293b", "#e2e8f0"};
inline const ColorPair UI_TEXT2{"#64748b", "#7a8ba0"};
inline const ColorPair UI_NAV_ACTIVE{"#dcecfb", "#1e3048"};
inline const ColorPair UI_HOVER{"#e4eef8", "#1c2b3e"};
inline const ColorPair UI_SEP{"#e2ecf6", "#1e3048"};
inline const ColorPair UI_LOG_BG{"#f6f9fc", "#151f2e"};
inline const ColorPair UI_DANGER_TXT{"#dc2626", "#fca5a5"};

struct Layout {
    std::string_view key;
    std::string_view name;         // catalogue text, to be passed through `_`
    std::string_view sidebar_pos;  // "left", "right" or "top"
    int sidebar_width;             // below 100 a side bar shows icons only
};

// In the order of the layout selector; the first one is the fallback.
inline constexpr std::array<Layout, 4> LAYOUTS{{
    {"classic_sidebar", "📋 经典侧边栏", "left", 200},
    {"compact_sidebar", "📏 紧凑图标栏", "left", 70},
    {"right_sidebar", "📌 右侧侧边栏", "right", 200},
    {"top_nav", "🔝 顶部导航栏", "top", 200},
}};

struct AppearanceMode {
    std::string_view key;   // stored in the settings
    std::string_view name;  // catalogue text
};

inline constexpr std::array<AppearanceMode, 3> APPEARANCE_MODES{{
    {"Light", "☀️ 浅色"},
    {"Dark", "🌙 深色"},
    {"System", "🖥️ 跟随系统"},
}};

struct EmojiIcon {
    std::string_view emoji;
    std::string_view file;
};

// Button prefixes that have a colour icon file; keys must match exactly, variation selector included.
inline constexpr std::array<EmojiIcon, 22> EMOJI_ICON_MAP{{
    {"\U0001F4CA", "dashboard.png"},
    {"\u2699\uFE0F", "settings.png"},
    {"\U0001F916", "robot.png"},
    {"\U0001F4BE", "save.png"},
    {"\U0001F527", "wrench.png"},
    {"\u2139\uFE0F", "info.png"},
    {"\u25B6", "play.png"},
    {"\u23F9", "stop.png"},
    {"\U0001F504", "restart.png"},
    {"\U0001F4E6", "package.png"},
    {"\U0001F4CB", "logs.png"},
    {"\U0001F6E0", "tools.png"},
    {"\U0001F4C2", "folder.png"},
    {"\U0001F648", "hide.png"},
    {"\u2795", "add.png"},
    {"\u270F\uFE0F", "edit.png"},
    {"\U0001F5D1\uFE0F", "trash.png"},
    {"\U0001F4E4", "upload.png"},
    {"\U0001F50D", "search.png"},
    {"\U0001F4D0", "ruler.png"},
    {"\U0001F313", "moon.png"},
    {"\U0001F30D", "globe.png"},
}};

// The current look: custom colours, layout, appearance and base colour theme.
class ThemeEngine {
public:
    ThemeEngine();
    ~ThemeEngine();
    ThemeEngine(const ThemeEngine&) = delete;
    ThemeEngine& operator=(const ThemeEngine&) = delete;

    std::map<std::string, std::string> colors;  // name of DEFAULT_COLORS -> colour text
    std::string layout_key = "classic_sidebar";
    std::string appearance_mode = "Light";
    std::string color_theme = "blue";

    // Takes the settings' theme section (unknown or mistyped values fall back), then applies it.
    void load_from_section(const Json& section);
    // Puts appearance and base colour theme into effect for every existing and later widget.
    void apply();
    // Sets qApp's palette and style sheet from the chrome colours of the resolved appearance.
    void patch_toolkit_light_palette();
    // The LAYOUTS record of `layout_key`, the classic one when the key is unknown.
    const Layout& layout() const;
    // The theme section to store with `save_theme`.
    Json to_dict() const;
    // A kept default gives (darker light shade, default); a chosen colour comes back in both members.
    ColorPair semantic_color(std::string_view name) const;
    // Moves each channel towards white by `factor`; an unreadable colour comes back unchanged.
    static std::string lighten(std::string_view hex, double factor = 0.25);

    // Whether the last apply (or a later desktop change under "System") settled on dark.
    bool is_dark() const { return dark_; }
    // The member of `pair` for the current appearance.
    const std::string& pick(const ColorPair& pair) const { return dark_ ? pair.dark : pair.light; }
    // The accent of `color_theme` (default fill of buttons, switches, selections); blue when unknown.
    ColorPair accent() const;
    // Called with the new darkness whenever it changes, so widgets with painted colours can follow.
    void set_appearance_listener(std::function<void(bool dark)> listener) { listener_ = std::move(listener); }

private:
    bool _resolve_dark() const;
    void _follow_desktop(bool on);
    void _desktop_changed();

    bool dark_ = false;
    std::function<void(bool)> listener_;
    QPointer<QObject> watch_;  // lives under qApp, so it never outlives the event loop's owner
};

// The program's one engine, made on first use.
ThemeEngine& theme();

// The desktop's dark setting: the system's own, else the XDG portal's, else the desktop palette's.
bool desktop_prefers_dark();
// Whether a palette is a dark one (its window is darker than its text).
bool palette_is_dark(const QPalette& palette);

struct PrefixSplit {
    std::optional<std::string> icon;
    std::string rest;
    bool operator==(const PrefixSplit&) const = default;
};

// "📦 Install" -> ("📦", "Install"); a first word with any letter or digit is no icon prefix.
PrefixSplit split_prefix_icon(const std::string& text);
// The icon file of an emoji prefix in EMOJI_ICON_MAP, empty when it has none.
std::string_view emoji_icon_file(std::string_view emoji);

// The folder the colour icon files are read from.
void set_icon_dir(const std::string& folder);
// The icon file scaled to size x size, cached for the run; null when missing or unreadable.
QImage fluent_icon_image(const std::string& file_name, int size = 16);
// The emoji drawn with the emoji font on a transparent (size + 4) square, cached; null on failure.
QImage emoji_image(const std::string& emoji, int size = 16);

// Fonts that carry Chinese glyphs and colour emoji on this system.
void apply_platform_fonts();

}  // namespace orvane
