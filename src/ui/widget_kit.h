#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <functional>

#include "config/config_manager.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QWidget;

namespace orvane {

class Dialogs;
class WindowVariable;

// The look of a button made from an emoji-prefixed text: an image and the rest, or the whole text.
struct IconButtonOptions {
    QImage image;
    QString text;
};

// The builders and small services every page and dialog of the window uses.
namespace kit {

// A card stacked in `parent`'s column, with an optional title; returns its body for the caller's content.
QWidget* make_card(QWidget* parent, const QString& title = {});
// One labelled field ("entry", "spinbox" or "combo") in `parent`'s grid; returns the row.
QWidget* make_form_row(QWidget* parent, const QString& label, WindowVariable* variable,
                       const QString& widget_type = "entry", const Json& options = nullptr, int row = 0,
                       int column = 0);
IconButtonOptions icon_button_kw(const QString& text, int size = 16);
// Puts the options on a button (image and words, or the whole text).
void apply_icon_options(QAbstractButton* button, const IconButtonOptions& options, int size);
// Both of the above: the button shows `text` with its emoji as an icon of `size`.
void set_icon_text(QAbstractButton* button, const QString& text, int size);

// A button of the pages: `text` with its emoji as an icon of `icon_px` (0: the text as it is), at
// `size` (a zero width lets the text decide), running `action` through the callback error report.
QPushButton* button(QWidget* parent, const char* name, const QString& text, QSize size, int font_px,
                    std::function<void()> action, const char* where, int icon_px = 0);
// The outline look of secondary buttons.
void outline(QWidget* widget, int font_px = 12);
// A label of the pages, in the secondary text colour when `secondary`.
QLabel* label(QWidget* parent, const QString& text, int font_px, bool secondary = false);

void browse_dir(Dialogs& dialogs, QWidget* parent, WindowVariable* variable, const QString& title = {});
void copy_to_clipboard(Dialogs& dialogs, QWidget* parent, const QString& text);
void open_url(const QString& address);

}  // namespace kit
}  // namespace orvane
