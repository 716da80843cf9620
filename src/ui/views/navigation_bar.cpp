/*
 * Builds the navigation as a column at the side or a row along the top, as the layout asks. The
 * constructor settles the form once, and the page buttons are then made in the order of NAV_ITEMS
 * and kept by key. A click only reports the key through on_choose_; the highlight moves when mark
 * is called, so the owner decides which page counts as shown. The delete button is kept apart from
 * the page buttons and has its own callback.
 */
#include "ui/views/navigation_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/theme.h"
#include "ui/views/pages.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// Gives the unmarked look of a page button. Building and mark both start from it, so a change here
// holds for both. Compact buttons get no padding, as they hold just a centred icon.
Look nav_look(bool compact, bool top) {
    Look look{.text = UI_TEXT, .hover = UI_HOVER, .radius = compact ? 10 : 8, .font_px = 12};
    if (!compact) {
        look.extra = top ? "padding: 0px 10px;" : "text-align: left; padding-left: 12px;";
    }
    return look;
}

QString nav_text(const NavItem& item) {
    return QString::fromUtf8(item.icon) + " " + _q(item.label);
}

// The compact form: the colour icon, else the emoji drawn, else the emoji as text.
void make_compact(QAbstractButton* button, const std::string& emoji, int size) {
    // An empty name means that there is no icon file for this emoji, so loading is skipped and the
    // emoji is drawn instead.
    const std::string_view file = emoji_icon_file(emoji);
    QImage image = file.empty() ? QImage() : fluent_icon_image(std::string(file), size);
    if (image.isNull()) {
        image = emoji_image(emoji, size);
    }
    if (image.isNull()) {
        button->setText(QString::fromStdString(emoji));
    } else {
        button->setIcon(QIcon(QPixmap::fromImage(image)));
        button->setIconSize(QSize(size, size));
    }
}

}  // namespace

// Compact means a side bar narrower than 100: a width of 99 gives icons only, 100 gives the full
// form, and a top bar is never compact whatever its width. compact_ is declared before top_ and so
// is initialised first, which is why it tests the layout again instead of reading top_.
NavigationBar::NavigationBar(const Layout& layout, std::function<void(const std::string&)> on_choose,
                             std::function<void()> on_delete, QWidget* parent)
    : QFrame(parent),
      on_choose_(std::move(on_choose)),
      on_delete_(std::move(on_delete)),
      compact_(layout.sidebar_pos != "top" && layout.sidebar_width < 100),
      top_(layout.sidebar_pos == "top") {
    set_look(this, {.background = UI_CARD, .border = UI_BORDER, .border_width = 1, .radius = 12});
    if (top_) {
        _build_top();
    } else {
        _build_side(layout);
    }
}

QPushButton* NavigationBar::_page_button(const char* key) {
    auto* button = new QPushButton(this);
    button->setObjectName(QString("nav_") + key);
    const std::string page = key;
    // The key is copied into the handler as a string. on_choose_ is looked up at the click, not
    // now, and must hold a function by then.
    connect(button, &QPushButton::clicked, button, guarded([this, page] { on_choose_(page); }, "navigation"));
    buttons_[key] = button;
    return button;
}

void NavigationBar::_build_side(const Layout& layout) {
    setObjectName("sidebar");
    setFixedWidth(layout.sidebar_width);
    auto* column = new QVBoxLayout(this);
    // Compact buttons have a fixed size and are centred, so they need no side margins; full ones
    // fill the width between margins of 8.
    column->setContentsMargins(compact_ ? 0 : 8, 0, compact_ ? 0 : 8, compact_ ? 14 : 16);
    column->setSpacing(0);
    if (compact_) {
        column->addSpacing(12);
    } else {
        auto* caption = new QLabel(_q("导航菜单"), this);
        set_look(caption, {.text = UI_TEXT2, .font_px = 10});
        caption->setContentsMargins(8, 16, 0, 5);
        column->addWidget(caption);
    }
    for (const NavItem& item : NAV_ITEMS) {
        QPushButton* button = _page_button(item.key);
        if (compact_) {
            make_compact(button, item.icon, 24);
            button->setFixedSize(48, 44);
            // The compact form shows no label, so the tooltip is where the page's name can be
            // read.
            button->setToolTip(_q(item.label));
            column->addSpacing(3);
            column->addWidget(button, 0, Qt::AlignHCenter);
            column->addSpacing(3);
        } else {
            kit::set_icon_text(button, nav_text(item), 15);
            button->setFixedHeight(40);
            column->addSpacing(2);
            column->addWidget(button);
            column->addSpacing(2);
        }
        set_look(button, nav_look(compact_, false));
    }
    column->addStretch(1);
    // The stretch before it pushes the delete button to the lower end. The empty alignment lets
    // the full button fill the width, while the compact one is centred.
    column->addWidget(_make_delete_button(compact_), 0, compact_ ? Qt::AlignHCenter : Qt::Alignment());
}

void NavigationBar::_build_top() {
    setObjectName("top_nav");
    setFixedHeight(50);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 7, 8, 7);
    row->setSpacing(6);
    // The top bar uses the full form, so the look is asked for with compact off, matching what
    // mark asks for later.
    for (const NavItem& item : NAV_ITEMS) {
        QPushButton* button = _page_button(item.key);
        kit::set_icon_text(button, nav_text(item), 15);
        button->setFixedHeight(36);
        set_look(button, nav_look(false, true));
        row->addWidget(button);
    }
    row->addStretch(1);
    row->addWidget(_make_delete_button(false));
}

// Serves both bars. The button goes into delete_ and not into buttons_, so mark never replaces its
// danger colours.
QPushButton* NavigationBar::_make_delete_button(bool compact) {
    auto* button = new QPushButton(this);
    button->setObjectName("delete_server");
    const QString text = _q("🗑️ 删除服务器");
    if (compact) {
        make_compact(button, "🗑️", 20);
        button->setFixedSize(48, 40);
    } else {
        kit::set_icon_text(button, text, 15);
        button->setFixedHeight(34);
    }
    button->setToolTip(text);
    set_look(button, {.text = UI_DANGER_TXT,
                      .hover = {{"#fde8e8", "#1c2b3e"}},
                      .radius = compact ? 10 : 8,
                      .font_px = 11,
                      .extra = compact ? "" : "text-align: left; padding-left: 12px;"});
    connect(button, &QPushButton::clicked, button, guarded([this] { on_delete_(); }, "delete server"));
    delete_ = button;
    return button;
}

// Sets the look of every page button anew, which clears the old mark without having to remember
// it. A key that no button has leaves none marked.
void NavigationBar::mark(const std::string& key) {
    for (const auto& [name, button] : buttons_) {
        // The map holds QPointers, which turn null when a button is destroyed while its entry
        // stays.
        if (!button) {
            continue;
        }
        Look look = nav_look(compact_, top_);
        if (name == key) {
            look.background = UI_NAV_ACTIVE;
        }
        set_look(button, look);
    }
}

QAbstractButton* NavigationBar::button(const std::string& key) const {
    const auto found = buttons_.find(key);
    // Null means either an unknown key or a button that no longer exists, so callers have to
    // check.
    return found == buttons_.end() ? nullptr : found->second.data();
}

}  // namespace orvane
