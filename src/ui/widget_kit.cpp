/*
 * Builds the window's common widgets (cards, labelled form rows, buttons, labels) and offers a few
 * small services around dialogs, clipboard and links. Each widget gets a Qt parent, which owns it.
 * Cards are stacked in the parent's vertical layout and form rows placed in its grid, each layout
 * being created on first use and then shared by later calls. The value of a form field lives in a
 * WindowVariable that the caller keeps, and button clicks run through guarded.
 */
#include "ui/widget_kit.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/callback_guard.h"
#include "ui/dialogs/dialogs.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/window_variable.h"

namespace orvane::kit {
namespace {

// The parent must have either no layout or a vertical one, because Qt does not install a second
// layout on a widget that already has one.
QVBoxLayout* column_of(QWidget* parent) {
    if (auto* existing = qobject_cast<QVBoxLayout*>(parent->layout())) {
        return existing;
    }
    return new QVBoxLayout(parent);
}

// Only a grid created here has its margins and spacing cleared; one the caller installed keeps its
// own.
QGridLayout* grid_of(QWidget* parent) {
    if (auto* existing = qobject_cast<QGridLayout*>(parent->layout())) {
        return existing;
    }
    auto* grid = new QGridLayout(parent);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

// The fallback also covers options that are no object and a value that is no number.
long long option_number(const Json& options, const char* key, long long fallback) {
    if (options.is_object() && options.contains(key) && options[key].is_number()) {
        return options[key].get<long long>();
    }
    return fallback;
}

// Empty counts as 0; other text that is no number throws.
long long spin_value(const WindowVariable& variable) {
    // integer() throws on blank text, so a cleared field is caught first; pressing + there gives 1
    // under the default limits.
    return variable.text().trimmed().isEmpty() ? 0 : variable.integer();
}

// Accepts "font" as a family name or as an array such as ["Arial", 13], which sets the family and
// 13 pixels. It starts from the entry's present font, so whatever is not given stays as it was.
void apply_entry_font(QLineEdit* entry, const Json& options) {
    if (!options.is_object() || !options.contains("font")) {
        return;
    }
    const Json& font = options["font"];
    QFont chosen = entry->font();
    if (font.is_string()) {
        chosen.setFamily(qs(font.get<std::string>()));
    } else if (font.is_array() && !font.empty() && font[0].is_string()) {
        chosen.setFamily(qs(font[0].get<std::string>()));
        if (font.size() > 1 && font[1].is_number()) {
            chosen.setPixelSize(font[1].get<int>());
        }
    }
    entry->setFont(chosen);
}

}  // namespace

QWidget* make_card(QWidget* parent, const QString& title) {
    auto* card = new QFrame(parent);
    set_look(card, {.background = UI_CARD, .border = UI_BORDER, .border_width = 1, .radius = 12});
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Without a title both the heading and the separator line are left out, and the body starts at
    // the top of the card.
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title, card);
        heading->setObjectName("card_title");
        set_font_px(heading, 14, true);
        heading->setContentsMargins(18, 14, 18, 10);
        layout->addWidget(heading);
        auto* line = new QFrame(card);
        line->setFixedHeight(1);
        set_look(line, {.background = UI_SEP});
        auto* line_row = new QHBoxLayout;
        line_row->setContentsMargins(18, 0, 18, 0);
        line_row->addWidget(line);
        layout->addLayout(line_row);
    }
    auto* body = new QWidget(card);
    body->setObjectName("card_body");
    // Lets the card's own background and rounded corners show through the body.
    body->setAttribute(Qt::WA_TranslucentBackground);
    body->setContentsMargins(18, 14, 18, 14);  // callers give the body its own layout
    layout->addWidget(body, 1);

    // The card goes to the end of the parent's column with a gap of 14 after it, so the order of
    // calls is the order on the page.
    QVBoxLayout* stack = column_of(parent);
    stack->addWidget(card);
    stack->addSpacing(14);
    return body;
}

