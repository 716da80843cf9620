/*
 * Builds the page once, from top to bottom, in the constructor: a card with name, version, update
 * controls and publisher rows, then a closing line below it. Clicks leave through the callbacks in
 * the context, and the owner writes answers back through the label accessors and show_channel; the
 * page itself decides nothing about updates. The widgets belong to their Qt parents, and the
 * members are plain pointers for later access. The channel buttons must be in channels_ before
 * show_channel can mark one.
 */
#include "ui/views/about_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/version.h"
#include "ui/busy_actions.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/theme.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

struct ChannelSegment {
    const char* key;
    const char* label;  // catalogue text
};
// The keys serve as map keys, as part of the object names and as the argument of switch_channel,
// so they have to match the keys the updater knows. The order here is the order of the buttons
// from left to right.
constexpr ChannelSegment kSegments[] = {{"stable", "🔵 稳定版"}, {"test", "🧪 测试版"}};

// An address shown as a link: underlined, in the accent colour, opened by a click.
class LinkLabel final : public QLabel {
public:
    LinkLabel(const QString& text, std::function<void()> open, QWidget* parent)
        : QLabel(text, parent), open_(std::move(open)) {
        setCursor(Qt::PointingHandCursor);
        // font() gives a copy in effect, so the change has to be set back on the label.
        QFont underlined = font();
        underlined.setUnderline(true);
        setFont(underlined);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        // The base class handles the event first, so QLabel's own behaviour is kept; other mouse
        // buttons open nothing.
        if (event->button() == Qt::LeftButton) {
            guarded(open_, "about page link")();
        }
    }

private:
    std::function<void()> open_;
};

// What a link shows of its address: a mail address without its scheme.
QString shown_address(const std::string& address) {
    const QString text = qs(address);
    // "mailto:" has 7 characters, so mid(7) turns "mailto:name" into "name". Only the shown text
    // is cut; the click still opens the full address.
    return text.startsWith(QStringLiteral("mailto:")) ? text.mid(7) : text;
}

// Returns its argument so that it can wrap a `new` expression in one line.
QLabel* centred(QLabel* label) {
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

}  // namespace

// The values are given by position and must follow the field order of MakerIdentity; swapped
// addresses would put feedback behind the website row.
MakerIdentity built_in_maker() {
    return {APP_MAKER_NAME, APP_HOMEPAGE_URL, APP_FEEDBACK_URL};
}

// The context is moved into c_ before the body runs, so the body has to read c_ and not the
// emptied parameter.
AboutPage::AboutPage(AboutPageContext context, QWidget* parent)
    : Page("about", parent), c_(std::move(context)) {
    stack()->addSpacing(20);
    QWidget* body = kit::make_card(column());
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(20, 30, 20, 30);
    // With no spacing of its own, the layout shows just the gaps set by the addSpacing calls,
    // which differ from row to row.
    content->setSpacing(0);

    auto* logo = centred(new QLabel(QStringLiteral("🏭"), body));
    set_font_px(logo, 52);
    content->addWidget(logo);
    content->addSpacing(10);
    auto* name = centred(new QLabel(_q(APP_NAME), body));
    name->setObjectName("about_name");
    set_font_px(name, 24, true);
    content->addWidget(name);
    content->addSpacing(6);
    version_ = centred(new QLabel(qs(c_.running_version), body));
    version_->setObjectName("about_version");
    set_look(version_, {.text = UI_TEXT2, .font_px = 13});
    content->addWidget(version_);
    content->addSpacing(14);

    _add_update_controls(body, content);
    _add_maker(body, content);

    stack()->addSpacing(6);
    // Feedback is invited only when there is an address to send it to.
    const QString thanks =
        c_.maker.feedback.empty() ? _q("感谢使用本工具！") : _q("感谢使用本工具，如有问题或建议欢迎反馈！");
    auto* closing = centred(new QLabel(thanks, column()));
    closing->setObjectName("about_thanks");
    set_look(closing, {.text = UI_TEXT2, .font_px = 11});
    stack()->addWidget(closing);
    finish();
}

