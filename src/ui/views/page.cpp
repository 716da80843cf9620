/*
 * Sets up a scrollable column that cards are stacked in. The constructor makes the column and its
 * layout, cards are added through column and stack, and finish comes last.
 */
#include "ui/views/page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/views/pages.h"
#include "ui/widget_kit.h"

namespace orvane {

Page::Page(const std::string& key, QWidget* parent) : QScrollArea(parent), key_(key) {
    setObjectName(QString::fromStdString("page_" + key));
    // Lets the column follow the width of the view, which the wrapping texts depend on.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);  // a narrow window must not hide a button
    column_ = new QWidget(this);
    auto* stack = new QVBoxLayout(column_);
    stack->setContentsMargins(0, 0, 6, 0);
    stack->setSpacing(0);
    setWidget(column_);
}

QVBoxLayout* Page::stack() const {
    // The cast is unchecked and relies on the constructor's QVBoxLayout staying the column's
    // layout.
    return static_cast<QVBoxLayout*>(column_->layout());
}

void Page::add_title_card() {
    for (const NavItem& item : NAV_ITEMS) {
        // Compares the text, not the pointers. A key without a navigation entry adds no card.
        if (key_ == item.key) {
            QWidget* body = kit::make_card(column_);
            auto* layout = new QVBoxLayout(body);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* title = new QLabel(QString::fromUtf8(item.icon) + " " + _q(item.label), body);
            title->setObjectName("page_title");
            set_font_px(title, 20, true);
            layout->addWidget(title);
            return;
        }
    }
}

void Page::finish() {
    stack()->addStretch(1);
}

}  // namespace orvane
