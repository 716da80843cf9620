/*
 * Builds the dashboard card by card in the constructor, then keeps it current through show methods
 * that write a reading or view into labels stored as members. A label therefore has to be built
 * before the show method that writes it runs. Clicks leave the page through the callbacks in
 * actions_, wrapped by guarded; where the server has no console window, the console button instead
 * focuses the command card on this same page. Methods that run often compare the new text or
 * colour with what is already shown, because setting a look means a new style sheet and a restyle.
 */
#include "ui/views/dashboard_page.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/monitor.h"
#include "core/server_manager.h"
#include "ui/busy_actions.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/theme.h"
#include "ui/views/fit_label.h"
#include "ui/views/log_panel.h"
#include "ui/views/perf_chart.h"
#include "ui/views/remote_console_card.h"
#include "ui/views/wrap_row.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

constexpr int kQuickButtonMinWidth = 170;

// Pairs are in light, dark order, as in filled below. The quick buttons share this look, and the
// console button takes a copy with a larger font.
const Look kOutline{.text = {{"#1e293b", "#e2e8f0"}},
                    .hover = {{"#e4eef8", "#1c2b3e"}},
                    .border = UI_BORDER,
                    .border_width = 1,
                    .radius = 8,
                    .font_px = 12,
                    .extra = "padding: 0px 10px;"};

// The accent is read once, at the time of the call, so the returned look keeps that colour until a
// caller builds and sets a new one. The hover colours are the accent lightened by 0.15, separately
// for the light and the dark theme.
Look filled(const ThemeEngine& engine, int font_px) {
    const ColorPair accent = engine.accent();
    return {.background = accent,
            .text = kWhite,
            .hover = {{ThemeEngine::lighten(accent.light, 0.15), ThemeEngine::lighten(accent.dark, 0.15)}},
            .radius = 8,
            .font_px = font_px,
            .extra = "padding: 0px 10px;"};
}

QLabel* caption(QWidget* parent, const QString& text, int px) {
    auto* label = new QLabel(text, parent);
    set_look(label, {.text = UI_TEXT2, .font_px = px});
    return label;
}

// Named before any look is set: a look's style sheet selects its widget by name.
QPushButton* action_button(QWidget* parent, const char* name, const QString& text,
                           const std::function<void()>& action, const char* where) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedHeight(34);
    kit::set_icon_text(button, text, 16);
    button->setToolTip(text);
    // The button is also the context object of the connection, so the action is dropped together
    // with the button and cannot run for a destroyed one.
    QObject::connect(button, &QPushButton::clicked, button, guarded(action, where));
    return button;
}

// Sets the text and the whole look, so each call costs a restyle. Callers that change nothing but
// the text use setText directly and keep the colour set here.
void show_value(QLabel* label, const QString& text, const ColorPair& color) {
    label->setText(text);
    set_look(label, {.text = color, .font_px = 13, .bold = true});
}

}  // namespace

// Gives exactly one name per entry, in the order of the array, so that a position in the result is
// also the position in the settings. show_monitored_servers relies on this when it selects the
// active server by index. Anything but an array gives an empty list.
QStringList monitored_server_names(const Json& servers) {
    QStringList names;
    if (!servers.is_array()) {
        return names;
    }
    for (size_t at = 0; at < servers.size(); ++at) {
        const Json& entry = servers[at];
        // value() throws on JSON that is not an object, so such entries are treated as unnamed.
        // Fetching the name as Json rather than as a string also lets a number or null there pass
        // without a conversion error.
        const Json name = entry.is_object() ? entry.value("name", Json()) : Json();
        const bool named = name.is_string() && !name.get<std::string>().empty();
        // Unnamed entries are numbered from one: the entry at index 2 becomes "#3". Skipping them
        // instead would shift the positions of those that follow.
        names << (named ? shown_server_name(name.get<std::string>()) : QStringLiteral("#%1").arg(at + 1));
    }
    return names;
}

// The order of the calls is the order of the cards on the page. actions_ is filled before the body
// runs because the add methods take their callbacks out of it while connecting the buttons.
DashboardPage::DashboardPage(const ThemeEngine& engine, BusyActions& busy, DashboardActions actions,
                             const DashboardStart& start, AdminContext admin, QWidget* parent)
    : Page("dashboard", parent), actions_(std::move(actions)), console_supported_(start.console_supported) {
    _add_quick_actions(engine, busy, start.console_supported);
    _add_server_update_card(engine);
    _add_monitor_card(engine, start.settings);
    _add_tiles(start.max_players);
    _add_chart();
    _add_players();
    _add_remote_console(std::move(admin));
    _add_automation_status(engine);
    _add_live_log(start.log_lines);
    finish();
    // Comes after _add_automation_status, which creates schedule_status_ with no text. The setting
    // is fetched as Json and judged by is_truthy, so a stored value that is not a boolean does not
    // throw here.
    show_schedule_state(is_truthy(start.settings.value("schedule_enabled", Json(false))), engine);
}