void AboutPage::_add_update_controls(QWidget* body, QLayout* column) {
    // The constructor passes the QVBoxLayout it made, so the cast holds; QLayout itself lacks
    // addSpacing and addLayout. The parameter also hides the column() used in the constructor, and
    // new widgets take body as their parent.
    auto* content = static_cast<QVBoxLayout*>(column);
    remote_ = centred(new QLabel(c_.remote_text, body));
    remote_->setObjectName("remote_ver_label");
    remote_->setWordWrap(true);
    set_look(remote_, {.text = UI_TEXT2, .font_px = 11});
    content->addWidget(remote_);
    content->addSpacing(8);

    auto* channel_row = new QHBoxLayout;
    channel_row->setSpacing(0);
    channel_row->addStretch(1);
    channel_row->addWidget(kit::label(body, _q("更新通道:"), 12));
    channel_row->addSpacing(8);
    auto* group = new QButtonGroup(body);
    // A click on the segment already chosen leaves it checked, so one channel stays marked.
    group->setExclusive(true);
    for (const ChannelSegment& segment : kSegments) {
        auto* button = new QPushButton(_q(segment.label), body);
        button->setObjectName(QStringLiteral("channel_%1").arg(segment.key));
        button->setCheckable(true);
        button->setFixedHeight(28);
        button->setMinimumWidth(96);
        group->addButton(button);
        channel_row->addWidget(button);
        channels_[segment.key] = button;
        const std::string key = segment.key;
        connect(button, &QPushButton::clicked, this, [this, key] {
            // The mark moves before the owner is told. When the user declines, the owner calls
            // show_channel with the old key from inside switch_channel; in the other order this
            // line would mark the declined channel again.
            show_channel(key);
            guarded([this, key] { c_.switch_channel(key); }, "update channel switch")();
        });
    }
    channel_row->addStretch(1);
    content->addLayout(channel_row);
    // Has to follow the loop, because it walks channels_, which is empty until then.
    show_channel(c_.channel);
    content->addSpacing(8);

    tip_ = centred(new QLabel(c_.channel_tip, body));
    tip_->setObjectName("channel_tip_label");
    tip_->setWordWrap(true);
    set_look(tip_, {.text = UI_TEXT2, .font_px = 10});
    content->addWidget(tip_);
    content->addSpacing(8);

    check_ = kit::button(
        body, "check_update", _q("🔍 检查更新"), {0, 32}, 12, [this] { c_.check(); }, "check update", 15);
    check_->setMinimumWidth(140);
    set_look(check_, {.background = theme().accent(),
                      .text = same("#ffffff"),
                      .radius = 8,
                      .font_px = 12,
                      .bold = true,
                      .extra = "padding: 0px 14px;"});
    // The owner enables and disables the button under this same key, so the two strings must stay
    // equal.
    c_.busy.bind("check_update", check_);
    content->addWidget(check_, 0, Qt::AlignHCenter);
    content->addSpacing(10);

    auto_check_ = new QCheckBox(_q("启动时自动检查更新"), body);
    auto_check_->setObjectName("auto_check_update");
    auto_check_->setChecked(c_.auto_check);
    set_font_px(auto_check_, 11);
    // Listens to clicked, which setChecked does not emit, so only a user's click reaches
    // set_auto_check and gets stored.
    connect(auto_check_, &QCheckBox::clicked, this,
            [this](bool on) { guarded([this, on] { c_.set_auto_check(on); }, "auto check switch")(); });
    content->addWidget(auto_check_, 0, Qt::AlignHCenter);
}

void AboutPage::_add_maker(QWidget* body, QLayout* column) {
    auto* content = static_cast<QVBoxLayout*>(column);
    const MakerIdentity& maker = c_.maker;
    if (maker.name.empty() && maker.homepage.empty() && maker.feedback.empty()) {
        return;  // nothing to say about who made it: no empty section either
    }
    content->addSpacing(12);
    auto* line = new QFrame(body);
    line->setFixedHeight(1);
    set_look(line, {.background = UI_SEP});
    content->addWidget(line);
    content->addSpacing(16);

    if (!maker.name.empty()) {
        auto* author = centred(new QLabel(_q("发布者：{}", maker.name), body));
        author->setObjectName("maker_name");
        set_font_px(author, 14);
        content->addWidget(author);
        content->addSpacing(12);
    }
    // Captures by reference because it is used only within this method; the click handler made
    // inside it lives longer and takes its own copy of the address.
    const auto add_link_row = [&](const char* name, const QString& caption, const std::string& address) {
        if (address.empty()) {
            return;  // a row without an address would lead nowhere
        }
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addStretch(1);
        row->addWidget(kit::label(body, caption, 13));
        const QString target = qs(address);
        auto* link = new LinkLabel(
            shown_address(address),
            [this, target] {
                // The opener is optional; an empty std::function would throw when called.
                if (c_.open_url) {
                    c_.open_url(target);
                }
            },
            body);
        link->setObjectName(name);
        set_look(link, {.text = theme().semantic_color("primary"),
                        .font_px = 13,
                        .extra = "text-decoration: underline;"});
        row->addWidget(link);
        row->addStretch(1);
        content->addLayout(row);
        content->addSpacing(8);
    };
    add_link_row("maker_homepage", _q("网站："), maker.homepage);
    add_link_row("maker_feedback", _q("反馈："), maker.feedback);
}

// Null for an unknown key, so callers have to test the result. A lookup with [] would add a null
// button that show_channel would then use.
QAbstractButton* AboutPage::channel_button(const std::string& channel) const {
    const auto found = channels_.find(channel);
    return found == channels_.end() ? nullptr : found->second;
}

// Sets check state and look together for each button. setChecked emits no clicked signal, so
// calling this from code does not trigger switch_channel. A key that matches no button gives them
// all the outline look.
void AboutPage::show_channel(const std::string& channel) {
    for (const auto& [key, button] : channels_) {
        const bool chosen = key == channel;
        button->setChecked(chosen);
        if (chosen) {
            set_look(button, {.background = theme().accent(),
                              .text = same("#ffffff"),
                              .border = theme().accent(),
                              .border_width = 1,
                              .radius = 6,
                              .font_px = 11,
                              .extra = "padding: 0px 10px;"});
        } else {
            kit::outline(button, 11);
        }
    }
}

}  // namespace orvane