// The meaning of `options` depends on the type: an object with "font" for an entry, an object with
// "from_" and "to" for a spinbox, an array of strings for a combo. A null variable leaves the
// field unbound and a spinbox without its buttons. An unknown type gives a row with just the
// caption.
QWidget* make_form_row(QWidget* parent, const QString& label, WindowVariable* variable,
                       const QString& widget_type, const Json& options, int row, int column) {
    QGridLayout* grid = grid_of(parent);
    auto* frame = new QWidget(parent);
    auto* line = new QHBoxLayout(frame);
    line->setContentsMargins(8, 6, 8, 6);
    line->setSpacing(8);
    grid->addWidget(frame, row, column);
    grid->setColumnStretch(column, 1);

    auto* caption = new QLabel(label, frame);
    set_font_px(caption, 12);
    caption->setFixedWidth(100);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(caption);

    if (widget_type == "entry" || widget_type == "spinbox") {
        auto* entry = new QLineEdit(frame);
        entry->setFixedHeight(32);
        if (variable) {
            variable->bind(entry);
        }
        if (widget_type == "entry") {
            apply_entry_font(entry, options);
        }
        line->addWidget(entry, 1);
        if (widget_type == "spinbox" && variable) {
            // The limits are read once and copied into the handlers, so `options` need not outlive
            // this call. They apply to the button steps only; typed text is not clamped here.
            const long long upper = option_number(options, "to", 99999);
            const long long lower = option_number(options, "from_", 0);
            auto* buttons = new QVBoxLayout;
            buttons->setSpacing(1);
            buttons->setContentsMargins(0, 0, 0, 0);
            auto* plus = new QPushButton("+", frame);
            auto* minus = new QPushButton("-", frame);
            for (QPushButton* button : {plus, minus}) {
                // Two buttons of 15 with a gap of 1 make 31, which fits beside the field's height
                // of 32.
                button->setFixedSize(28, 15);
                set_look(button, {.background = UI_HOVER,
                                  .text = UI_TEXT,
                                  .hover = UI_NAV_ACTIVE,
                                  .radius = 3,
                                  .font_px = 10,
                                  .extra = "padding: 0px;"});
                buttons->addWidget(button);
            }
            // The frame is the connection's context, so the handler goes away with the row, but
            // the variable is held as a plain pointer and must live as long as the row does. With
            // an upper limit of 10, a typed 50 becomes 10 on the next press. Text that is no
            // number makes spin_value throw inside guarded.
            QObject::connect(
                plus, &QPushButton::clicked, frame,
                guarded(
                    [variable, upper] { variable->set_integer(std::min(spin_value(*variable) + 1, upper)); },
                    "spin button +"));
            // The mirror of the step above: with a lower limit of 0, a blank field becomes max(-1,
            // 0) = 0.
            QObject::connect(
                minus, &QPushButton::clicked, frame,
                guarded(
                    [variable, lower] { variable->set_integer(std::max(spin_value(*variable) - 1, lower)); },
                    "spin button -"));
            line->addLayout(buttons);
        }
    } else if (widget_type == "combo") {
        auto* combo = new QComboBox(frame);
        combo->setFixedHeight(32);
        if (options.is_array()) {
            for (const Json& choice : options) {
                if (choice.is_string()) {
                    combo->addItem(qs(choice.get<std::string>()));
                }
            }
        }
        // Binding comes after the choices are added, because it looks the variable's text up among
        // them to select the current one.
        if (variable) {
            variable->bind(combo);
        }
        line->addWidget(combo, 1);
    }
    return frame;
}

// Tries the icon file for the emoji first and the drawn emoji second. The emoji is cut from the
// text only when one of them gave an image; otherwise the whole text is returned, so the symbol is
// not lost.
IconButtonOptions icon_button_kw(const QString& text, int size) {
    const PrefixSplit split = split_prefix_icon(text.toStdString());
    if (split.icon) {
        QImage image;
        const std::string_view file = emoji_icon_file(*split.icon);
        if (!file.empty()) {
            image = fluent_icon_image(std::string(file), size);
        }
        if (image.isNull()) {
            image = emoji_image(*split.icon, size);
        }
        if (!image.isNull()) {
            return {image, qs(split.rest)};
        }
    }
    return {QImage(), text};
}

void apply_icon_options(QAbstractButton* button, const IconButtonOptions& options, int size) {
    button->setText(options.text);
    if (!options.image.isNull()) {
        button->setIcon(QIcon(QPixmap::fromImage(options.image)));
        // A button has an icon size of its own from the style, so it is set to the size the image
        // was made for.
        button->setIconSize(QSize(size, size));
    }
}

void set_icon_text(QAbstractButton* button, const QString& text, int size) {
    apply_icon_options(button, icon_button_kw(text, size), size);
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, QSize size, int font_px,
                    std::function<void()> action, const char* where, int icon_px) {
    auto* made = new QPushButton(parent);
    made->setObjectName(name);
    if (icon_px > 0) {
        set_icon_text(made, text, icon_px);
    } else {
        made->setText(text);
    }
    // A dimension of zero is left to the layout: {0, 28} fixes the height and lets the text decide
    // the width.
    if (size.width() > 0) {
        made->setFixedWidth(size.width());
    }
    if (size.height() > 0) {
        made->setFixedHeight(size.height());
    }
    set_font_px(made, font_px);
    // With the button itself as context, the connection and the stored action end together with
    // it.
    QObject::connect(made, &QPushButton::clicked, made, guarded(std::move(action), where));
    return made;
}

// The padding is on the sides only, which leaves the height of low buttons to the text.
void outline(QWidget* widget, int font_px) {
    set_look(widget, {.text = {{"#1e293b", "#e2e8f0"}},
                      .hover = {{"#e4eef8", "#1c2b3e"}},
                      .border = UI_BORDER,
                      .border_width = 1,
                      .radius = 6,
                      .font_px = font_px,
                      .extra = "padding: 0px 8px;"});
}

QLabel* label(QWidget* parent, const QString& text, int font_px, bool secondary) {
    auto* made = new QLabel(text, parent);
    if (secondary) {
        set_look(made, {.text = UI_TEXT2, .font_px = font_px});
    } else {
        set_font_px(made, font_px);
    }
    return made;
}

// A cancelled dialog leaves the variable as it was. A chosen folder goes through set_text, so
// fields bound to the variable show it too.
void browse_dir(Dialogs& dialogs, QWidget* parent, WindowVariable* variable, const QString& title) {
    const std::optional<QString> chosen = dialogs.choose_folder(parent, title);
    if (chosen && variable) {
        variable->set_text(*chosen);
    }
}

// The confirmation box shows the copied text itself as its message.
void copy_to_clipboard(Dialogs& dialogs, QWidget* parent, const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    dialogs.info(parent, _q("已复制"), text);
}

void open_url(const QString& address) {
    try {
        QDesktopServices::openUrl(QUrl(address));
    } catch (...) {
        // no browser: nothing to do
    }
}

}  // namespace orvane::kit