// Creates the six quick buttons, the notice line under them and the bindings to the busy actions.
// The console button is wired for a console window first and rewired at the end if the system has
// none.
void DashboardPage::_add_quick_actions(const ThemeEngine& engine, BusyActions& busy, bool console_supported) {
    QWidget* body = kit::make_card(column(), _q("⚡ 快捷操作"));
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* row = new WrapRow(kQuickButtonMinWidth, 8, body);

    auto* install = action_button(body, "quick_install", _q("📦 安装/更新服务器"), actions_.install_server,
                                  "install server");
    set_look(install, filled(engine, 12));
    auto* steamcmd = action_button(body, "quick_steamcmd", _q("🛠 更新SteamCMD"),
                                   actions_.update_steamcmd, "update SteamCMD");
    auto* backup =
        action_button(body, "quick_backup", _q("💾 立即备份"), actions_.manual_backup, "manual backup");
    auto* saves =
        action_button(body, "quick_saves", _q("📂 打开存档目录"), actions_.open_save_directory, "open saves");
    auto* logs = action_button(body, "quick_logs", _q("📋 所有日志"), actions_.show_all_logs, "all logs");
    // Its text changes with the console's state, so it carries no icon.
    console_ = new QPushButton(_q("🖥️ 显示控制台"), body);
    console_->setObjectName("quick_console");
    console_->setFixedHeight(34);
    QObject::connect(console_, &QPushButton::clicked, console_,
                     guarded(actions_.toggle_console_window, "toggle console"));
    for (QPushButton* outline : {steamcmd, backup, saves, logs}) {
        set_look(outline, kOutline);
    }
    // A copy, so the larger font stays with the console button and the shared outline look keeps
    // its 12 pixels.
    Look plain = kOutline;
    plain.font_px = 13;
    set_look(console_, plain);
    for (QPushButton* button : {install, steamcmd, backup, saves, logs, console_}) {
        row->add(button);
    }
    stack->addWidget(row);

    notice_ = new QLabel(body);
    notice_->setObjectName("quick_notice");
    notice_->setWordWrap(true);
    // Hidden until show_notice has something to say, so that an empty label takes no room under
    // the buttons.
    notice_->hide();
    stack->addWidget(notice_);

    // Four of the six buttons are bound under a key. Opening the save directory and showing the
    // logs are left out and stay independent of the busy state.
    busy.bind("install", install);
    busy.bind("steamcmd", steamcmd);
    busy.bind("backup", backup);
    busy.bind("console", console_);
    if (!console_supported) {
        // There is no window to show: the server's output is in the live log, and its commands go
        // through the remote console, which this button brings up instead.
        console_->setText(_q("⌨️ 远程控制台"));
        console_->setToolTip(
            _q("此系统上服务器没有控制台窗口：在远程控制台里通过 API 执行命令，输出显示在下方的实时日志中"));
        // Null for receiver and slot removes every connection of the clicked signal. Without this
        // a click would run toggle_console_window as well as the handler connected next.
        QObject::disconnect(console_, &QPushButton::clicked, nullptr, nullptr);
        QObject::connect(console_, &QPushButton::clicked, console_,
                         guarded(
                             [this] {
                                 // The member is read when the button is clicked, not when the
                                 // handler is connected. At this point of the constructor it is
                                 // not set yet, as _add_remote_console runs several cards later.
                                 if (remote_console_) {
                                     remote_console_->focus_command();
                                 }
                             },
                             "remote console"));
    }
}

