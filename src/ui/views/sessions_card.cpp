/*
 * Lets the user list, save, load, download, upload and delete a server's saves, and change its
 * options and client password. An action asks its questions first, then passes a work function to
 * _run(), which gives it a GameAdmin and gets back a closure that updates the card if it still
 * exists. Actions that change the list end in _refresh(), which redraws the sessions and options
 * with the action's own message. The last read leaves two things behind: save_names_, against
 * which uploads are checked for duplicates, and loaded_, against which the option fields are
 * compared. Options can therefore be applied only after a successful read.
 */
#include "ui/views/sessions_card.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "core/monitor.h"
#include "ui/admin_actions.h"
#include "ui/busy_actions.h"
#include "ui/callback_guard.h"
#include "ui/dialogs/dialogs.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/theme.h"
#include "ui/views/wrap_row.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

namespace option = server_option;

// One key serves the buttons of this card and the work started by _run(), so its actions count as
// one busy group.
constexpr const char* kBusyKey = "sessions";
constexpr int kSaveRole = Qt::UserRole;         // a save's name on its row
constexpr int kSessionRole = Qt::UserRole + 1;  // the session's name on its row and its saves' rows

// The position is the option's value, 0 to 3, and also the index in the combo box, so the order
// must not change.
const char* const kQualities[] = {"低", "普通", "高", "极高"};

