/*
 * Draws the cloud backup card and shows what its owner reports; it transfers nothing itself.
 * Clicks and the choice of drive go out through the CloudCardActions callbacks, and results come
 * back through the show_ methods. The constructor builds the controls from top to bottom and then
 * binds the buttons that have an action to the busy actions under their "cloud_" keys. The same
 * keys select a button in show_working. One bar, text and cancel button serve both measured
 * transfers and waits of unknown length.
 */
#include "ui/views/cloud_card.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/providers/registry.h"
#include "ui/busy_actions.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/theme.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// Two styles from one helper: with a fill, white text on that colour and no border; without one,
// the theme's text with an outline and a hover colour. Size, radius and padding agree, so both
// kinds line up in a row.
Look rounded(const std::optional<ColorPair>& fill) {
    if (fill) {
        return {.background = fill,
                .text = same("#ffffff"),
                .radius = 8,
                .font_px = 12,
                .extra = "padding: 0px 8px;"};
    }
    return {.text = UI_TEXT,
            .hover = UI_HOVER,
            .border = UI_BORDER,
            .border_width = 1,
            .radius = 8,
            .font_px = 12,
            .extra = "padding: 0px 8px;"};
}

}  // namespace

// The actions are moved into the member first, so everything below must read actions_ and not the
// emptied parameter.
CloudCard::CloudCard(const Json& settings, BusyActions& busy, CloudCardActions actions, QWidget* parent)
    : QFrame(parent), actions_(std::move(actions)) {
    setObjectName("cloud_card");
    set_look(this, {.background = UI_CARD, .border = UI_BORDER, .border_width = 1, .radius = 12});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 14, 18, 14);
    column->setSpacing(10);
    auto* title = new QLabel(_q("☁️ 云端备份"), this);
    set_font_px(title, 14, true);
    column->addWidget(title);
    auto* line = new QFrame(this);
    line->setFixedHeight(1);
    set_look(line, {.background = UI_SEP});
    column->addWidget(line);

    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    QLabel* drive = kit::label(this, _q("网盘:"), 12);
    drive->setMinimumWidth(60);
    drive->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    first->addWidget(drive);
    provider_ = new QComboBox(this);
    provider_->setObjectName("cloud_provider");
    provider_->setFixedSize(140, 32);
    // Falls back to "aliyun" when no drive is stored.
    const Json chosen = settings.value("cloud_provider", Json("aliyun"));
    for (const ProviderEntry& entry : PROVIDERS) {
        provider_->addItem(_q(entry.name));
        // The stored value is matched against the entry's key, while the box shows its name. If
        // nothing matches, the first entry stays selected, as Qt selects the first item added to
        // an empty box.
        if (chosen.is_string() && chosen.get<std::string>() == entry.key) {
            provider_->setCurrentIndex(provider_->count() - 1);
        }
    }
    set_look(provider_, rounded(theme().accent()));
    set_popup_look(provider_, 12);
    // `textActivated` reports only the user's choice, so selecting the stored drive in code does
    // not call the action. The callback receives the displayed name, not the key.
    connect(provider_, &QComboBox::textActivated, this, [this](const QString& name) {
        if (actions_.choose_provider) {
            guarded([this, name] { actions_.choose_provider(name); }, "cloud provider choice")();
        }
    });
    first->addWidget(provider_);
    // Makes a button whose enabled state records whether it has an action. An empty std::function
    // throws when called, so a lambda that does nothing stands in for it.
    const auto action_button = [this](const char* name, const QString& text, int width,
                                      const std::function<void()>& action, const char* where) {
        QPushButton* made = kit::button(
            this, name, text, {width, 32}, 12, action ? action : [] {}, where, 14);
        made->setEnabled(bool(action));
        return made;
    };
    authorize_ = action_button("cloud_auth", _q("授权登录"), 90, actions_.authorize, "cloud authorize");
    set_look(authorize_, rounded(same(theme().colors.at("primary"))));
    first->addWidget(authorize_);
    status_ = new QLabel(this);
    status_->setObjectName("cloud_auth_status");
    status_->setTextFormat(Qt::PlainText);  // shows what drives answer, never as markup
    set_look(status_, {.text = UI_TEXT2, .font_px = 11});
    first->addWidget(status_, 1);
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    upload_ = action_button("cloud_upload", _q("📤 上传存档到云端"), 140, actions_.upload, "cloud upload");
    download_ = action_button("cloud_download", _q("📥 从云端恢复"), 140, actions_.download, "cloud download");
    refresh_ = action_button("cloud_refresh", _q("🔄 刷新"), 80, actions_.refresh, "cloud refresh");
    for (QPushButton* button : {upload_, download_, refresh_}) {
        set_look(button, rounded(std::nullopt));
        second->addWidget(button);
    }
    second->addStretch(1);
    column->addLayout(second);

    auto* transfer = new QHBoxLayout;
    progress_ = new QProgressBar(this);
    progress_->setObjectName("cloud_progress");
    progress_->setRange(0, 100);
    progress_->setFixedHeight(16);
    progress_text_ = kit::label(this, QString(), 11, true);
    progress_text_->setObjectName("cloud_progress_text");
    progress_text_->setTextFormat(Qt::PlainText);
    // Unlike the other buttons, this one stays enabled without an action; the click handler checks
    // for it instead.
    cancel_ = kit::button(
        this, "cloud_cancel", _q("取消"), {70, 26}, 11,
        [this] {
            if (actions_.cancel) {
                actions_.cancel();
            }
        },
        "cloud cancel");
    kit::outline(cancel_, 11);
    transfer->addWidget(progress_, 1);
    transfer->addWidget(progress_text_);
    transfer->addWidget(cancel_);
    column->addLayout(transfer);
    // Starts with the transfer row hidden. It touches the bar, the text and the cancel button, so
    // all three must exist by now.
    show_progress(-1);

    listing_ = new QPlainTextEdit(_q("请先授权网盘登录后点击刷新"), this);
    listing_->setObjectName("cloud_save_list");
    listing_->setReadOnly(true);
    listing_->setFixedHeight(120);
    set_font_px(listing_, 11);
    column->addWidget(listing_);

    // Buttons whose work runs through the busy actions stay off while it runs, across rebuilds.
    for (const auto& [key, button] :
         {std::pair{"cloud_auth", authorize_}, std::pair{"cloud_upload", upload_},
          std::pair{"cloud_download", download_}, std::pair{"cloud_refresh", refresh_}}) {
        // A button without an action is kept out of the busy actions, so that finishing some work
        // cannot switch it on.
        if (button->isEnabled()) {
            busy.bind(key, button);
        }
    }
}