// Builds the update card with its labels empty and leaves what is visible to show_server_update.
// The frame is made by hand, with a border in the warning colour, and is added to the page's stack
// along with its own spacing.
void DashboardPage::_add_server_update_card(const ThemeEngine& engine) {
    auto* card = new QFrame(column());
    card->setObjectName("server_update_card");
    set_look(card, {.background = UI_CARD,
                    .border = same(engine.colors.at("warning")),
                    .border_width = 1,
                    .radius = 12});
    auto* lines = new QVBoxLayout(card);
    lines->setContentsMargins(18, 12, 18, 12);
    lines->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    update_title_ = new QLabel(card);
    update_title_->setObjectName("server_update_title");
    set_look(update_title_, {.text = same(engine.colors.at("warning")), .font_px = 14, .bold = true});
    top->addWidget(update_title_);
    top->addStretch(1);
    update_go_ahead_ = kit::button(card, "server_update_go_ahead", _q("✅ 允许自动更新"), {0, 30}, 12,
                                   actions_.allow_server_update, "allow server update");
    set_look(update_go_ahead_, filled(engine, 12));
    top->addWidget(update_go_ahead_);
    lines->addLayout(top);
    // Iterates over the addresses of the two members, so the loop itself creates the labels and
    // stores them. Names and looks follow after it, names first, since a look finds its widget by
    // name.
    for (QLabel** label : {&update_detail_, &update_mods_}) {
        *label = new QLabel(card);
        (*label)->setWordWrap(true);
        lines->addWidget(*label);
    }
    update_detail_->setObjectName("server_update_detail");
    update_mods_->setObjectName("server_mods");
    set_look(update_detail_, {.text = UI_TEXT, .font_px = 12});
    set_look(update_mods_, {.text = same(engine.colors.at("warning")), .font_px = 12});
    update_card_ = card;
    stack()->addWidget(card);
    stack()->addSpacing(14);
    // Applies an empty view, so the visibility of the parts matches their empty texts from the
    // start. server_version_ does not exist yet at this point: show_server_update tests the view's
    // version first and, finding it empty, never reaches that label.
    show_server_update({});
}

