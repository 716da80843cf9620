/*
 * Builds the bar across the top of the window: selectors and settings buttons at the left, the
 * start, stop and restart buttons at the right. The constructor stores the actions first, because
 * both build functions read them while connecting their widgets, and colours the server buttons
 * last, once they exist. After that the bar changes through two calls: show_running() sets which
 * server buttons can be pressed, and apply_custom_colors() repaints those buttons from the theme.
 */
#include "ui/views/header_bar.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>

#include "core/i18n.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/theme.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// With an icon image, the emoji in front of the text is split off so that the symbol does not
// appear twice; without one, the emoji stays and serves as the icon.
QPushButton* control_button(QWidget* parent, const char* text, const char* white_icon,
                            const std::function<void()>& action, const char* where) {
    auto* button = new QPushButton(parent);
    const QString words = _q(text);
    const QImage icon = fluent_icon_image(white_icon, 15);
    if (icon.isNull()) {
        button->setText(words);  // the whole text, emoji included
    } else {
        button->setIcon(QIcon(QPixmap::fromImage(icon)));
        button->setIconSize(QSize(15, 15));
        button->setText(qs(split_prefix_icon(words.toStdString()).rest));
    }
    button->setMinimumSize(72, 32);
    button->setFixedHeight(32);
    QObject::connect(button, &QPushButton::clicked, button, guarded(action, where));
    return button;
}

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

QComboBox* selector(const ThemeEngine& engine, QWidget* parent, const char* name, int width,
                    const QStringList& choices, const QString& shown,
                    const std::function<void(const QString&)>& on_choice, const char* where) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->addItems(choices);
    // On a selector that cannot be edited, a text that matches no choice changes nothing, so the
    // first choice stays selected.
    combo->setCurrentText(shown);
    // The longest choice decides the width, so that no language cuts a name: the text at the
    // selector's 11 px, its padding and the arrow.
    QFont font = combo->font();
    // Must stay equal to the font_px of the look set below, or the measured width no longer
    // matches the drawn text.
    font.setPixelSize(11);
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& choice : choices) {
        widest = std::max(widest, metrics.horizontalAdvance(choice));
    }
    // 16 is the 8 px padding on both sides and 28 is room for the arrow. With a width of 110, a
    // widest name of 80 px gives 124, while one of 50 px needs only 94 and stays at 110.
    combo->setMinimumWidth(std::max(width, widest + 16 + 28));
    combo->setFixedHeight(30);
    set_look(combo, {.background = engine.accent(),
                     .text = kWhite,
                     .hover = {{ThemeEngine::lighten(engine.accent().light, 0.15),
                                ThemeEngine::lighten(engine.accent().dark, 0.15)}},
                     .radius = 8,
                     .font_px = 11,
                     .extra = "padding: 0px 8px;"});
    set_popup_look(combo, 11);
    // The lambda keeps its own copy of on_choice, so the caller's function object need not live
    // on. `where` is kept as a bare pointer and has to be a string that lasts, such as a literal.
    QObject::connect(combo, &QComboBox::textActivated, combo, [on_choice, where](const QString& text) {
        guarded([on_choice, text] { on_choice(text); }, where)();
    });
    return combo;
}

// `icon_file`: an icon of its own instead of the emoji's, where two emoji would look alike.
QPushButton* settings_button(QWidget* parent, const char* name, const char* text, const char* icon_file,
                             const std::function<void()>& action, const char* where) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    // A null file name gives a null image, so "no icon wanted" and "icon not found" both end in
    // the emoji branch below.
    const QImage icon = icon_file ? fluent_icon_image(icon_file, 14) : QImage();
    if (icon.isNull()) {
        kit::set_icon_text(button, _q(text), 14);
    } else {
        kit::apply_icon_options(button, {icon, qs(split_prefix_icon(_q(text).toStdString()).rest)}, 14);
    }
    button->setMinimumWidth(70);
    button->setFixedHeight(28);
    QObject::connect(button, &QPushButton::clicked, button, guarded(action, where));
    return button;
}

}  // namespace

// The tools get the stretch factor of 1 and the controls 0, so extra width goes to the left part
// and the server buttons stay at the right edge.
HeaderBar::HeaderBar(const ThemeEngine& engine, HeaderActions actions, QWidget* parent)
    : QFrame(parent), actions_(std::move(actions)) {
    setObjectName("header");
    setFixedHeight(60);
    set_look(this, {.background = UI_HEADER});
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(0);
    row->addWidget(_build_tools(engine), 1);
    row->addSpacing(12);
    row->addWidget(_build_controls(), 0);
    apply_custom_colors(engine);
}

