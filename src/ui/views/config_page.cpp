/*
 * Builds the server configuration page as a column of cards and shows the results of its port
 * check and web console. Most fields are bound to SettingsModel variables, so their edits go to
 * the model. The web card is different: it is filled once from the settings and sends its values
 * out through callbacks. Longer work, such as fetching a token or checking ports and updates, is
 * started by callbacks from the owner, with its buttons tied to the busy actions. Outcomes return
 * through show_port_check and show_web_state.
 */
#include "ui/views/config_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/busy_actions.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/settings_model.h"
#include "ui/theme.h"
#include "ui/views/sessions_card.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// Used both as the label's text and as what is copied, so the two cannot differ.
constexpr const char* kTokenCommand = "server.GenerateAPIToken";

// A label that runs an action when clicked: the token command copies itself.
class ClickableLabel final : public QLabel {
public:
    ClickableLabel(const QString& text, std::function<void()> action, QWidget* parent)
        : QLabel(text, parent), action_(std::move(action)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The base class handles the event first, so normal label behaviour is kept. Releases of
        // other buttons do not run the action.
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton) {
            guarded(action_, "token command")();
        }
    }

private:
    std::function<void()> action_;
};

// Turns a setting that may be text or a number into field text. The integer 8899 and the string
// "8899" both give "8899"; null, true or 8899.5 gives the fallback.
QString text_of(const Json& value, const QString& fallback) {
    if (value.is_string()) {
        return qs(value.get<std::string>());
    }
    if (value.is_number_integer()) {
        return QString::number(value.get<long long>());
    }
    return fallback;
}

}  // namespace

// Only get_token is moved out of `admin`, so admin.context is still whole for the cards below. The
// callbacks have to be stored before the cards are built, because the port and update cards copy
// theirs from server_.
ConfigPage::ConfigPage(SettingsModel& model, Dialogs& dialogs, const Json& settings, bool web_running,
                       WebConsoleCardActions web, ConfigAdmin admin, ServerCardActions server,
                       QWidget* parent)
    : Page("config", parent),
      web_(std::move(web)),
      server_(std::move(server)),
      get_token_action_(std::move(admin.get_token)) {
    // The cards appear on the page in the order of these calls.
    _add_basic_card(model, dialogs, admin.context.busy);
    _add_ports_card(model, admin.context.busy);
    _add_update_card(model, admin.context.busy);
    _add_game_card(model);
    _add_sessions_card(admin.context);
    _add_web_card(settings, web_running);
    finish();
}

