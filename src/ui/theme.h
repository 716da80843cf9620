#pragma once

#include "config/config_manager.h"

namespace orvane {

// Appearance, colour theme, layout and custom colours, loaded from the settings' theme section
// before any window exists.
class ThemeEngine {
public:
    void load(const Json& theme_section);
    Json state() const { return theme_; }
    std::string appearance_mode() const { return theme_.value("appearance_mode", "Light"); }
    std::string layout_key() const { return theme_.value("layout_key", "classic_sidebar"); }

private:
    Json theme_ = Json::object();
};

// Fonts that carry Chinese glyphs and colour emoji on this system.
void apply_platform_fonts();

}  // namespace orvane