QWidget* HeaderBar::_build_tools(const ThemeEngine& engine) {
    // The left part may be cut by a narrow window; the server controls at the right never are.
    auto* left = new QWidget(this);
    left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* tools = new QHBoxLayout(left);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(0);

    QStringList layout_names;
    for (const Layout& entry : LAYOUTS) {
        layout_names << _q(entry.name);
    }
    QStringList appearance_names;
    // Stays empty if no mode has the engine's key; the selector then shows its first entry.
    QString appearance_shown;
    for (const AppearanceMode& mode : APPEARANCE_MODES) {
        appearance_names << _q(mode.name);
        if (mode.key == engine.appearance_mode) {
            appearance_shown = _q(mode.name);
        }
    }
    QStringList language_names;
    // Starts with the first language as the fallback for a code that is not in the list, which
    // also means LANGUAGES must not be empty.
    QString language_shown = QString::fromUtf8(LANGUAGES.front().display_name);
    for (const Language& language : LANGUAGES) {
        language_names << QString::fromUtf8(language.display_name);
        if (get_language() == language.code) {
            language_shown = QString::fromUtf8(language.display_name);
        }
    }

    // One row per selector. The pointers lead to members of this HeaderBar: on_choice to the
    // action to run, stored_as to the field that receives the new selector.
    struct Selector {
        const char* name;
        const char* icon_file;
        const char* icon_text;
        int width;
        QStringList choices;
        QString shown;
        const std::function<void(const QString&)>* on_choice;
        QComboBox** stored_as;
        const char* where;
    };
    const Selector selectors[] = {
        {"layout_selector", "ruler.png", "📐", 110, layout_names, _q(engine.layout().name),
         &actions_.choose_layout, &layout_, "layout selector"},
        {"appearance_selector", "moon.png", "🌓", 90, appearance_names, appearance_shown,
         &actions_.choose_appearance, &appearance_, "appearance selector"},
        {"language_selector", "globe.png", "🌍", 100, language_names, language_shown,
         &actions_.choose_language, &language_, "language selector"},
    };
    for (const Selector& entry : selectors) {
        // Leaves out the gap before the first selector by comparing addresses, which works only
        // while `entry` is a reference into the array; a copy would never match.
        if (&entry != &selectors[0]) {
            tools->addSpacing(8);
        }
        tools->addWidget(toolbar_icon(left, entry.icon_file, entry.icon_text));
        tools->addSpacing(4);
        *entry.stored_as = selector(engine, left, entry.name, entry.width, entry.choices, entry.shown,
                                    *entry.on_choice, entry.where);
        tools->addWidget(*entry.stored_as);
    }
    tools->addSpacing(8);

    export_ = settings_button(left, "export_settings", "📤 导出配置", "export.png", actions_.export_config,
                              "export settings");
    import_ = settings_button(left, "import_settings", "📥 导入配置", "import.png", actions_.import_config,
                              "import settings");
    save_ = settings_button(left, "save_settings", "💾 保存", nullptr, actions_.save, "save settings");
    const Look outline{.text = UI_TEXT2,
                       .hover = {{"#E8F4FD", "#2F3D4A"}},
                       .border = same("#3a4a5e"),
                       .border_width = 1,
                       .radius = 6,
                       .font_px = 11,
                       .extra = "padding: 0px 6px;"};
    set_look(export_, outline);
    set_look(import_, outline);
    // at() throws if the theme has no "primary" colour. This look is set only here:
    // apply_custom_colors() does not cover the save button.
    set_look(save_, {.background = same(engine.colors.at("primary")),
                     .text = kWhite,
                     .hover = same("#0284c7"),
                     .radius = 6,
                     .font_px = 11,
                     .bold = true,
                     .extra = "padding: 0px 6px;"});
    tools->addWidget(export_);
    tools->addSpacing(3);
    tools->addWidget(import_);
    tools->addSpacing(3);
    tools->addWidget(save_);
    tools->addStretch(1);
    return left;
}

QWidget* HeaderBar::_build_controls() {
    auto* controls = new QWidget(this);
    auto* buttons = new QHBoxLayout(controls);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    start_ = control_button(controls, "▶ 启动", "play_white.png", actions_.start, "start button");
    stop_ = control_button(controls, "⏹ 停止", "stop_white.png", actions_.stop, "stop button");
    restart_ = control_button(controls, "🔄 重启", "restart_white.png", actions_.restart, "restart button");
    // The names are set before apply_custom_colors() gives these buttons their looks, since a look
    // finds its widget by name.
    start_->setObjectName("start_server");
    stop_->setObjectName("stop_server");
    restart_->setObjectName("restart_server");
    // Until show_running() reports a running server there is nothing to restart; start and stop
    // begin enabled.
    restart_->setEnabled(false);
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    buttons->addWidget(restart_);
    controls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return controls;
}

// Stopping disables all three buttons, whatever `running` says. Otherwise start and restart are
// opposites, and stop stays available even when the server is not reported as running. The tooltip
// explains the wait and is cleared by the next call without `stopping`.
void HeaderBar::show_running(bool running, bool stopping) {
    start_->setEnabled(!running && !stopping);
    stop_->setEnabled(!stopping);
    restart_->setEnabled(running && !stopping);
    stop_->setToolTip(stopping ? _q("正在停止：服务器先存档，然后退出") : QString());
}

// May be called again whenever the colours change, but only after _build_controls() has created
// the buttons. The engine's colours must contain "success", "danger" and "warning", as at() throws
// on a missing name. The hover shade is computed from the same fill, so it follows a custom colour
// without a setting of its own.
void HeaderBar::apply_custom_colors(const ThemeEngine& engine) {
    const auto control = [&engine](QPushButton* button, const char* name) {
        const std::string fill = engine.colors.at(name);
        set_look(button, {.background = same(fill),
                          .text = kWhite,
                          .hover = same(ThemeEngine::lighten(fill)),
                          .radius = 8,
                          .font_px = 11,
                          .bold = true,
                          .extra = "padding: 0px 8px;"});
    };
    control(start_, "success");
    control(stop_, "danger");
    control(restart_, "warning");
}

}  // namespace orvane