void ConfigPage::_add_sessions_card(const AdminContext& context) {
    QWidget* body = kit::make_card(column(), _q("🎮 会话与存档"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    sessions_ = new SessionsCard(context, body);
    layout->addWidget(sessions_);
}

void ConfigPage::_add_basic_card(SettingsModel& model, Dialogs& dialogs, BusyActions& busy) {
    QWidget* body = kit::make_card(column(), _q("🔧 基础参数"));
    kit::make_form_row(body, _q("安装根目录:"), &model.var("install_path"), "entry", nullptr, 0, 0);
    // make_form_row gives the body its grid, so this cast is valid only after the first row has
    // been made. The grid is needed to place widgets that are not form rows.
    auto* grid = static_cast<QGridLayout*>(body->layout());
    WindowVariable* root = &model.var("install_path");
    QPushButton* browse = kit::button(
        body, "browse_install_root", _q("浏览..."), {60, 28}, 10,
        [&dialogs, body, root] { kit::browse_dir(dialogs, body, root, _q("选择服务器安装根目录")); },
        "browse install root");
    auto* browse_cell = new QHBoxLayout;
    browse_cell->setContentsMargins(0, 0, 8, 0);
    browse_cell->addWidget(browse, 0, Qt::AlignRight | Qt::AlignVCenter);
    // The browse button takes the second column of row 0, where the rows below hold another field.
    grid->addLayout(browse_cell, 0, 1);

    kit::make_form_row(body, _q("最大玩家数:"), &model.var("max_players"), "spinbox",
                       Json{{"from_", 1}, {"to", 100}}, 1, 0);
    kit::make_form_row(body, _q("游戏分支:"), &model.var("branch"), "combo",
                       Json::array({"public", "experimental"}), 1, 1);
    // Ports run from 1 to 65535, the highest 16-bit number; 0 is excluded because it names no port
    // a player could connect to.
    kit::make_form_row(body, _q("游戏端口:"), &model.var("game_port"), "spinbox",
                       Json{{"from_", 1}, {"to", 65535}}, 2, 0);
    // Called the beacon port before game 1.0; the setting keeps that name.
    kit::make_form_row(body, _q("可靠端口:"), &model.var("beacon_port"), "spinbox",
                       Json{{"from_", 1}, {"to", 65535}}, 2, 1);
    kit::make_form_row(body, _q("API Token:"), &model.var("api_token"), "entry",
                       Json{{"font", {"Consolas", 14}}}, 3, 0);

    // "🔑 获取 Token" asks the server itself, without its console; beside it the console's way,
    // "(在服务器控制台执行 server.GenerateAPIToken 获取)", the command copying itself when clicked.
    auto* hint = new QWidget(body);
    auto* line = new QHBoxLayout(hint);
    line->setContentsMargins(4, 0, 0, 0);
    line->setSpacing(0);
    get_token_ = kit::button(
        hint, "get_token", _q("🔑 获取 Token"), {0, 28}, 11,
        [this] {
            // Looked up when clicked, so a page built without this action has a button that does
            // nothing. The page passes itself to the action.
            if (get_token_action_) {
                get_token_action_(this);
            }
        },
        "get token", 14);
    get_token_->setToolTip(
        _q("认领新服务器或用管理员密码登录，由服务器生成 API Token 并保存（无需服务器控制台）"));
    kit::outline(get_token_, 11);
    // The busy actions hold the button off while a token is being fetched, so a second request
    // cannot start from it.
    busy.bind("get_token", get_token_);
    line->addWidget(get_token_);
    line->addSpacing(8);
    // The sentence is split into three labels with no spacing between them, so it reads as one
    // line while only the command in the middle can be clicked.
    line->addWidget(kit::label(hint, _q("(在服务器控制台执行 "), 9, true));
    token_command_ = new ClickableLabel(
        kTokenCommand, [&dialogs, hint] { kit::copy_to_clipboard(dialogs, hint, kTokenCommand); }, hint);
    token_command_->setObjectName("token_command");
    set_look(
        token_command_,
        {.text = theme().semantic_color("primary"), .font_px = 9, .extra = "text-decoration: underline;"});
    line->addWidget(token_command_);
    line->addWidget(kit::label(hint, _q(" 获取)"), 9, true));
    line->addStretch(1);
    // Row 3, column 1 puts the hint beside the token field made above.
    grid->addWidget(hint, 3, 1, Qt::AlignLeft | Qt::AlignVCenter);
}

// Names the ports to forward, following the values in the form, and offers a check whose report
// show_port_check fills in.
void ConfigPage::_add_ports_card(SettingsModel& model, BusyActions& busy) {
    QWidget* body = kit::make_card(column(), _q("🔌 端口与连通性"));
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    forward_hint_ = kit::label(body, QString(), 12);
    forward_hint_->setObjectName("forward_hint");
    forward_hint_->setTextFormat(Qt::PlainText);
    forward_hint_->setWordWrap(true);
    stack->addWidget(forward_hint_);
    WindowVariable* game = &model.var("game_port");
    WindowVariable* reliable = &model.var("beacon_port");
    // Takes the text from the variables each time, so edits that are not saved yet show too. With
    // 7777 and 8888 entered, it asks for TCP and UDP on 7777 but only TCP on 8888.
    const auto show_ports = [this, game, reliable] {
        forward_hint_->setText(
            _q("在路由器上转发这些端口（并在系统防火墙中放行），其他玩家才能连上服务器：\n"
               "· 游戏端口 {}：TCP 和 UDP\n· 可靠端口 {}：TCP",
               game->text().toStdString(), reliable->text().toStdString()));
    };
    show_ports();
    // The label is the context object, so Qt drops the connection when the label is destroyed.
    // Without it, a model that outlives the page would call into a deleted label.
    connect(game, &WindowVariable::changed, forward_hint_, show_ports);
    connect(reliable, &WindowVariable::changed, forward_hint_, show_ports);

    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    QPushButton* check = kit::button(body, "check_ports", _q("🔍 检查端口"), {0, 30}, 12, server_.check_ports,
                                     "check ports", 14);
    kit::outline(check, 12);
    // The busy key is "port_check", while the widget's object name is "check_ports"; code that
    // runs the check must use the former.
    busy.bind("port_check", check);
    line->addWidget(check);
    QLabel* note = kit::label(
        body, _q("从本机检查服务器是否在这些端口应答；能否从外网连上还取决于路由器转发与防火墙"), 10, true);
    note->setWordWrap(true);
    line->addWidget(note, 1);
    stack->addLayout(line);
    port_check_result_ = kit::label(body, QString(), 12);
    port_check_result_->setObjectName("port_check_result");
    port_check_result_->setTextFormat(Qt::PlainText);
    port_check_result_->setWordWrap(true);
    // Takes no room until show_port_check has a report.
    port_check_result_->hide();
    stack->addWidget(port_check_result_);
}

void ConfigPage::_add_update_card(SettingsModel& model, BusyActions& busy) {
    QWidget* body = kit::make_card(column(), _q("🆕 服务器更新"));
    // From 0 to 720 hours, or 30 days. Zero is allowed on purpose: it means no checks, as the hint
    // below the fields says.
    kit::make_form_row(body, _q("检查间隔(小时):"), &model.var("server_update_check_hours"), "spinbox",
                       Json{{"from_", 0}, {"to", 720}}, 0, 0);
    QWidget* password = kit::make_form_row(body, _q("测试分支密码:"), &model.var("server_beta_password"),
                                           "entry", nullptr, 0, 1);
    // The form row returns a container, so the entry is looked up inside it to give it a name and
    // hide what is typed. If the row holds no line edit, both steps are skipped.
    if (auto* entry = password->findChild<QLineEdit*>()) {
        entry->setObjectName("server_beta_password");
        entry->setEchoMode(QLineEdit::Password);
    }
    auto* grid = static_cast<QGridLayout*>(body->layout());
    auto* line = new QHBoxLayout;
    line->setContentsMargins(8, 4, 8, 0);
    line->setSpacing(10);
    auto* automatic = new QCheckBox(_q("无人在线时自动更新服务器（先安全停止并备份，更新后重新启动）"), body);
    automatic->setObjectName("server_auto_update");
    // Bound to the model like the form rows, so the switch is stored with them and not on its own
    // click.
    model.var("server_auto_update").bind(automatic);
    line->addWidget(automatic);
    line->addStretch(1);
    QPushButton* check = kit::button(body, "check_server_update", _q("🔍 立即检查更新"), {0, 30}, 12,
                                     server_.check_updates, "check server update", 14);
    kit::outline(check, 12);
    busy.bind("server_update_check", check);
    line->addWidget(check);
    // Spans both columns below the two fields; the hint does the same one row further down.
    grid->addLayout(line, 1, 0, 1, 2);
    QLabel* hint = kit::label(body,
                              _q("间隔为 0 时不检查。装有模组的服务器在自动更新前要你在「运行概览」确认；"
                                 "切换分支时会校验全部文件；密码只用于需要密码的私有分支。"),
                              10, true);
    hint->setWordWrap(true);
    hint->setContentsMargins(8, 4, 8, 0);
    grid->addWidget(hint, 2, 0, 1, 2);
}

// Replaces any earlier report. Green is used only when everything answered; otherwise the text
// keeps the ordinary colour, and the report itself has to say what is missing.
void ConfigPage::show_port_check(const QString& report, bool all_answered) {
    port_check_result_->setText(report);
    set_look(port_check_result_,
             {.text = all_answered ? theme().semantic_color("success") : UI_TEXT, .font_px = 12});
    port_check_result_->show();
}

// Both counts are bound to the model and limited to 1 to 50, so neither can be set to zero.
void ConfigPage::_add_game_card(SettingsModel& model) {
    QWidget* body = kit::make_card(column(), _q("🎮 高级游戏设置"));
    kit::make_form_row(body, _q("保留存档数:"), &model.var("saved_autosaves"), "spinbox",
                       Json{{"from_", 1}, {"to", 50}}, 0, 0);
    kit::make_form_row(body, _q("自动保存数:"), &model.var("autosave_count"), "spinbox",
                       Json{{"from_", 1}, {"to", 50}}, 0, 1);
}

// Reads the settings directly and binds nothing to the model. The switch and the password are
// passed to the web_ callbacks when used, and both callbacks are called without a check, so the
// page needs them set.
void ConfigPage::_add_web_card(const Json& settings, bool web_running) {
    QWidget* body = kit::make_card(column(), _q("🌐 Web 控制端"));
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto* first = new QHBoxLayout;
    first->setSpacing(0);
    auto* toggle = new QCheckBox(_q("启用 Web 控制端"), body);
    toggle->setObjectName("web_enabled");
    // The presence test comes first because reading a missing key from a constant Json object is
    // not allowed. Without the setting the switch is off.
    toggle->setChecked(settings.contains("web_enabled") && is_truthy(settings["web_enabled"]));
    web_switch_ = toggle;
    first->addWidget(toggle);
    first->addSpacing(16);
    first->addWidget(kit::label(body, _q("端口:"), 12));
    first->addSpacing(4);
    // Shows 8899 when no port is stored or the stored value is neither text nor an integer.
    web_port_ = new QLineEdit(text_of(settings.value("web_port", Json(8899)), QStringLiteral("8899")), body);
    web_port_->setObjectName("web_port");
    web_port_->setFixedSize(70, 28);
    first->addWidget(web_port_);
    first->addSpacing(8);
    web_status_ = new QLabel(body);
    web_status_->setObjectName("web_status");
    first->addWidget(web_status_);
    first->addStretch(1);
    stack->addLayout(first);
    // The user's click, not `toggled`: putting values into the switch (a rebuild, an import)
    // must never start or stop the console.
    connect(toggle, &QCheckBox::clicked, this, [this](bool on) {
        // The port is read at the moment of the click, so a number typed just before counts. It
        // goes out as raw text, and judging it is left to the callback.
        guarded([this, on] { web_.toggle(on, web_port_->text()); }, "web console switch")();
    });

    auto* second = new QHBoxLayout;
    second->setSpacing(0);
    second->addWidget(kit::label(body, _q("登录密码:"), 12));
    second->addSpacing(4);
    const Json password = settings.value("web_password", Json(""));
    // A stored value that is not text leaves the field empty, and the echo mode set below masks
    // what it shows.
    web_password_ = new QLineEdit(password.is_string() ? qs(password.get<std::string>()) : QString(), body);
    web_password_->setObjectName("web_password");
    web_password_->setEchoMode(QLineEdit::Password);
    web_password_->setFixedSize(150, 28);
    second->addWidget(web_password_);
    second->addSpacing(8);
    QPushButton* save = kit::button(
        body, "save_web_password", _q("保存密码"), {0, 28}, 11,
        [this] { web_.save_password(web_password_->text()); }, "save web password");
    save->setMinimumWidth(80);
    second->addWidget(save);
    second->addSpacing(8);
    QLabel* hint = kit::label(body, _q("留空则只有本机可以免登录使用；局域网访问必须设置密码"), 10, true);
    hint->setWordWrap(true);
    second->addWidget(hint, 1);
    stack->addLayout(second);
    // Last, since it writes to the status label created above.
    show_web_state(web_running);
}

// Changes only the status label and leaves the switch alone: the switch shows what is set, the
// label what is running, and the two can differ.
void ConfigPage::show_web_state(bool running) {
    web_status_->setText(running ? _q("运行中") : _q("已停止"));
    set_look(web_status_, {.text = running ? theme().semantic_color("success") : UI_TEXT2, .font_px = 11});
}

}  // namespace orvane
