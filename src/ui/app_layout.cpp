// The frame of the window: header, navigation in its four layouts, pages, and the three switches.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "core/i18n.h"
#include "ui/app.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/views/header_view.h"
#include "ui/views/pages.h"

namespace orvane {
namespace {

constexpr int kSwitchDelayMs = 60;  // lets the selector's drop-down close before widgets go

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

void defer(App* app, std::function<void()> work, const char* where) {
    QTimer::singleShot(kSwitchDelayMs, app, guarded(std::move(work), where));
}

}  // namespace

void App::build_ui() {
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow()) {
            child->close();
            child->deleteLater();  // it may be the one whose callback asked for the rebuild
        }
    }
    nav_buttons.clear();
    content_frames.clear();
    status_labels.clear();
    log_textbox = nullptr;
    nav_frame = nullptr;
    body_frame = nullptr;

    auto* root = new QWidget(this);
    root->setObjectName("root");
    auto* stack = new QVBoxLayout(root);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(header_view::build(*this, root));

    auto* body = new QWidget(root);
    body->setObjectName("body");
    body_frame = body;
    auto* body_margins = new QVBoxLayout;
    body_margins->setContentsMargins(10, 0, 10, 10);
    body_margins->addWidget(body, 1);
    stack->addLayout(body_margins, 1);

    auto* container = new QWidget(body);
    container->setObjectName("content_container");
    content_container = container;
    content_stack = new QStackedLayout(container);
    content_stack->setContentsMargins(0, 0, 0, 0);

    rebuild_nav();
    for (const NavItem& item : NAV_ITEMS) {
        item.build(*this, container);
    }
    // The old frame goes after this callback returns: the button that asked for the rebuild is in it.
    if (QWidget* previous = takeCentralWidget()) {
        previous->hide();
        previous->deleteLater();
    }
    setCentralWidget(root);
    root->show();  // a widget added to a shown window is otherwise shown only by a queued call
    apply_custom_colors_live();
    // A fresh header shows the stopped state; a server running through the rebuild must not look stopped.
    if (server.is_running() || server.pending_restart()) {
        set_running_ui();
    }
}

void App::rebuild_nav() {
    if (nav_frame) {
        delete nav_frame.data();
    }
    nav_buttons.clear();
    QWidget* body = body_frame;
    if (!body) {
        return;
    }
    delete body->layout();  // the layout only; the container stays a child of the body
    const Layout& current = engine.layout();
    if (current.sidebar_pos == "top") {
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 10, 0, 0);
        column->setSpacing(10);
        build_top_nav(body, current);
        nav_frame->show();
        column->addWidget(nav_frame);
        column->addWidget(content_container, 1);
    } else {
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 10, 0, 10);
        row->setSpacing(10);
        build_sidebar(body, current);
        sidebar_frame->show();
        if (current.sidebar_pos == "right") {
            row->addWidget(content_container, 1);
            row->addWidget(sidebar_frame);
        } else {
            row->addWidget(sidebar_frame);
            row->addWidget(content_container, 1);
        }
    }
}

QPushButton* App::_make_delete_server_button(QWidget* parent, bool compact) {
    auto* button = new QPushButton(parent);
    button->setObjectName("delete_server");
    const QString text = _q("🗑️ 删除服务器");
    if (compact) {
        const QImage icon = fluent_icon_image("trash.png", 20);
        const QImage fallback = icon.isNull() ? emoji_image("🗑️", 20) : icon;
        if (fallback.isNull()) {
            button->setText("🗑️");
        } else {
            button->setIcon(QIcon(QPixmap::fromImage(fallback)));
            button->setIconSize(QSize(20, 20));
        }
        button->setFixedSize(48, 40);
    } else {
        apply_icon_options(button, icon_button_kw(text, 15), 15);
        button->setFixedHeight(34);
    }
    button->setToolTip(text);
    set_look(button, {.text = UI_DANGER_TXT,
                      .hover = {{"#fde8e8", "#1c2b3e"}},
                      .radius = compact ? 10 : 8,
                      .font_px = 11,
                      .extra = compact ? "" : "text-align: left; padding-left: 12px;"});
    connect(button, &QPushButton::clicked, button,
            guarded([this] { delete_server_confirm(); }, "delete server"));
    return button;
}

void App::build_sidebar(QWidget* parent, const Layout& layout) {
    const bool compact = layout.sidebar_width < 100;
    auto* bar = new QFrame(parent);
    bar->setObjectName("sidebar");
    bar->setFixedWidth(layout.sidebar_width);
    set_look(bar, {.background = UI_CARD, .border = UI_BORDER, .border_width = 1, .radius = 12});
    sidebar_frame = bar;
    nav_frame = bar;
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(compact ? 0 : 8, 0, compact ? 0 : 8, compact ? 14 : 16);
    column->setSpacing(0);
    if (compact) {
        column->addSpacing(12);
    } else {
        auto* caption = new QLabel(_q("导航菜单"), bar);
        set_font_px(caption, 10);
        set_look(caption, {.text = UI_TEXT2, .font_px = 10});
        caption->setContentsMargins(8, 16, 0, 5);
        column->addWidget(caption);
    }
    for (const NavItem& item : NAV_ITEMS) {
        auto* button = new QPushButton(bar);
        button->setObjectName(QString("nav_") + item.key);
        if (compact) {
            make_compact(button, item.icon, 24);
            button->setFixedSize(48, 44);
            button->setToolTip(_q(item.label));
            column->addSpacing(3);
            column->addWidget(button, 0, Qt::AlignHCenter);
            column->addSpacing(3);
        } else {
            apply_icon_options(button, icon_button_kw(nav_text(item), 15), 15);
            button->setFixedHeight(40);
            column->addSpacing(2);
            column->addWidget(button);
            column->addSpacing(2);
        }
        set_look(button, nav_look(compact, false));
        const std::string key = item.key;
        connect(button, &QPushButton::clicked, button,
                guarded([this, key] { switch_view(key); }, "navigation"));
        nav_buttons[key] = button;
    }
    column->addStretch(1);
    column->addWidget(_make_delete_server_button(bar, compact), 0,
                      compact ? Qt::AlignHCenter : Qt::Alignment());
}

