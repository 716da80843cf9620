/*
 * Builds the header bar as one row of plain widgets wired to methods of App. build works from left
 * to right: a table of three selectors, three settings buttons, then the server controls in a part
 * of their own. The helpers create and connect one widget each, while build places them in the
 * layouts. Pointers to the selectors and buttons are stored in App, which is how code outside
 * reaches them later. The handlers capture App by reference, so it must outlive the bar.
 */
#include "ui/views/header_view.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "core/i18n.h"
#include "ui/app.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"

namespace orvane::header_view {
namespace {

const ColorPair kWhite = same("#ffffff");

// Makes one server control, connected but not yet in a layout. The text is translated first and
// split afterwards, because the symbol is part of the translated text.
QPushButton* control_button(App& app, QWidget* parent, const char* text, const char* white_icon,
                            void (App::*action)(), const char* where) {
    auto* button = new QPushButton(parent);
    const QString words = _q(text);
    const QImage icon = fluent_icon_image(white_icon, 15);
    if (icon.isNull()) {
        button->setText(words);  // the whole text, emoji included
    } else {
        button->setIcon(QIcon(QPixmap::fromImage(icon)));
        button->setIconSize(QSize(15, 15));
        // The white image takes the place of the symbol, so only the rest of the text is set; the
        // full text would show both.
        button->setText(qs(split_prefix_icon(words.toStdString()).rest));
    }
    button->setMinimumSize(72, 32);
    button->setFixedHeight(32);
    // The button is also the context of the connection, so the connection ends when the button is
    // destroyed. The method pointer is copied into the handler, and guarded gets the name of the
    // place with it.
    QObject::connect(button, &QPushButton::clicked, button,
                     guarded([&app, action] { (app.*action)(); }, where));
    return button;
}

// Gives a label with the image at 18 px, or with the emoji as text where the image can't be had,
// so a missing file still leaves a sign before the selector.
QWidget* toolbar_icon(QWidget* parent, const char* file, const char* emoji) {
    auto* label = new QLabel(parent);
    const QImage icon = fluent_icon_image(file, 18);
    if (icon.isNull()) {
        label->setText(QString::fromUtf8(emoji));
        set_font_px(label, 14);
    } else {
        label->setPixmap(QPixmap::fromImage(icon));
    }
    return label;
}

// The handler passes on the text shown in the list, not an index or a key. The method behind
// on_choice therefore has to find the entry by its translated name.
QComboBox* selector(App& app, QWidget* parent, int width, const QStringList& choices, const QString& shown,
                    void (App::*on_choice)(const QString&), const char* where) {
    auto* combo = new QComboBox(parent);
    combo->addItems(choices);
    // The list can't be edited, so a text that matches no entry changes nothing and the first
    // entry stays selected.
    combo->setCurrentText(shown);
    combo->setMinimumWidth(width);
    combo->setFixedHeight(30);
    set_look(combo, {.background = app.engine.accent(),
                     .text = kWhite,
                     .hover = {{ThemeEngine::lighten(app.engine.accent().light, 0.15),
                                ThemeEngine::lighten(app.engine.accent().dark, 0.15)}},
                     .radius = 8,
                     .font_px = 11,
                     .extra = "padding: 0px 8px;"});
    // The drop-down list is a widget of its own, so its font is set here besides the one in the
    // look.
    QFont list_font = combo->view()->font();
    list_font.setPixelSize(11);
    combo->view()->setFont(list_font);
    // textActivated comes only from a choice by the user. Code that sets the current text does not
    // start on_choice, so a selector can be updated without a loop. The text is copied into the
    // guarded call, which is made and run at once.
    QObject::connect(combo, &QComboBox::textActivated, combo, [&app, on_choice, where](const QString& text) {
        guarded([&app, on_choice, text] { (app.*on_choice)(text); }, where)();
    });
    return combo;
}

QPushButton* settings_button(App& app, QWidget* parent, const char* text, void (App::*action)(),
                             const char* where) {
    auto* button = new QPushButton(_q(text), parent);
    button->setMinimumWidth(70);
    button->setFixedHeight(28);
    QObject::connect(button, &QPushButton::clicked, button,
                     guarded([&app, action] { (app.*action)(); }, where));
    return button;
}

}  // namespace

// The bar is a child of parent but is not put in a layout here; that is left to the caller.
QWidget* build(App& app, QWidget* parent) {
    auto* bar = new QFrame(parent);
    bar->setObjectName("header");
    bar->setFixedHeight(60);
    set_look(bar, {.background = UI_HEADER});
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(0);

    // The left part may be cut by a narrow window; the server controls at the right never are.
    auto* left = new QWidget(bar);
    // Ignored drops the width hint of this part, and the stretch of 1 given below hands it
    // whatever the controls leave over.
    left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* tools = new QHBoxLayout(left);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(0);

    QStringList layout_names;
    for (const Layout& entry : LAYOUTS) {
        layout_names << _q(entry.name);
    }
    QStringList appearance_names;
    QString appearance_shown;
    for (const AppearanceMode& mode : APPEARANCE_MODES) {
        appearance_names << _q(mode.name);
        // The mode is compared by key, since the names change with the language. Without a match
        // the shown name stays empty and the selector keeps its first entry.
        if (mode.key == app.engine.appearance_mode) {
            appearance_shown = _q(mode.name);
        }
    }
    QStringList language_names;
    // Starts with the first language, so a current code that is not in the list still shows a
    // name. Display names bypass _q and read the same in every language.
    QString language_shown = QString::fromUtf8(LANGUAGES.front().display_name);
    for (const Language& language : LANGUAGES) {
        language_names << QString::fromUtf8(language.display_name);
        if (get_language() == language.code) {
            language_shown = QString::fromUtf8(language.display_name);
        }
    }

    // One row of the table below. stored_as says which App member receives the finished selector,
    // so one loop can serve all three.
    struct Selector {
        const char* icon_file;
        const char* icon_text;
        int width;
        QStringList choices;
        QString shown;
        void (App::*on_choice)(const QString&);
        QPointer<QComboBox> App::*stored_as;
        const char* where;
    };
    const Selector selectors[] = {
        {"ruler.png", "📐", 110, layout_names, _q(app.engine.layout().name), &App::on_layout_option,
         &App::layout_option, "layout selector"},
        {"moon.png", "🌓", 90, appearance_names, appearance_shown, &App::on_appearance_option,
         &App::appear_option, "appearance selector"},
        {"globe.png", "🌍", 100, language_names, language_shown, &App::on_language_option, &App::lang_option,
         "language selector"},
    };
    for (const Selector& entry : selectors) {
        // The address tells the first row from the others: the 10 px gap stands between selectors,
        // not before the first.
        if (&entry != &selectors[0]) {
            tools->addSpacing(10);
        }
        tools->addWidget(toolbar_icon(left, entry.icon_file, entry.icon_text));
        tools->addSpacing(4);
        QComboBox* combo =
            selector(app, left, entry.width, entry.choices, entry.shown, entry.on_choice, entry.where);
        // The member is a QPointer, so it reads as null once this selector is destroyed, for
        // example with the bar.
        app.*entry.stored_as = combo;
        tools->addWidget(combo);
    }
    tools->addSpacing(12);

    app.export_cfg_btn = settings_button(app, left, "📤 导出配置", &App::export_config, "export settings");
    app.import_cfg_btn = settings_button(app, left, "📥 导入配置", &App::import_config, "import settings");
    app.save_btn = settings_button(app, left, "💾 保存", &App::save_settings, "save settings");
    const Look outline{.text = UI_TEXT2,
                       .hover = {{"#E8F4FD", "#2F3D4A"}},
                       .border = same("#3a4a5e"),
                       .border_width = 1,
                       .radius = 6,
                       .font_px = 11,
                       .extra = "padding: 0px 6px;"};
    set_look(app.export_cfg_btn, outline);
    set_look(app.import_cfg_btn, outline);
    // Save is filled, unlike the two outlined buttons. Its background follows the primary colour,
    // but the hover colour is fixed and has to be changed here.
    set_look(app.save_btn, {.background = same(app.engine.colors["primary"]),
                            .text = kWhite,
                            .hover = same("#0284c7"),
                            .radius = 6,
                            .font_px = 11,
                            .bold = true,
                            .extra = "padding: 0px 6px;"});
    tools->addWidget(app.export_cfg_btn);
    tools->addSpacing(3);
    tools->addWidget(app.import_cfg_btn);
    tools->addSpacing(3);
    tools->addWidget(app.save_btn);
    // Takes up spare width, so that the tools stay together at the left in a wide window.
    tools->addStretch(1);
    row->addWidget(left, 1);

    auto* controls = new QWidget(bar);
    auto* buttons = new QHBoxLayout(controls);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    app.start_btn =
        control_button(app, controls, "▶ 启动", "play_white.png", &App::start_server, "start button");
    app.stop_btn =
        control_button(app, controls, "⏹ 停止", "stop_white.png", &App::stop_server, "stop button");
    app.restart_btn =
        control_button(app, controls, "🔄 重启", "restart_white.png", &App::restart_server, "restart button");
    // The running state is not looked up here: restart begins disabled and the other two enabled,
    // whatever the server does.
    app.restart_btn->setEnabled(false);
    buttons->addWidget(app.start_btn);
    buttons->addWidget(app.stop_btn);
    buttons->addWidget(app.restart_btn);
    // Fixed, with a stretch of 0, holds this part at the width its buttons ask for.
    controls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(controls, 0);
    return bar;
}

}  // namespace orvane::header_view
