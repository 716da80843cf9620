/*
 * Turns a Look into a Qt style sheet for the current appearance and keeps the Look on the widget
 * as a dynamic property. set_look() stores and applies it; after a change of appearance,
 * refresh_looks() walks a widget tree and rebuilds each sheet from the stored value. The remaining
 * functions set fonts and style the drop-down list of a selector.
 */
#include "ui/look.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QStyledItemDelegate>
#include <QVariant>
#include <QWidget>
#include <atomic>

#include "platform/ui_fonts.h"

// Lets QVariant carry a Look. The macro must stand outside any namespace and before the first use
// of the type in a QVariant.
Q_DECLARE_METATYPE(orvane::Look)

namespace orvane {
namespace {

constexpr const char* kLookProperty = "orvane_look";

QString color(const ColorPair& pair) {
    return QString::fromStdString(theme().pick(pair));
}

// A sheet on a widget also reaches its children; naming the widget keeps it to that one.
QString selector_of(QWidget* widget) {
    // Shared by all unnamed widgets, which become look_1, look_2 and so on. The name stays on the
    // widget, so later calls build the same selector.
    static std::atomic<int> next{0};
    if (widget->objectName().isEmpty()) {
        widget->setObjectName(QStringLiteral("look_%1").arg(++next));
    }
    return QStringLiteral("#%1").arg(widget->objectName());
}

// Builds the complete sheet anew from the look and the current theme; nothing of the widget's
// earlier sheet is kept.
QString sheet_for(QWidget* widget, const Look& look) {
    const QString self = selector_of(widget);
    QString body;
    body += look.background ? QStringLiteral("background-color: %1;").arg(color(*look.background))
                            : QStringLiteral("background-color: transparent;");
    if (look.text) {
        body += QStringLiteral("color: %1;").arg(color(*look.text));
    }
    // A border needs both a colour and a width above 0; with only one of them the sheet says
    // "border: none".
    if (look.border && look.border_width > 0) {
        body += QStringLiteral("border: %1px solid %2;").arg(look.border_width).arg(color(*look.border));
    } else {
        body += QStringLiteral("border: none;");
    }
    if (look.radius > 0) {
        body += QStringLiteral("border-radius: %1px;").arg(look.radius);
    }
    if (look.font_px > 0) {
        body += QStringLiteral("font-size: %1px;").arg(look.font_px);
    }
    if (look.bold) {
        body += QStringLiteral("font-weight: bold;");
    }
    if (look.selection) {
        body += QStringLiteral("selection-background-color: %1; selection-color: #ffffff;")
                    .arg(color(*look.selection));
    }
    // Comes last in the rule, so a declaration here overrides the same property set above.
    body += look.extra;
    QString sheet = QStringLiteral("%1 { %2 }\n").arg(self, body);
    // Hover and disabled rules are written only for buttons and selectors; a hover colour on a
    // label, for example, has no effect.
    const bool clickable = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget);
    if (look.hover && clickable) {
        sheet += QStringLiteral("%1:hover { background-color: %2; }\n").arg(self, color(*look.hover));
    }
    if (clickable) {
        // A disabled button must look disabled whatever its colours.
        const std::string fill = look.background ? theme().pick(*look.background) : std::string();
        // Without a background the disabled widget stays transparent and takes the secondary text
        // colour, since near-white text is meant for a filled one.
        const QString faded = fill.empty() ? QStringLiteral("transparent")
                                           : QString::fromStdString(ThemeEngine::lighten(fill, 0.45));
        // Follows the hover rule because the later of two equally specific rules wins: a disabled
        // button under the mouse keeps its faded look.
        sheet += QStringLiteral("%1:disabled { background-color: %2; color: %3; }\n")
                     .arg(self, faded, color(look.background ? same("#f8fafc") : UI_TEXT2));
    }
    return sheet;
}

}  // namespace

// The look is stored even when the sheet is unchanged, as two looks can give the same sheet in one
// appearance and differ in the other.
void set_look(QWidget* widget, const Look& look) {
    widget->setProperty(kLookProperty, QVariant::fromValue(look));
    const QString sheet = sheet_for(widget, look);
    if (widget->styleSheet() != sheet) {  // a new sheet restyles the widget, even the same one
        widget->setStyleSheet(sheet);
    }
}

void set_popup_look(QComboBox* combo, int font_px) {
    // The default menu-like delegate paints the items with the selector's own colours (white on the
    // accent); a plain one paints them with the list's.
    combo->setItemDelegate(new QStyledItemDelegate(combo));
    // The list is a descendant of the selector, so refresh_looks() on the window finds the look
    // stored on it as well.
    QAbstractItemView* list = combo->view();
    QFont font = list->font();
    font.setPixelSize(font_px);
    list->setFont(font);
    // The list's own sheet, since the selector's text colour would reach it otherwise.
    set_look(list, {.background = UI_CARD,
                    .text = UI_TEXT,
                    .border = UI_BORDER,
                    .selection = theme().accent(),
                    .border_width = 1});
}

void refresh_looks(QWidget* root) {
    if (root == nullptr) {
        return;
    }
    // findChildren() searches all levels but leaves out the root itself, hence the prepend.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        const QVariant stored = widget->property(kLookProperty);
        // Widgets that never went through set_look() have no such property and keep their own
        // sheets.
        if (stored.isValid()) {
            widget->setStyleSheet(sheet_for(widget, stored.value<Look>()));
        }
    }
}

QFont monospace_font(int px) {
    QFont mono(QStringLiteral("Consolas"));
    // The families are tried in this order; the style hint below guides Qt's choice when none of
    // them is installed.
    mono.setFamilies({QStringLiteral("Consolas"), QString::fromUtf8(platform::MONOSPACE_FONT),
                      QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(px);
    return mono;
}

// Changes a copy of the widget's font, so family and other attributes stay. A font size in the
// widget's style sheet takes precedence over this one.
void set_font_px(QWidget* widget, int px, bool bold) {
    QFont font = widget->font();
    font.setPixelSize(px);
    font.setBold(bold);
    widget->setFont(font);
}

}  // namespace orvane
