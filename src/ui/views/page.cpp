#include "ui/views/page.h"

#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "ui/app.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/views/pages.h"

namespace orvane {

QWidget* make_page(App& app, QWidget* container, const std::string& key) {
    auto* page = new QScrollArea(container);
    page->setObjectName(QString::fromStdString("page_" + key));
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);  // a narrow window must not hide a button
    auto* column = new QWidget(page);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 6, 0);
    stack->setSpacing(0);
    page->setWidget(column);
    app.content_frames[key] = page;
    if (app.content_stack) {
        app.content_stack->addWidget(page);
    }
    page->hide();
    return column;
}

void add_title_card(App& app, QWidget* column, const std::string& key) {
    for (const NavItem& item : NAV_ITEMS) {
        if (key == item.key) {
            QWidget* body = app.make_card(column);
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

void build_titled_page(App& app, QWidget* container, const std::string& key) {
    QWidget* column = make_page(app, container, key);
    add_title_card(app, column, key);
    static_cast<QVBoxLayout*>(column->layout())->addStretch(1);
}

}  // namespace orvane
