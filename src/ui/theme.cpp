#include "ui/theme.h"

#include <QApplication>
#include <QFont>

#include "platform/ui_fonts.h"

namespace orvane {

void ThemeEngine::load(const Json& theme_section) {
    theme_ = theme_section.is_object() ? theme_section : Json::object();
    for (const char* key : {"appearance_mode", "layout_key", "color_theme"}) {
        if (theme_.contains(key) && !theme_[key].is_string()) {
            theme_.erase(key);  // a hand-edited file must not break the start
        }
    }
}

void apply_platform_fonts() {
    // Without this, fallback on Linux picks the Japanese forms of the shared Han characters.
    QFont font = QApplication::font();
    font.setFamilies({font.family(), QString(platform::CJK_FONT), QString(platform::EMOJI_FONT)});
    QApplication::setFont(font);
}

}  // namespace orvane
