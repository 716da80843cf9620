/*
 * Builds the dashboard page from top to bottom as a column of cards and tile rows. build() gets
 * the column from make_page and each add_ function appends one part to it. Widgets whose content
 * can change later, such as the tile values, the log box and the automation labels, are left as
 * pointers in App, where other code can reach them; another call of build() overwrites those
 * pointers. Clicks go the other way: the handlers hold a reference to App and call its methods
 * through guarded(), so App must outlive the page.
 */
#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/app.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/views/pages.h"
#include "ui/views/perf_chart.h"

namespace orvane::dashboard_view {
namespace {

constexpr size_t kLinesAtBuild = 100;
const ColorPair kWhite = same("#ffffff");

// Shared by the secondary quick actions. It is const, so a button that needs a variation takes a
// copy first, as the console button does.
const Look kOutline{.text = {{"#1e293b", "#e2e8f0"}},
                    .hover = {{"#e4eef8", "#1c2b3e"}},
                    .border = UI_BORDER,
                    .border_width = 1,
                    .radius = 8,
                    .font_px = 12,
                    .extra = "padding: 0px 10px;"};

// The accent is read at the moment of the call, so this is a function and not a constant like
// kOutline. The hover colours are derived from the same accent, lightened by 0.15 for the light
// and the dark theme separately.
Look filled(const App& app, int font_px) {
    const ColorPair accent = app.engine.accent();
    return {.background = accent,
            .text = kWhite,
            .hover = {{ThemeEngine::lighten(accent.light, 0.15), ThemeEngine::lighten(accent.dark, 0.15)}},
            .radius = 8,
            .font_px = font_px,
            .extra = "padding: 0px 10px;"};
}

// The cast is unchecked: the column must already have a QVBoxLayout as its layout, which holds for
// the column that build() passes around.
QVBoxLayout* column_layout(QWidget* column) {
    return static_cast<QVBoxLayout*>(column->layout());
}

QLabel* caption(QWidget* parent, const QString& text, int px) {
    auto* label = new QLabel(text, parent);
    set_look(label, {.text = UI_TEXT2, .font_px = px});
    return label;
}

// Named before any look is set: a look's style sheet selects its widget by name.
template <typename Action>
QPushButton* action_button(QWidget* parent, const char* name, const QString& text, Action action,
                           const char* where) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedHeight(34);
    App::apply_icon_options(button, App::icon_button_kw(text, 16), 16);
    // The button is also the context object, so the connection ends with it. The action is moved
    // from here and must not be used after this line.
    QObject::connect(button, &QPushButton::clicked, button, guarded(std::move(action), where));
    return button;
}

// The first five buttons come from action_button, which names them and gives them an icon; the
// console button is put together by hand because its text is replaced at run time. Looks are set
// afterwards, when all the names are in place.
void add_quick_actions(App& app, QWidget* column) {
    QWidget* body = app.make_card(column, _q("⚡ 快捷操作"));
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto* install = action_button(
        body, "quick_install", _q("📦 安装/更新服务器"), [&app] { app.install_server(); }, "install server");
    set_look(install, filled(app, 12));
    auto* steamcmd = action_button(
        body, "quick_steamcmd", _q("🛠 更新SteamCMD"), [&app] { app.update_steamcmd(); },
        "update SteamCMD");
    auto* backup = action_button(
        body, "quick_backup", _q("💾 立即备份"), [&app] { app.manual_backup(); }, "manual backup");
    auto* saves = action_button(
        body, "quick_saves", _q("📂 打开存档目录"), [&app] { app.open_save_directory(); }, "open saves");
    auto* logs = action_button(
        body, "quick_logs", _q("📋 所有日志"), [&app] { app.show_all_logs(); }, "all logs");
    // Its text changes with the console's state, so it carries no icon.
    auto* console = new QPushButton(_q("🖥️ 显示控制台"), body);
    console->setObjectName("quick_console");
    console->setFixedHeight(34);
    QObject::connect(console, &QPushButton::clicked, console,
                     guarded([&app] { app.toggle_console_window(); }, "toggle console"));
    for (QPushButton* outline : {steamcmd, backup, saves, logs}) {
        set_look(outline, kOutline);
    }
    Look plain = kOutline;
    plain.font_px = 13;
    set_look(console, plain);

    // Equal stretch factors share out the spare width evenly, and the order of this list is the
    // order on screen.
    for (QPushButton* button : {install, steamcmd, backup, saves, logs, console}) {
        row->addWidget(button, 1);
    }
    app.action_buttons["install"] = install;
    app.action_buttons["steamcmd"] = steamcmd;
    app.action_buttons["console"] = console;
    app.manual_backup_button = backup;
    // A backup may already be running when the page is built, so the new button takes over that
    // state instead of starting enabled.
    backup->setEnabled(!app.manual_backup_running);
}

// Gives exactly one name per entry, in the same order, so a position in the result is also a
// position in the settings array; the active_server index relies on this. Entries without a usable
// name are numbered from one: [{"name": "A"}, {}, 5] gives "A", "#2", "#3". Anything but an array
// gives an empty list.
QStringList monitored_names(const Json& servers) {
    QStringList names;
    if (!servers.is_array()) {
        return names;
    }
    for (size_t i = 0; i < servers.size(); ++i) {
        const Json& entry = servers[i];
        // Looking up a key with value() needs an object, so other entries become a null name here
        // and fall through to the numbered form.
        const Json name = entry.is_object() ? entry.value("name", Json()) : Json();
        // The type is tested first because get<std::string>() throws on a value that is not a
        // string.
        const bool named = name.is_string() && !name.get<std::string>().empty();
        names << (named ? qs(name.get<std::string>()) : QStringLiteral("#%1").arg(i + 1));
    }
    return names;
}

void add_monitor_card(App& app, QWidget* column) {
    QWidget* body = app.make_card(column, _q("🖥️ 服务器监控"));
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* label = new QLabel(_q("监控服务器:"), body);
    set_font_px(label, 12);
    row->addWidget(label);

    auto* select = new QComboBox(body);
    select->setObjectName("server_select");
    select->setFixedSize(180, 30);
    const QStringList names = monitored_names(app.config.get("monitored_servers", Json::array()));
    // The placeholder goes into the selector only; `names` stays empty, so the range check below
    // rejects every index and "--" remains the current item.
    select->addItems(names.isEmpty() ? QStringList{QStringLiteral("--")} : names);
    const Json active = app.config.get("active_server", 0);
    // A wrong type, a negative number or an index past the end leaves the first item selected:
    // with three names, 2 selects the third and 3 changes nothing. The range is checked as long
    // long before the cast, so a huge number cannot wrap round to a valid index.
    if (active.is_number_integer() && active.get<long long>() >= 0 &&
        active.get<long long>() < names.size()) {
        select->setCurrentIndex(int(active.get<long long>()));
    }
    set_look(select, filled(app, 12));
    // The drop-down list is a widget of its own, so its font is set separately to the selector's
    // 12 px.
    QFont list_font = select->view()->font();
    list_font.setPixelSize(12);
    select->view()->setFont(list_font);
    // textActivated is emitted when the user picks an item, not when code calls setCurrentIndex,
    // so selecting an item from code does not call on_server_select. The name is bound by value
    // into a callable without arguments, the form guarded() is given throughout this code.
    QObject::connect(select, &QComboBox::textActivated, select, [&app](const QString& name) {
        guarded([&app, name] { app.on_server_select(name); }, "monitored server choice")();
    });
    row->addWidget(select);

    auto* manage = new QPushButton(body);
    App::apply_icon_options(manage, App::icon_button_kw(_q("⚙️ 管理"), 14), 14);
    manage->setFixedSize(90, 30);
    set_look(manage, filled(app, 12));
    QObject::connect(manage, &QPushButton::clicked, manage,
                     guarded([&app] { app.manage_monitored_servers(); }, "manage monitored servers"));
    row->addWidget(manage);

    const ActiveServer server = get_active_server(app.config);
    auto* address = new QLabel(QStringLiteral("%1:%2").arg(qs(server.host)).arg(server.port), body);
    address->setObjectName("server_info");
    address->setFont(monospace_font(11));
    set_look(address, {.text = UI_TEXT2});
    row->addWidget(address);
    row->addStretch(1);

    app.server_select = select;
    app.server_info_label = address;
}

// The key becomes part of the frame's object name and is the label's key in App::status_labels, so
// changing one also affects the code that looks it up there.
struct Tile {
    const char* key;
    const char* caption;  // catalogue text; "CPU" is shown as is
    QString value;
};

// Lays out one row of equally wide tiles and registers each value label under its tile's key. Keys
// must differ across all rows: a repeated one would replace the earlier label in status_labels,
// and that tile would no longer be reachable through it.
void add_tile_row(App& app, QWidget* column, const std::vector<Tile>& tiles, int value_px, int margin_y) {
    auto* row = new QWidget(column);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    for (const Tile& tile : tiles) {
        auto* frame = new QFrame(row);
        frame->setObjectName(QStringLiteral("tile_%1").arg(tile.key));
        set_look(frame, {.background = UI_CARD, .border = UI_BORDER, .border_width = 1, .radius = 12});
        // Ignored makes the layout disregard the tile's preferred width, which leaves the stretch
        // factor of 1 to decide: five tiles get a fifth each of the width left after the 6 px
        // gaps.
        frame->setSizePolicy(QSizePolicy::Ignored,
                             QSizePolicy::Preferred);  // equal shares, whatever the text
        auto* stack = new QVBoxLayout(frame);
        stack->setContentsMargins(18, margin_y, 18, margin_y);
        stack->setSpacing(4);
        stack->addWidget(caption(frame, _q(tile.caption), 11));
        auto* value = new QLabel(tile.value, frame);
        // Keeps the starting font size on the label itself, 24 or 16 here, so that code holding
        // only the pointer from status_labels can read it back.
        value->setProperty("tile_px", value_px);
        set_look(value, {.text = UI_TEXT, .font_px = value_px, .bold = true});
        stack->addWidget(value);
        line->addWidget(frame, 1);
        app.status_labels[tile.key] = value;
    }
    // The row is a plain widget and not a card from make_card, so it is put into the column's
    // layout here.
    column_layout(column)->addWidget(row);
    column_layout(column)->addSpacing(6);
}

// Every value is a starting text that stands until other code writes to the label. The player
// limit is read once, at build time, so a later change of it has to come with a new text for
// "players".
void add_tiles(App& app, QWidget* column) {
    const QString none = QStringLiteral("--");
    add_tile_row(app, column,
                 {{"server", "服务器状态", _q("检测中...")},
                  {"cpu", "CPU", QStringLiteral("0%")},
                  {"mem", "内存", QStringLiteral("0%")},
                  {"port", "端口状态", _q("关闭")},
                  {"players", "在线玩家", QStringLiteral("0 / %1").arg(app.max_players())}},
                 24, 16);
    add_tile_row(app, column,
                 {{"phase", "游戏阶段", none},
                  {"duration", "游戏时长", none},
                  {"milestone", "当前里程碑", none},
                  {"techtier", "科技等级", none}},
                 24, 16);
    // A single tile takes the whole width, with a smaller font and a slimmer margin than the rows
    // above.
    add_tile_row(app, column, {{"savename", "存档名称", none}}, 16, 14);
    column_layout(column)->addSpacing(8);
}

void add_chart(App& app, QWidget* column) {
    QWidget* body = app.make_card(column, _q("📈 CPU / 内存占用趋势"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* chart = new PerfChart(body);
    chart->setFixedHeight(180);
    layout->addWidget(chart);
    app.perf_chart_canvas = chart;
}

void add_players(App& app, QWidget* column) {
    QWidget* body = app.make_card(column, _q("👥 在线玩家"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new QLabel(_q("暂无数据"), body);
    list->setObjectName("player_list");
    list->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    set_look(list, {.text = UI_TEXT2, .font_px = 12});
    layout->addWidget(list);
    // The body's parent is taken to be the card, so this depends on make_card returning a direct
    // child of the card it creates.
    app.player_list_card = body->parentWidget();
    app.player_list_label = list;
}

void add_automation_status(App& app, QWidget* column) {
    QWidget* body = app.make_card(column, _q("⏰ 自动化状态"));
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    // Captures the body pointer by value; each label is created as its child and is therefore
    // deleted with it.
    const auto value = [body](const QString& text, const ColorPair& color) {
        auto* label = new QLabel(text, body);
        set_look(label, {.text = color, .font_px = 13, .bold = true});
        return label;
    };
    app.next_backup_label = value(_q("未计划"), same(app.engine.colors["warning"]));
    app.schedule_status_label = value(QString(), UI_TEXT2);
    app.next_restart_label = value(QStringLiteral("--:--"), app.engine.semantic_color("primary"));
    app.restart_countdown_label = value(_q("无计划"), app.engine.semantic_color("success"));
    // The table copies the label pointers, so it has to come after the four assignments above.
    const std::pair<const char*, QLabel*> rows[] = {{"下次备份:", app.next_backup_label},
                                                    {"定时开关机:", app.schedule_status_label},
                                                    {"下次重启:", app.next_restart_label},
                                                    {"剩余时间:", app.restart_countdown_label}};
    int index = 0;
    for (const auto& [text, label] : rows) {
        grid->addWidget(caption(body, _q(text), 11), index, 0);
        grid->addWidget(label, index, 1);
        ++index;
    }
    // Column 2 holds nothing and takes all the spare width, which keeps the captions and values
    // close together at the left.
    grid->setColumnStretch(2, 1);
    // Comes last because schedule_status_label was created empty and must be stored in App before
    // its text can be filled in.
    app.update_schedule_status_label();
}

void add_live_log(App& app, QWidget* column) {
    QWidget* body = app.make_card(column, _q("📋 实时日志"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* log = new QPlainTextEdit(body);
    log->setObjectName("live_log");
    log->setReadOnly(true);
    log->setFixedHeight(180);
    log->setFont(monospace_font(11));
    set_look(log, {.background = UI_LOG_BG, .text = UI_TEXT, .radius = 8, .extra = "padding: 4px;"});
    QStringList lines;
    for (const std::string& line : app.take_recent_logs_for_panel(kLinesAtBuild)) {
        lines << qs(line);
    }
    // The lines are joined and set in one go, so the document is laid out once and not for every
    // line.
    log->setPlainText(lines.join('\n'));
    // Moves the view to the end of the text, since setPlainText leaves it at the top.
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    layout->addWidget(log);
    app.log_textbox = log;
}

}  // namespace

// The order of these calls is the order on the page. The closing stretch absorbs leftover height,
// so the parts stay at the top of a tall window instead of spreading out.
void build(App& app, QWidget* container) {
    QWidget* column = make_page(app, container, "dashboard");
    add_quick_actions(app, column);
    add_monitor_card(app, column);
    add_tiles(app, column);
    add_chart(app, column);
    add_players(app, column);
    add_automation_status(app, column);
    add_live_log(app, column);
    column_layout(column)->addStretch(1);
}

}  // namespace orvane::dashboard_view