// Case and surrounding spaces do not matter. An option the server did not send arrives as an empty
// string and so counts as false.
bool is_true(const std::string& value) {
    return QString::fromStdString(value).trimmed().compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

// Seconds or minutes as the server writes them ("300.0"); none when the text is no number.
std::optional<double> number_of(const std::string& value) {
    bool ok = false;
    const double number = QString::fromStdString(value).trimmed().toDouble(&ok);
    return ok && std::isfinite(number) ? std::optional(number) : std::nullopt;
}

// The way back from number_of(): 300 becomes "300.0", the form in which the server writes such
// values.
std::string decimal(int whole) {
    return std::to_string(whole) + ".0";
}

// Minutes since midnight as a clock time: 90 gives "01:30", and the upper limit of the restart
// field, 1440, gives "24:00".
QString clock_text(int minutes) {
    return QString::asprintf("%02d:%02d", minutes / 60, minutes % 60);
}

// An option's value as its field shows it.
QString shown_value(const std::string& key, const std::string& value) {
    // The server counts this option in seconds and the card in minutes, so "300.0" is shown as 5
    // minutes. Text that is no number is shown as it came.
    if (key == option::AUTOSAVE_INTERVAL) {
        const auto seconds = number_of(value);
        return seconds ? _q("{} 分钟", int(std::lround(*seconds / 60))) : qs(value);
    }
    if (key == option::RESTART_TIME_SLOT) {
        const auto minutes = number_of(value);
        return minutes ? clock_text(int(std::lround(*minutes))) : qs(value);
    }
    if (key == option::NETWORK_QUALITY) {
        const auto level = number_of(value);
        // The range is checked before the array is indexed; a level such as 7 is shown as the
        // server's raw text instead.
        return level && *level >= 0 && *level <= 3 ? _q(kQualities[int(*level)]) : qs(value);
    }
    // The options left over from the cases above are the two check boxes, which are plain on or
    // off values.
    return is_true(value) ? _q("开") : _q("关");
}

// The time goes down to the second and runs from year to second, so default names sort by age as
// plain text.
QString default_save_name(const QDateTime& now) {
    return QStringLiteral("Orvane_") + now.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

}  // namespace

SessionsCard::SessionsCard(AdminContext context, QWidget* parent) : QWidget(parent), c_(std::move(context)) {
    setObjectName("sessions_card");
    // The layout has to be installed first, because the _add_ methods below reach it through
    // layout(). The order of the calls is the order on screen.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    target_ = kit::label(this, _q("服务器: {}", c_.target_label().toStdString()), 11, true);
    target_->setObjectName("sessions_target");
    column->addWidget(target_);
    _add_buttons();
    _add_list();
    status_ = new QLabel(_q("点击「🔄 刷新」读取服务器上的会话、存档与设置"), this);
    status_->setObjectName("sessions_status");
    status_->setWordWrap(true);
    set_look(status_, {.text = UI_TEXT2, .font_px = 12});
    column->addWidget(status_);
    _add_options();
}

void SessionsCard::_add_buttons() {
    auto* row = new WrapRow(130, 8, this);
    const struct {
        const char* name;
        const char* text;
        void (SessionsCard::*action)();
    } buttons[] = {
        {"sessions_refresh", "🔄 刷新", &SessionsCard::refresh},
        {"sessions_save_now", "💾 立即存档", &SessionsCard::save_now},
        {"sessions_auto_load", "⭐ 设为自动加载", &SessionsCard::set_auto_load},
        {"sessions_load", "📂 加载存档", &SessionsCard::load_save},
        {"sessions_download", "⬇️ 下载存档", &SessionsCard::download_save},
        {"sessions_upload", "⬆️ 上传存档", &SessionsCard::upload_save},
        {"sessions_delete", "🗑️ 删除存档", &SessionsCard::delete_save},
    };
    for (const auto& entry : buttons) {
        // The member pointer is copied into the handler, since the table it comes from is gone
        // once this method returns.
        QPushButton* button = kit::button(
            row, entry.name, _q(entry.text), {0, 30}, 12,
            [this, action = entry.action] { (this->*action)(); }, entry.name, 14);
        kit::outline(button);
        row->add(button);
        c_.busy.bind(kBusyKey, button);
    }
    layout()->addWidget(row);
}

void SessionsCard::_add_list() {
    sessions_ = new QTreeWidget(this);
    sessions_->setObjectName("sessions_list");
    sessions_->setColumnCount(3);
    sessions_->setHeaderLabels({_q("会话 / 存档"), _q("游戏时长"), _q("保存时间")});
    sessions_->setRootIsDecorated(true);
    // Equal row heights spare the tree from measuring each row, which pays off on servers with
    // many saves.
    sessions_->setUniformRowHeights(true);
    sessions_->setMinimumHeight(170);
    sessions_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    sessions_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    sessions_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    set_font_px(sessions_, 12);
    layout()->addWidget(sessions_);
}

void SessionsCard::_add_options() {
    auto* heading = kit::label(this, _q("服务器设置"), 13);
    set_font_px(heading, 13, true);
    layout()->addWidget(heading);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    int row = 0;
    // Lays out one option per row: caption, field, an optional extra label, and a label for a
    // value that is not yet in force. That last label goes into pending_ under the option's key,
    // which is how _show_options() finds it; an option added without this helper would never show
    // a waiting value.
    const auto add = [&](const QString& caption, QWidget* field, const char* key, QWidget* after = nullptr) {
        QLabel* label = kit::label(this, caption, 12);
        label->setMinimumWidth(150);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        if (after) {
            grid->addWidget(after, row, 2);
        }
        auto* waiting = new QLabel(this);
        waiting->setObjectName(QStringLiteral("pending_%1").arg(key));
        set_look(waiting, {.text = theme().semantic_color("warning"), .font_px = 11});
        grid->addWidget(waiting, row, 3);
        pending_[key] = waiting;
        ++row;
    };
    autosave_ = new QSpinBox(this);
    autosave_->setObjectName("option_autosave");
    // The field holds minutes, from one minute to a day, while the option itself is in seconds;
    // _show_options() and _changed_options() convert between them.
    autosave_->setRange(1, 1440);
    autosave_->setSuffix(_q(" 分钟"));
    add(_q("自动存档间隔:"), autosave_, option::AUTOSAVE_INTERVAL);
    auto_pause_ = new QCheckBox(_q("没有玩家时暂停游戏"), this);
    auto_pause_->setObjectName("option_auto_pause");
    add(_q("自动暂停:"), auto_pause_, option::AUTO_PAUSE);
    save_on_disconnect_ = new QCheckBox(_q("玩家离开时存档"), this);
    save_on_disconnect_->setObjectName("option_save_on_disconnect");
    add(_q("离开时存档:"), save_on_disconnect_, option::SAVE_ON_DISCONNECT);
    network_quality_ = new QComboBox(this);
    network_quality_->setObjectName("option_network_quality");
    // Items are added in array order, so currentIndex() can be sent to the server as the quality
    // level without a lookup.
    for (const char* quality : kQualities) {
        network_quality_->addItem(_q(quality));
    }
    set_popup_look(network_quality_, 12);
    add(_q("网络质量:"), network_quality_, option::NETWORK_QUALITY);
    restart_ = new QSpinBox(this);
    restart_->setObjectName("option_restart_slot");
    // Minutes since midnight; the label beside the field translates them into a clock time as the
    // user changes them.
    restart_->setRange(0, 1440);
    restart_->setSuffix(_q(" 分钟"));
    restart_time_ = kit::label(this, {}, 11, true);
    connect(restart_, &QSpinBox::valueChanged, restart_time_, [this](int minutes) {
        restart_time_->setText(_q("（每天 {}）", clock_text(minutes).toStdString()));
    });
    add(_q("每日重启时间:"), restart_, option::RESTART_TIME_SLOT, restart_time_);
    grid->setColumnStretch(3, 1);
    layout()->addItem(grid);

    auto* apply_row = new QHBoxLayout;
    QPushButton* apply = kit::button(
        this, "options_apply", _q("✅ 应用设置"), {0, 30}, 12, [this] { apply_options(); },
        "apply server options", 14);
    kit::outline(apply);
    c_.busy.bind(kBusyKey, apply);
    apply_row->addWidget(apply);
    apply_row->addSpacing(16);
    apply_row->addWidget(kit::label(this, _q("客户端密码:"), 12));
    // The password has its own button and does not take part in apply_options() or its comparison
    // with the loaded values.
    client_password_ = new QLineEdit(this);
    client_password_->setObjectName("client_password");
    client_password_->setEchoMode(QLineEdit::Password);
    client_password_->setFixedSize(150, 28);
    client_password_->setPlaceholderText(_q("留空则取消密码"));
    apply_row->addWidget(client_password_);
    QPushButton* password = kit::button(
        this, "client_password_set", _q("🔒 设置客户端密码"), {0, 30}, 12, [this] { set_client_password(); },
        "set client password", 14);
    kit::outline(password);
    c_.busy.bind(kBusyKey, password);
    apply_row->addWidget(password);
    apply_row->addStretch(1);
    layout()->addItem(apply_row);
}

// Gives null for an option that has no row on this card.
QLabel* SessionsCard::pending(const std::string& option) const {
    const auto found = pending_.find(option);
    return found == pending_.end() ? nullptr : found->second;
}

// Reads the target anew at each action, so the heading names the server the action really goes to.
// Without a token nothing can be asked of the server: the user is told where to get one, and the
// caller receives nothing.
std::optional<SessionsCard::Target> SessionsCard::_target() {
    Target target{c_.target(), c_.target_label()};
    target_->setText(_q("服务器: {}", target.label.toStdString()));
    if (target.endpoint.token.empty()) {
        _show_status(_q("没有 API Token：请先在上方的「API Token」一栏点击「🔑 获取 "
                        "Token」（远程服务器在「⚙️ 管理」中）"),
                     false);
        return std::nullopt;
    }
    return target;
}

// The common path of the server actions. The work runs with its own GameAdmin and may outlive the
// card, so it must capture plain values and never the card or its widgets. What needs the card
// belongs in the closure it returns, which receives the card as an argument.
void SessionsCard::_run(std::function<std::function<void(SessionsCard&)>(GameAdmin&)> work) {
    const std::optional<Target> target = _target();
    if (!target) {
        return;
    }
    _show_status(_q("⏳ 正在与服务器通信…"), true);
    c_.busy.run({kBusyKey},
                [endpoint = target->endpoint, work = std::move(work),
                 card = QPointer<SessionsCard>(this)](std::stop_token stop) -> std::function<void()> {
                    GameAdmin admin(endpoint, stop);
                    std::function<void(SessionsCard&)> then = work(admin);
                    return [then, card] {
                        // The card may have been destroyed while the server was answering, and the
                        // work may return an empty function; in both cases there is nothing left
                        // to show.
                        if (card && then) {
                            then(*card);
                        }
                    };
                });
}

void SessionsCard::_show_status(const QString& text, bool ok) {
    status_->setText(text);
    // The colour is set with each message, so a success after a failure does not stay in the
    // danger colour.
    set_look(status_, {.text = ok ? UI_TEXT2 : theme().semantic_color("danger"), .font_px = 12});
}

void SessionsCard::refresh() {
    _refresh({});
}

// Reads sessions, options and the auto-load session in one piece of work, then shows them
// together. The note replaces the standard message when both reads succeed, so that an action's
// success is not overwritten by the refresh that follows it. An empty note means the user asked
// for the refresh.
void SessionsCard::_refresh(const QString& note) {
    _run([note](GameAdmin& admin) -> std::function<void(SessionsCard&)> {
        SessionList list = admin.sessions();
        ServerOptionsState options = admin.server_options();
        // When the session list could not be read, the auto-load session is not asked for, as
        // there would be no row to mark.
        const std::string auto_load = list.outcome ? admin.auto_load_session() : std::string();
        return [list, options, auto_load, note](SessionsCard& card) {
            // A failed list leaves the earlier rows and option fields in place and shows only the
            // error. If only the options failed, the new list is still drawn, and their error
            // takes the place of the note.
            if (!list.outcome) {
                card._show_status(qs(list.outcome.text()), false);
                return;
            }
            card._show_sessions(list, auto_load);
            card._show_options(options);
            if (!options.outcome) {
                card._show_status(qs(options.outcome.text()), false);
            } else {
                card._show_status(note.isEmpty() ? _q("✅ 已读取服务器上的会话、存档与设置") : note, true);
            }
        };
    });
}

void SessionsCard::_show_sessions(const SessionList& list, const std::string& auto_load) {
    // The selection has to be read before clear(), which deletes the items that hold it. It is
    // kept by save name and set again below when a row with that name turns up; a selected session
    // row is not restored.
    const std::optional<QString> kept = _selected_save();
    sessions_->clear();
    save_names_.clear();
    for (size_t at = 0; at < list.sessions.size(); ++at) {
        const SessionSaves& session = list.sessions[at];
        QString title = QStringLiteral("🗂 ") + qs(session.session_name);
        // The server gives the current session as an index into this list; a value outside the
        // list leaves no session marked.
        if (int(at) == list.current) {
            title += _q("（当前）");
        }
        if (!auto_load.empty() && session.session_name == auto_load) {
            title += _q("  ⭐ 启动时加载");
        }
        auto* node = new QTreeWidgetItem(sessions_, {title});
        node->setData(0, kSessionRole, qs(session.session_name));
        QFont bold = node->font(0);
        bold.setBold(true);
        node->setFont(0, bold);
        for (const SaveHeader& save : session.saves) {
            auto* item = new QTreeWidgetItem(
                node, {qs(save.save_name), qs(Monitor::format_duration(save.play_seconds)),
                       qs(GameAdmin::local_save_time(save.saved_at))});
            // The name is stored apart from the displayed text, and the session name goes on the
            // save's row too, so that either kind of row can tell which session it belongs to.
            item->setData(0, kSaveRole, qs(save.save_name));
            item->setData(0, kSessionRole, qs(session.session_name));
            // Names from all sessions go into one flat list, because upload_save() asks whether a
            // name is taken anywhere on the server.
            save_names_ << qs(save.save_name);
            if (kept && *kept == qs(save.save_name)) {
                sessions_->setCurrentItem(item);
            }
        }
        // Up to three sessions are all opened. With five, only the current one is, which keeps its
        // saves in view without a long scroll.
        node->setExpanded(int(at) == list.current || list.sessions.size() <= 3);
    }
}

void SessionsCard::_show_options(const ServerOptionsState& state) {
    // After a failed read the fields and loaded_ stay as they were, so the user's edits are not
    // replaced by fallback values.
    if (!state.outcome) {
        return;
    }
    // These values become the baseline that _changed_options() compares the fields with, so they
    // must be stored whenever the fields are filled.
    loaded_ = state.options;
    const auto value = [&](const char* key) {
        const auto found = state.options.find(key);
        return found == state.options.end() ? std::string() : found->second;
    };
    // Seconds are rounded to whole minutes: "90.0" gives 1.5 and is shown as 2. A missing or
    // unreadable value falls back to 300 seconds, which is 5 minutes.
    autosave_->setValue(int(std::lround(number_of(value(option::AUTOSAVE_INTERVAL)).value_or(300) / 60)));
    auto_pause_->setChecked(is_true(value(option::AUTO_PAUSE)));
    save_on_disconnect_->setChecked(is_true(value(option::SAVE_ON_DISCONNECT)));
    const int quality = int(number_of(value(option::NETWORK_QUALITY)).value_or(1));
    // A level outside the known four is moved to the nearest one, so 7 selects index 3; otherwise
    // the combo box could end up without a selection.
    network_quality_->setCurrentIndex(std::clamp(quality, 0, 3));
    restart_->setValue(int(std::lround(number_of(value(option::RESTART_TIME_SLOT)).value_or(1440))));
    // Set by hand because valueChanged is not sent when the value stays the same. The field starts
    // at 0, so a loaded slot of 0 would otherwise leave the label empty.
    restart_time_->setText(_q("（每天 {}）", clock_text(restart_->value()).toStdString()));
    // Each label is written on every pass, so one whose option is no longer waiting becomes empty
    // again.
    for (const auto& [key, label] : pending_) {
        const auto waiting = state.pending.find(key);
        label->setText(waiting == state.pending.end() ? QString()
                                                      : _q("⏳ 待生效: {}（下次加载存档或重启后）",
                                                           shown_value(key, waiting->second).toStdString()));
    }
}

// Collects only the options whose field differs from the loaded value, in the text form the server
// gets. A number that was missing or unreadable when loaded counts as changed, so the value in the
// field is then included.
std::map<std::string, std::string> SessionsCard::_changed_options() const {
    const auto loaded = [this](const char* key) {
        const auto found = loaded_.find(key);
        return found == loaded_.end() ? std::string() : found->second;
    };
    std::map<std::string, std::string> changed;
    const auto seconds = number_of(loaded(option::AUTOSAVE_INTERVAL));
    // The loaded seconds are rounded just as _show_options() rounds them, so "90.0" shown as 2
    // minutes is not taken for an edit. With "300.0" loaded and 10 in the field, "600.0" is sent.
    if (!seconds || int(std::lround(*seconds / 60)) != autosave_->value()) {
        changed[option::AUTOSAVE_INTERVAL] = decimal(autosave_->value() * 60);
    }
    // A missing flag reads as false, so an unchecked box sends nothing for it.
    if (is_true(loaded(option::AUTO_PAUSE)) != auto_pause_->isChecked()) {
        changed[option::AUTO_PAUSE] = auto_pause_->isChecked() ? "True" : "False";
    }
    if (is_true(loaded(option::SAVE_ON_DISCONNECT)) != save_on_disconnect_->isChecked()) {
        changed[option::SAVE_ON_DISCONNECT] = save_on_disconnect_->isChecked() ? "True" : "False";
    }
    const auto quality = number_of(loaded(option::NETWORK_QUALITY));
    if (!quality || int(*quality) != network_quality_->currentIndex()) {
        // The level is sent as a plain whole number such as "2", unlike the two time options,
        // which go through decimal().
        changed[option::NETWORK_QUALITY] = std::to_string(network_quality_->currentIndex());
    }
    const auto slot = number_of(loaded(option::RESTART_TIME_SLOT));
    if (!slot || int(std::lround(*slot)) != restart_->value()) {
        changed[option::RESTART_TIME_SLOT] = decimal(restart_->value());
    }
    return changed;
}

// The selected save, or none after telling the user to choose one.
std::optional<QString> SessionsCard::_chosen_save() {
    std::optional<QString> save = _selected_save();
    if (!save) {
        c_.dialogs.info(this, _q("提示"), _q("请先在列表中选择一个存档"));
    }
    return save;
}

// Session rows carry no save role, so a selected session yields an empty name and counts as no
// save, just like no selection at all.
std::optional<QString> SessionsCard::_selected_save() const {
    const QTreeWidgetItem* item = sessions_->currentItem();
    const QString name = item ? item->data(0, kSaveRole).toString() : QString();
    return name.isEmpty() ? std::nullopt : std::optional(name);
}

// Works from a session's row as well as from one of its saves, since both carry the session's
// name.
std::optional<QString> SessionsCard::_selected_session() const {
    const QTreeWidgetItem* item = sessions_->currentItem();
    const QString name = item ? item->data(0, kSessionRole).toString() : QString();
    return name.isEmpty() ? std::nullopt : std::optional(name);
}

// Matches the stored name, not the visible text, stops at the first hit and reports whether there
// was one.
bool SessionsCard::select_save(const QString& save_name) {
    for (QTreeWidgetItemIterator it(sessions_); *it; ++it) {
        if ((*it)->data(0, kSaveRole).toString() == save_name) {
            sessions_->setCurrentItem(*it);
            return true;
        }
    }
    return false;
}

void SessionsCard::save_now() {
    // The name is fixed before the dialog opens, so the default the user reads in the prompt is
    // the one that is used, however long the dialog stays open.
    const QString proposed = default_save_name(QDateTime::currentDateTime());
    const std::optional<QString> typed =
        c_.dialogs.ask_text(this, _q("立即存档"), _q("存档名称（留空则用 {}）:", proposed.toStdString()));
    // No value means the dialog was cancelled, while an empty text means the proposed name is
    // wanted.
    if (!typed) {
        return;
    }
    const QString name = typed->trimmed().isEmpty() ? proposed : typed->trimmed();
    if (const QString problem = save_name_problem(name); !problem.isEmpty()) {
        c_.dialogs.warning(this, _q("提示"), problem);
        return;
    }
    _act_then_refresh([name = name.toStdString()](GameAdmin& admin) { return admin.save_game(name); },
                      _("💾 服务器已存档: {}", name.toStdString()),
                      _q("✅ 服务器已存档: {}", name.toStdString()));
}

// An action whose success goes to the log and is then shown over a fresh list; a failure is shown
// as the server put it.
void SessionsCard::_act_then_refresh(std::function<AdminOutcome(GameAdmin&)> act, std::string logged,
                                     QString done) {
    _run([act = std::move(act), logged = std::move(logged), done = std::move(done),
          log = c_.log](GameAdmin& admin) -> std::function<void(SessionsCard&)> {
        const AdminOutcome outcome = act(admin);
        if (outcome) {
            // Logged from the work and not from the closure, so a finished action is recorded even
            // if the card has gone by then. The log function is copied out of the context for this
            // reason.
            log(logged);
        }
        return [outcome, done](SessionsCard& card) {
            if (!outcome) {
                card._show_status(qs(outcome.text()), false);
                return;
            }
            // Starts a second _run() for the fresh list and hands the success text along as its
            // note.
            card._refresh(done);
        };
    });
}

void SessionsCard::set_auto_load() {
    const std::optional<QString> session = _selected_session();
    if (!session) {
        c_.dialogs.info(this, _q("提示"), _q("请先在列表中选择一个会话或存档"));
        return;
    }
    _act_then_refresh(
        [session = session->toStdString()](GameAdmin& admin) { return admin.set_auto_load_session(session); },
        _("⭐ 服务器启动时将加载会话: {}", session->toStdString()),
        _q("✅ 服务器启动时将加载会话: {}", session->toStdString()));
}

void SessionsCard::load_save() {
    const std::optional<QString> save = _chosen_save();
    if (!save) {
        return;
    }
    // Asked first because loading drops the players and any unsaved progress.
    if (!c_.dialogs.ask_yes_no_warning(
            this, _q("加载存档"),
            _q("确定让服务器加载存档「{}」吗？\n当前进度若未保存将会丢失，加载期间玩家会断开连接。",
               save->toStdString()))) {
        return;
    }
    // Uses _run() directly, not _act_then_refresh(): while the server loads, its API does not
    // answer, so an immediate refresh would fail. The status asks the user to refresh later
    // instead.
    _run([save = save->toStdString(), log = c_.log](GameAdmin& admin) -> std::function<void(SessionsCard&)> {
        const AdminOutcome loading = admin.load_game(save);
        if (loading) {
            log(_("📂 服务器正在加载存档: {}", save));
        }
        return [loading, save](SessionsCard& card) {
            card._show_status(
                loading ? _q("⏳ 服务器正在加载存档「{}」，加载期间 API 不应答，稍后点击「🔄 刷新」", save)
                        : qs(loading.text()),
                bool(loading));
        };
    });
}

void SessionsCard::download_save() {
    const std::optional<QString> save = _chosen_save();
    if (!save) {
        return;
    }
    const std::optional<QString> path = c_.dialogs.save_file(
        this,
        {_q("下载存档"), {_q("存档文件 (*.sav)")}, QStringLiteral("sav"), *save + QStringLiteral(".sav")});
    // Both no value and an empty path count as a cancelled dialog. Nothing has been asked of the
    // server at this point.
    if (!path || path->isEmpty()) {
        return;
    }
    // The list on the server does not change, so only the status is updated and no refresh
    // follows.
    _run([save = save->toStdString(), path = path->toStdString(),
          log = c_.log](GameAdmin& admin) -> std::function<void(SessionsCard&)> {
        const AdminOutcome got = admin.download_save(save, path);
        if (got) {
            log(_("⬇️ 已下载存档 {} 到 {}", save, path));
        }
        return [got, path](SessionsCard& card) {
            card._show_status(got ? _q("✅ 已下载到 {}", path) : qs(got.text()), bool(got));
        };
    });
}

void SessionsCard::upload_save() {
    const std::optional<QString> path =
        c_.dialogs.open_file(this, {_q("上传存档"), {_q("存档文件 (*.sav)")}, QStringLiteral("sav"), {}});
    if (!path || path->isEmpty()) {
        return;
    }
    // Only the last suffix is removed: "base.v2.sav" proposes "base.v2".
    const QString proposed = QFileInfo(*path).completeBaseName();
    const std::optional<QString> typed = c_.dialogs.ask_text(
        this, _q("上传存档"), _q("服务器上的存档名称（留空则用 {}）:", proposed.toStdString()));
    if (!typed) {
        return;
    }
    const QString name = typed->trimmed().isEmpty() ? proposed : typed->trimmed();
    if (const QString problem = save_name_problem(name); !problem.isEmpty()) {
        c_.dialogs.warning(this, _q("提示"), problem);
        return;
    }
    // The comparison uses the names of the last list shown, so this question is answered without
    // another request to the server.
    if (save_names_.contains(name) &&
        !c_.dialogs.ask_yes_no_warning(
            this, _q("上传存档"),
            _q("服务器上已有存档「{}」，要用上传的文件替换它吗？", name.toStdString()))) {
        return;
    }
    const bool load = c_.dialogs.ask_yes_no(
        this, _q("上传存档"), _q("上传后让服务器立即加载这个存档吗？\n（加载期间玩家会断开连接）"));
    _run([name = name.toStdString(), path = path->toStdString(), load,
          log = c_.log](GameAdmin& admin) -> std::function<void(SessionsCard&)> {
        const AdminOutcome sent = admin.upload_save(name, path, load);
        if (sent) {
            log(_("⬆️ 已上传存档: {}", name));
        }
        return [sent, name, load](SessionsCard& card) {
            if (!sent) {
                card._show_status(qs(sent.text()), false);
                return;
            }
            // With loading requested the server is busy loading, so the message stands alone;
            // otherwise the list is read again to show the new save.
            if (load) {
                card._show_status(_q("⏳ 已上传，服务器正在加载存档「{}」", name), true);
            } else {
                card._refresh(_q("✅ 已上传存档: {}", name));
            }
        };
    });
}

void SessionsCard::delete_save() {
    const std::optional<QString> save = _chosen_save();
    if (!save) {
        return;
    }
    if (!c_.dialogs.ask_yes_no_warning(
            this, _q("确认删除"),
            _q("确定从服务器上删除存档「{}」吗？此操作无法撤销。", save->toStdString()))) {
        return;
    }
    _act_then_refresh([save = save->toStdString()](GameAdmin& admin) { return admin.delete_save(save); },
                      _("🗑️ 已删除服务器上的存档: {}", save->toStdString()),
                      _q("✅ 已删除存档: {}", save->toStdString()));
}

void SessionsCard::apply_options() {
    // Without a baseline the three number options would all count as changed, and values the user
    // never saw would be sent to the server.
    if (loaded_.empty()) {
        c_.dialogs.info(this, _q("提示"), _q("请先点击「🔄 刷新」读取服务器当前的设置"));
        return;
    }
    const std::map<std::string, std::string> changed = _changed_options();
    if (changed.empty()) {
        c_.dialogs.info(this, _q("提示"), _q("设置没有改动"));
        return;
    }
    // The same changes as one line for the log, in key order, with the pairs joined as "key=value,
    // key=value".
    std::string keys;
    for (const auto& [key, value] : changed) {
        keys += (keys.empty() ? "" : ", ") + key + "=" + value;
    }
    _run([changed, keys, log = c_.log](GameAdmin& admin) -> std::function<void(SessionsCard&)> {
        const AdminOutcome applied = admin.apply_server_options(changed);
        // Options are read back only after a success, since the server may hold some values until
        // the next load or restart. Those come back as pending, fill the labels beside the fields
        // and decide which message is shown.
        ServerOptionsState after = applied ? admin.server_options() : ServerOptionsState{};
        if (applied) {
            log(_("⚙️ 已修改服务器设置: {}", keys));
        }
        return [applied, after](SessionsCard& card) {
            if (!applied) {
                card._show_status(qs(applied.text()), false);
                return;
            }
            card._show_options(after);
            card._show_status(after.pending.empty() ? _q("✅ 设置已应用")
                                                    : _q("✅ 设置已应用，部分设置在下次加载存档或重启后生效"),
                              true);
        };
    });
}

void SessionsCard::set_client_password() {
    const std::string password = client_password_->text().toStdString();
    // An empty field means removing the password, which opens the server to everyone, so only that
    // case needs a confirmation. The text is taken as typed, spaces included.
    if (password.empty() &&
        !c_.dialogs.ask_yes_no(this, _q("客户端密码"),
                               _q("取消客户端密码后，任何人都可以加入这台服务器。继续吗？"))) {
        return;
    }
    _run([password, log = c_.log](GameAdmin& admin) -> std::function<void(SessionsCard&)> {
        const AdminOutcome set = admin.set_client_password(password);
        if (set) {
            // The log says only that the password was set or removed, never what it is.
            log(password.empty() ? _("🔓 已取消服务器的客户端密码") : _("🔒 已设置服务器的客户端密码"));
        }
        // The closure takes along only whether the password was empty, not the password itself.
        return [set, cleared = password.empty()](SessionsCard& card) {
            if (!set) {
                card._show_status(qs(set.text()), false);
                return;
            }
            // The field is emptied only on success; after a failure the text stays for another
            // try.
            card.client_password_->clear();
            card._show_status(cleared ? _q("✅ 已取消客户端密码") : _q("✅ 已设置客户端密码"), true);
        };
    });
}

}  // namespace orvane