namespace {

// A busy key with the label its button returns to. The labels repeat the texts given in the
// constructor, so a change to one has to be made in both.
struct ButtonLabel {
    const char* key;
    const char* label;
};
// The busy keys of the card's buttons and the labels they are built with.
constexpr ButtonLabel BUTTON_LABELS[] = {{"cloud_auth", "授权登录"},
                                         {"cloud_upload", "📤 上传存档到云端"},
                                         {"cloud_download", "📥 从云端恢复"},
                                         {"cloud_refresh", "🔄 刷新"}};

}  // namespace

void CloudCard::show_status(const QString& text, Tone tone) {
    status_->setText(text);
    // Success is green and failure red in every theme, while neutral uses the theme's secondary
    // text colour.
    const ColorPair color = tone == Tone::success   ? same("#22c55e")
                            : tone == Tone::failure ? same("#ef4444")
                                                    : UI_TEXT2;
    set_look(status_, {.text = color, .font_px = 11});
}

// Finds the button through the label table, so an unknown key changes nothing.
void CloudCard::show_working(const std::string& key, const QString& text) {
    for (const ButtonLabel& entry : BUTTON_LABELS) {
        if (key == entry.key) {
            // The last branch takes whatever key is left, which is "cloud_refresh" while the table
            // has these four rows. A fifth row needs its own branch, or its text would land on the
            // refresh button.
            QPushButton* button = key == "cloud_auth"       ? authorize_
                                  : key == "cloud_upload"   ? upload_
                                  : key == "cloud_download" ? download_
                                                            : refresh_;
            if (text.isEmpty()) {
                kit::set_icon_text(button, _q(entry.label), 14);
            } else {
                // The icon is dropped so that the working text stands alone; set_icon_text builds
                // icon and label again when the text is empty.
                button->setIcon(QIcon());
                button->setText(text);
            }
        }
    }
}

void CloudCard::show_waiting(const QString& text) {
    // This must come first because show_progress sets the range to 0 to 100. A range of 0 to 0
    // makes Qt draw a moving bar, and the next show_progress call ends that.
    show_progress(0, text);
    progress_->setRange(0, 0);
}

void CloudCard::show_listing(const QString& text) {
    listing_->setPlainText(text);
}

void CloudCard::show_progress(int percent, const QString& text) {
    // Zero counts as shown, so a transfer that has just begun already offers the cancel button.
    const bool shown = percent >= 0;
    progress_->setVisible(shown);
    progress_text_->setVisible(shown);
    cancel_->setVisible(shown);
    // Reset on every call, hidden or not, so a bar left moving by show_waiting goes back to
    // percentages.
    progress_->setRange(0, 100);
    if (shown) {
        // Anything above 100 is drawn as full: 130 becomes 100. A hidden bar keeps its old value
        // and text until it is shown again.
        progress_->setValue(std::min(percent, 100));
        progress_text_->setText(text);
    }
}

}  // namespace orvane