void App::build_top_nav(QWidget* parent, const Layout&) {
    auto* bar = new QFrame(parent);
    bar->setObjectName("top_nav");
    bar->setFixedHeight(50);
    set_look(bar, {.background = UI_CARD, .border = UI_BORDER, .border_width = 1, .radius = 12});
    nav_frame = bar;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 7, 8, 7);
    row->setSpacing(6);
    for (const NavItem& item : NAV_ITEMS) {
        auto* button = new QPushButton(bar);
        button->setObjectName(QString("nav_") + item.key);
        apply_icon_options(button, icon_button_kw(nav_text(item), 15), 15);
        button->setFixedHeight(36);
        set_look(button, nav_look(false, true));
        const std::string key = item.key;
        connect(button, &QPushButton::clicked, button,
                guarded([this, key] { switch_view(key); }, "navigation"));
        nav_buttons[key] = button;
        row->addWidget(button);
    }
    row->addStretch(1);
    row->addWidget(_make_delete_server_button(bar, false));
}

void App::switch_view(const std::string& key) {
    current_view = key;
    const bool compact = engine.layout().sidebar_width < 100 && engine.layout().sidebar_pos != "top";
    const bool top = engine.layout().sidebar_pos == "top";
    for (const auto& [name, button] : nav_buttons) {
        if (!button) {
            continue;
        }
        Look look = nav_look(compact, top);
        if (name == key) {
            look.background = UI_NAV_ACTIVE;
        }
        set_look(button, look);
    }
    const auto page = content_frames.find(key);
    if (page != content_frames.end() && page->second && content_stack) {
        content_stack->setCurrentWidget(page->second);
        page->second->show();  // builders leave their pages hidden, the first one too
    }
}

void App::apply_custom_colors_live() {
    const auto control = [this](QPushButton* button, const char* name) {
        if (!button) {
            return;
        }
        const std::string fill = engine.colors[name];
        set_look(button, {.background = same(fill),
                          .text = same("#ffffff"),
                          .hover = same(ThemeEngine::lighten(fill)),
                          .radius = 8,
                          .font_px = 11,
                          .bold = true,
                          .extra = "padding: 0px 8px;"});
    };
    control(start_btn, "success");
    control(stop_btn, "danger");
    control(restart_btn, "warning");
    if (next_backup_label) {
        set_look(next_backup_label, {.text = same(engine.colors["warning"]), .font_px = 13, .bold = true});
    }
    // Qt repaints changed widgets by itself; running the event loop here could run anything queued.
}

void App::on_layout_option(const QString& text) {
    for (const Layout& entry : LAYOUTS) {
        if (_q(entry.name) == text) {
            if (entry.key != engine.layout_key) {
                const std::string key(entry.key);
                defer(
                    this, [this, key] { switch_layout(key); }, "layout switch");
            }
            return;
        }
    }
}

void App::on_appearance_option(const QString& text) {
    for (const AppearanceMode& mode : APPEARANCE_MODES) {
        if (_q(mode.name) == text) {
            if (mode.key != engine.appearance_mode) {
                const std::string key(mode.key);
                defer(
                    this, [this, key] { switch_appearance(key); }, "appearance switch");
            }
            return;
        }
    }
}

void App::on_language_option(const QString& text) {
    for (const Language& language : LANGUAGES) {
        if (QString::fromUtf8(language.display_name) == text) {
            const std::string code = language.code;
            defer(
                this, [this, code] { switch_language(code); }, "language switch");
            return;
        }
    }
}

void App::switch_layout(const std::string& key) {
    engine.layout_key = key;
    save_config();
    log_message(_("📐 布局已切换为: {}", _(engine.layout().name)));
    rebuild_nav();
    switch_view(current_view);
}

void App::switch_appearance(const std::string& key) {
    engine.appearance_mode = key;
    engine.apply();  // a change of darkness repaints the looks and the chart through the listener
    save_config();
    std::string name = key;
    for (const AppearanceMode& mode : APPEARANCE_MODES) {
        if (mode.key == key) {
            name = _(mode.name);
        }
    }
    log_message(_("🌓 外观模式 → {}", name));
}

void App::switch_language(const std::string& code) {
    if (code == get_language() || !is_supported_language(code)) {
        return;
    }
    set_language(code);
    config.set("language", code);
    save_config();
    std::string name = code;
    for (const Language& language : LANGUAGES) {
        if (code == language.code) {
            name = language.display_name;
        }
    }
    log_message(_("🌍 界面语言 → {}", name));
    build_ui();
    switch_view(current_view);
}

}  // namespace orvane
