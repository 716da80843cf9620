#pragma once

#include <QFont>
#include <QString>
#include <optional>

#include "ui/theme.h"

class QComboBox;
class QWidget;

namespace orvane {

// How a widget paints itself, with a colour per appearance. Qt style sheets know one colour, so
// the look is kept on the widget and turned into its sheet again whenever the appearance changes.
struct Look {
    std::optional<ColorPair> background = std::nullopt;  // none: transparent
    std::optional<ColorPair> text = std::nullopt;
    std::optional<ColorPair> hover = std::nullopt;  // background under the mouse
    std::optional<ColorPair> border = std::nullopt;
    std::optional<ColorPair> selection = std::nullopt;  // highlighted item of a list, white text on it
    int border_width = 0;
    int radius = 0;
    int font_px = 0;  // 0: inherited
    bool bold = false;
    QString extra = {};  // further declarations, e.g. "text-align: left; padding-left: 10px;"
};

// One colour for both appearances.
inline ColorPair same(const std::string& color) {
    return {color, color};
}
// Text on the coloured buttons and bars, in both appearances.
inline const ColorPair kWhite = same("#ffffff");

void set_look(QWidget* widget, const Look& look);
// The drop-down list of a selector: card colours and readable text in both appearances, whatever
// colours the closed selector has (its text colour would otherwise reach the list).
void set_popup_look(QComboBox* combo, int font_px);
// Re-applies every look under `root` (root included) for the current appearance.
void refresh_looks(QWidget* root);
// The fixed-width font of logs and addresses ("Consolas", or this system's own) at `px` pixels.
QFont monospace_font(int px);
// The font of the widget at `px` pixels.
void set_font_px(QWidget* widget, int px, bool bold = false);

}  // namespace orvane