void DashboardPage::_add_remote_console(AdminContext admin) {
    QWidget* body = kit::make_card(column(), _q("⌨️ 远程控制台"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    remote_console_ = new RemoteConsoleCard(std::move(admin), body);
    layout->addWidget(remote_console_);
}

// Builds two rows: the choice of server with its address, and below it what the server reports of
// itself. The last two steps fill the choice, so server_select_ and server_info_ must exist by
// then.
void DashboardPage::_add_monitor_card(const ThemeEngine& engine, const Json& settings) {
    QWidget* body = kit::make_card(column(), _q("🖥️ 服务器监控"));
    auto* whole = new QVBoxLayout(body);
    whole->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* label = new QLabel(_q("监控服务器:"), body);
    set_font_px(label, 12);
    row->addWidget(label);

    server_select_ = new QComboBox(body);
    server_select_->setObjectName("server_select");
    server_select_->setFixedSize(180, 30);
    set_look(server_select_, filled(engine, 12));
    set_popup_look(server_select_, 12);
    // textActivated is emitted for a choice made by the user, not for changes made in code, so
    // refilling the list does not select a server. The name is captured into an action without
    // arguments, which is guarded and run at once.
    QObject::connect(server_select_, &QComboBox::textActivated, server_select_, [this](const QString& name) {
        guarded([this, name] { actions_.select_server(name); }, "monitored server choice")();
    });
    row->addWidget(server_select_);

    auto* manage = new QPushButton(body);
    manage->setObjectName("manage_servers");
    kit::set_icon_text(manage, _q("⚙️ 管理"), 14);
    manage->setMinimumWidth(90);
    manage->setFixedHeight(30);
    set_look(manage, filled(engine, 12));
    QObject::connect(manage, &QPushButton::clicked, manage,
                     guarded(actions_.manage_monitored_servers, "manage monitored servers"));
    row->addWidget(manage);

    server_info_ = new QLabel(body);
    server_info_->setObjectName("server_info");
    server_info_->setFont(monospace_font(11));
    set_look(server_info_, {.text = UI_TEXT2});
    row->addWidget(server_info_);
    row->addStretch(1);

    // What the server says of itself: its name and its state, from its query port.
    auto* second = new QHBoxLayout;
    second->setSpacing(10);
    second->addWidget(caption(body, _q("服务器名称:"), 12));
    server_name_ = new QLabel(QStringLiteral("--"), body);
    server_name_->setObjectName("server_name");
    set_font_px(server_name_, 12, true);
    second->addWidget(server_name_);
    second->addSpacing(16);
    query_state_ = new QLabel(body);
    query_state_->setObjectName("query_state");
    query_state_->setWordWrap(true);
    set_look(query_state_, {.text = UI_TEXT2, .font_px = 12});
    second->addWidget(query_state_, 1);
    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addLayout(row);
    stack->addLayout(second);
    whole->addLayout(stack);

    // A missing key gives an empty array, and a value of another type gives no names; in both
    // cases the box shows "--". show_monitored_servers leaves the choices alone when there are no
    // servers, so this placeholder survives the call below.
    const QStringList names = monitored_server_names(settings.value("monitored_servers", Json::array()));
    server_select_->addItems(names.isEmpty() ? QStringList{QStringLiteral("--")} : names);
    show_monitored_servers(settings);
}

// Adds rows of five, four and one tile. The key of a tile does three jobs: for "cpu" the frame is
// named "tile_cpu", the value label "tile_value_cpu", and tiles_ holds that label under "cpu",
// which is where show looks it up. Keys must match those of status_tile_values and must not
// repeat, or the later label replaces the earlier one in the map.
void DashboardPage::_add_tiles(int max_players) {
    struct Tile {
        const char* key;
        const char* caption;  // catalogue text; "CPU" is shown as is
        QString value;
    };
    const auto add_row = [this](const std::vector<Tile>& tiles, int value_px, int margin_y) {
        auto* row = new QWidget(column());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        for (const Tile& tile : tiles) {
            auto* frame = new QFrame(row);
            frame->setObjectName(QStringLiteral("tile_%1").arg(tile.key));
            set_look(frame, {.background = UI_CARD, .border = UI_BORDER, .border_width = 1, .radius = 12});
            // Ignored makes the layout disregard the width the content asks for. Together with the
            // stretch of 1 given to each frame, a long value cannot widen its tile at the cost of
            // the others.
            frame->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // equal shares
            auto* stack = new QVBoxLayout(frame);
            stack->setContentsMargins(14, margin_y, 14, margin_y);
            stack->setSpacing(4);
            QLabel* name = caption(frame, _q(tile.caption), 11);
            // The caption may be squeezed below its natural width for the same reason, so its full
            // text is also put in the tooltip.
            name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            name->setToolTip(name->text());
            stack->addWidget(name);
            auto* value = new FitLabel(tile.value, value_px, 12, frame);
            value->setObjectName(QStringLiteral("tile_value_%1").arg(tile.key));
            // Carries a colour but no font size, and show does the same when it recolours a tile.
            // The sizes belong to the FitLabel, which received them in its constructor.
            set_look(value, {.text = UI_TEXT});
            stack->addWidget(value);
            line->addWidget(frame, 1);
            tiles_[tile.key] = value;
        }
        stack()->addWidget(row);
        stack()->addSpacing(6);
    };
    const QString none = QStringLiteral("--");
    // Starting values until the first reading arrives. With max_players at 32 the players tile
    // begins as "0 / 32".
    add_row({{"server", "服务器状态", _q("检测中...")},
             {"cpu", "CPU", QStringLiteral("0%")},
             {"mem", "内存", QStringLiteral("0%")},
             {"port", "端口状态", qs(_in("端口状态", "关闭"))},
             {"players", "在线玩家", QStringLiteral("0 / %1").arg(max_players)}},
            24, 16);
    add_row({{"phase", "游戏阶段", none},
             {"duration", "游戏时长", none},
             {"milestone", "当前里程碑", none},
             {"techtier", "科技等级", none}},
            24, 16);
    add_row({{"savename", "存档名称", none}}, 16, 14);
    stack()->addSpacing(8);
}

void DashboardPage::_add_chart() {
    QWidget* body = kit::make_card(column(), _q("📈 CPU / 内存占用趋势"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    chart_ = new PerfChart(body);
    chart_->setFixedHeight(180);
    layout->addWidget(chart_);
}

void DashboardPage::_add_players() {
    QWidget* body = kit::make_card(column(), _q("👥 在线玩家"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    player_list_ = new QLabel(_q("暂无数据"), body);
    player_list_->setObjectName("player_list");
    player_list_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    set_look(player_list_, {.text = UI_TEXT2, .font_px = 12});
    layout->addWidget(player_list_);
}

void DashboardPage::_add_automation_status(const ThemeEngine& engine) {
    QWidget* body = kit::make_card(column(), _q("⏰ 自动化状态"));
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    // Creates a label already named and styled. The name is set before show_value because that
    // call sets a look.
    const auto value = [body](const char* name, const QString& text, const ColorPair& color) {
        auto* label = new QLabel(body);
        label->setObjectName(name);
        show_value(label, text, color);
        return label;
    };
    next_backup_ = value("next_backup", _q("未计划"), same(engine.colors.at("warning")));
    // Starts empty; the constructor fills it through show_schedule_state once the cards are built.
    schedule_status_ = value("schedule_status", QString(), UI_TEXT2);
    next_restart_ = value("next_restart", QStringLiteral("--:--"), engine.semantic_color("primary"));
    countdown_ = value("restart_countdown", _q("无计划"), engine.semantic_color("success"));
    restart_state_ = value("restart_state", _q("正常"), engine.semantic_color("success"));
    server_version_ = value("server_version", QStringLiteral("--"), UI_TEXT2);
    const std::pair<const char*, QLabel*> rows[] = {
        {"下次备份:", next_backup_}, {"定时开关机:", schedule_status_}, {"下次重启:", next_restart_},
        {"剩余时间:", countdown_},   {"崩溃重启:", restart_state_},     {"服务器版本:", server_version_}};
    int index = 0;
    // Each pair becomes one grid row, caption in column 0 and value in column 1, so the order of
    // the array is the order on screen.
    for (const auto& [text, label] : rows) {
        grid->addWidget(caption(body, _q(text), 11), index, 0);
        grid->addWidget(label, index, 1);
        ++index;
    }
    // Column 2 holds nothing and takes the spare width, which keeps the values next to their
    // captions.
    grid->setColumnStretch(2, 1);
}

void DashboardPage::_add_live_log(const std::vector<std::string>& lines) {
    QWidget* body = kit::make_card(column(), _q("📋 实时日志"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    log_ = new LogPanel(lines, body);
    log_->setFixedHeight(180);
    log_->setFont(monospace_font(11));
    set_look(log_, {.background = UI_LOG_BG, .text = UI_TEXT, .radius = 8, .extra = "padding: 4px;"});
    layout->addWidget(log_);
}

// Gives null for an unknown key. Uses find, since operator[] would add an empty entry to the map.
QLabel* DashboardPage::tile(const std::string& key) const {
    const auto found = tiles_.find(key);
    return found == tiles_.end() ? nullptr : found->second;
}

// Writes one status reading into the tiles, the player list and the server's name and state. Every
// part is compared with what is shown before it is set, so a repeated reading causes no restyle
// and, outside the tiles, no new text either.
void DashboardPage::show(const StatusReading& reading) {
    for (const auto& [key, value] : status_tile_values(reading)) {
        // A reading may carry a key that has no tile on this page; it is skipped rather than
        // treated as an error.
        FitLabel* label = tiles_.count(key) ? tiles_.at(key) : nullptr;
        if (!label) {
            continue;
        }
        label->set_fitted_text(value.text);
        // A new style sheet costs a restyle; most ticks keep the colour.
        const QString color_key = value.color ? qs(value.color->light + value.color->dark) : QString();
        // The light and dark colours joined into one string identify the pair, so a change in
        // either half counts: "#111111" and "#eeeeee" give "#111111#eeeeee". The first coloured
        // value always differs from the empty entry and is applied. A value without a colour
        // leaves the tile in its last one.
        if (value.color && tile_colors_[key] != color_key) {
            tile_colors_[key] = color_key;
            set_look(label, {.text = *value.color});
        }
    }
    const QString players = player_list_text(reading.state, reading.player_count, reading.player_names);
    if (player_list_->text() != players) {
        player_list_->setText(players);
    }
    const QString name = server_name_text(reading);
    if (server_name_->text() != name) {
        server_name_->setText(name);
    }
    const TileValue state = query_state_text(reading);
    if (query_state_->text() != state.text) {
        query_state_->setText(state.text);
    }
    const QString color = state.color ? qs(state.color->light + state.color->dark) : QString();
    // Same rule as for the tiles, with a single remembered colour. The font size is repeated
    // because the look is given whole.
    if (state.color && color != query_state_color_) {
        query_state_color_ = color;
        set_look(query_state_, {.text = *state.color, .font_px = 12});
    }
}

// Without a due time the label says that nothing is planned. Only the text changes here; the
// colour comes from the building of the card and from recolor.
void DashboardPage::show_next_backup(const std::optional<QDateTime>& due) {
    const QString text = due ? due->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : _q("未计划");
    if (next_backup_->text() != text) {
        next_backup_->setText(text);
    }
}

void DashboardPage::show_schedule_state(bool on, const ThemeEngine& engine) {
    show_value(schedule_status_, on ? _q("已启用") : _q("已禁用"),
               on ? engine.semantic_color("success") : UI_TEXT2);
}

// Updates the time of the next start and the countdown to it. Each label keeps the last scheduled
// flag as a dynamic property, which tells whether its colour is still right without a further
// member. Before the first call the property is unset and equals neither true nor false, so that
// call styles both labels.
void DashboardPage::show_next_start(const NextStartView& next, const ThemeEngine& engine) {
    const ColorPair when = next.scheduled ? engine.semantic_color("primary") : UI_TEXT2;
    const ColorPair left = next.scheduled ? engine.semantic_color("success") : UI_TEXT2;
    // Only what changed is restyled: the countdown ticks every second.
    if (next_restart_->text() != next.when || next_restart_->property("scheduled") != next.scheduled) {
        show_value(next_restart_, next.when, when);
        next_restart_->setProperty("scheduled", next.scheduled);
    }
    // The colour depends on the flag alone. While it stays the same, a tick from one second to the
    // next takes the second branch and changes just the text.
    if (countdown_->property("scheduled") != next.scheduled) {
        show_value(countdown_, next.countdown, left);
        countdown_->setProperty("scheduled", next.scheduled);
    } else if (countdown_->text() != next.countdown) {
        countdown_->setText(next.countdown);
    }
}

// Refills the choice of server and shows the address of the active one. An empty or malformed list
// leaves the choices as they are, but the address is still refreshed through get_active_server.
void DashboardPage::show_monitored_servers(const Json& settings) {
    const Json servers = settings.value("monitored_servers", Json::array());
    if (servers.is_array() && !servers.empty()) {
        const Json active = settings.value("active_server", Json(0));
        // The index must be an integer within the list. With three servers 0 to 2 are accepted,
        // while 3, -1 or a string falls back to the first entry. The size is cast to a signed type
        // so that both sides compare as signed numbers.
        const bool valid = active.is_number_integer() && active.get<long long>() >= 0 &&
                           active.get<long long>() < static_cast<long long>(servers.size());
        // Filling the choices is no choice of the user's.
        const QSignalBlocker quiet(server_select_);
        server_select_->clear();
        server_select_->addItems(monitored_server_names(servers));
        server_select_->setCurrentIndex(valid ? active.get<int>() : 0);  // by position: names may repeat
    }
    const ActiveServer server = get_active_server(settings);
    server_info_->setText(QStringLiteral("%1:%2").arg(qs(server.host)).arg(server.port));
}

// Does nothing on systems without a console window, where the button keeps the remote console text
// given to it in _add_quick_actions.
void DashboardPage::show_console_state(bool shown) {
    if (console_supported_) {
        console_->setText(shown ? _q("🙈 隐藏控制台") : _q("🖥️ 显示控制台"));
    }
}

// Replaces the text and colour of the previous notice and makes the label visible. Nothing here
// hides it again, so it stays until another call overwrites it.
void DashboardPage::show_notice(const QString& text, bool ok) {
    notice_->setText(text);
    set_look(notice_, {.text = ok ? theme().semantic_color("success") : theme().semantic_color("danger"),
                       .font_px = 12});
    notice_->show();
}

void DashboardPage::show_crash_loop(bool paused) {
    show_value(restart_state_, paused ? _q(ServerManager::CRASH_LOOP_STATE) : _q("正常"),
               paused ? theme().semantic_color("danger") : theme().semantic_color("success"));
}

// Parts with no text are hidden one by one, so the card takes no room for empty lines. The button
// follows its own flag and does not depend on the texts.
void DashboardPage::show_server_update(const ServerUpdateView& view) {
    update_card_->setVisible(view.shown);
    update_title_->setText(view.title);
    update_title_->setVisible(!view.title.isEmpty());
    update_detail_->setText(view.detail);
    update_detail_->setVisible(!view.detail.isEmpty());
    update_mods_->setText(view.mods);
    update_mods_->setVisible(!view.mods.isEmpty());
    update_go_ahead_->setVisible(view.go_ahead);
    // An empty version means there is nothing new to report, so the last known one stays on
    // screen. The test for emptiness has to come first, because the constructor calls this method
    // before server_version_ is created.
    if (!view.version.isEmpty() && server_version_->text() != view.version) {
        server_version_->setText(view.version);
    }
}

// Renews the warning colour of the next backup time, which show_next_backup does not touch. Size
// and weight repeat those of show_value, so the label looks the same apart from its colour.
void DashboardPage::recolor(const ThemeEngine& engine) {
    set_look(next_backup_, {.text = same(engine.colors.at("warning")), .font_px = 13, .bold = true});
}

}  // namespace orvane
