/*
 * Manages the list of game servers that can be monitored: one dialog shows the list and removes
 * entries, a second adds or edits one. Both work on the configuration directly, and
 * `active_server` is an index into `monitored_servers`, so any change of the list has to keep that
 * index on the right server. When the watched server is removed or gets another address,
 * `watched_changed` is called so that data of two servers does not mix. A remembered certificate
 * stays with an entry just as long as its host and port do. Entries are read leniently, because
 * stored values may be missing or of another type.
 */
#include "ui/dialogs/monitored_servers_dialog.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QVBoxLayout>
#include <iterator>
#include <utility>

#include "core/monitor.h"
#include "ui/callback_guard.h"
#include "ui/dashboard_model.h"
#include "ui/dialogs/dialogs.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/widget_kit.h"

namespace orvane::server_dialog {
namespace {

const Look kOutline{
    .text = UI_TEXT, .hover = UI_HOVER, .border = UI_BORDER, .border_width = 1, .radius = 6, .font_px = 12};

// Anything that is not a string in an object reads as empty, so callers may pass a null entry or
// one with a missing key.
QString member_text(const Json& entry, const char* key) {
    if (entry.is_object() && entry.contains(key) && entry[key].is_string()) {
        return qs(entry[key].get<std::string>());
    }
    return {};
}

// As the monitor reads it: a missing or empty port is the game's default.
QString port_text(const Json& entry) {
    const Json port = entry.is_object() ? entry.value("port", Json()) : Json();
    if (port.is_number()) {
        // A fraction is cut off: 7777.9 reads as 7777.
        return QString::number(port.is_number_integer() ? port.get<long long>()
                                                        : static_cast<long long>(port.get<double>()));
    }
    // Text is passed on unchecked so that the editor can show what was stored; the range is
    // checked when the entry is saved.
    if (port.is_string() && !port.get<std::string>().empty()) {
        return qs(port.get<std::string>());
    }
    return QStringLiteral("7777");
}

QString or_unknown(const QString& text) {
    return text.isEmpty() ? QStringLiteral("?") : text;
}

// The filled dot marks the watched server and the key a stored token, whose value is not shown. An
// entry with neither host nor port ends in "?:7777".
QString entry_line(const Json& entry, bool active) {
    QString line = active ? QStringLiteral("● ") : QStringLiteral("○ ");
    line += or_unknown(shown_server_name(member_text(entry, "name").toStdString())) +
            QStringLiteral("  |  ") + or_unknown(member_text(entry, "host")) + ":" + port_text(entry);
    if (!member_text(entry, "token").isEmpty()) {
        line += QStringLiteral(" 🔑");
    }
    return line;
}

// Returns a copy, and an empty list when the setting is not a list. Changes therefore have to go
// through `config.edit`.
Json servers_of(const ConfigManager& config) {
    Json servers = config.get("monitored_servers", Json::array());
    return servers.is_array() ? servers : Json::array();
}

// Works on the raw data rather than on the manager so that it can also be used inside an edit.
// `data` must be an object; a missing or non-integer index means the first server. The result is
// not checked against the length of the list.
int active_of(const Json& data) {
    const Json active = data.value("active_server", Json(0));
    return active.is_number_integer() ? active.get<int>() : 0;
}

QPushButton* sized_button(QWidget* parent, const char* name, const QString& text, QSize size) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    kit::set_icon_text(button, text, 14);
    button->setFixedSize(size);
    set_font_px(button, 12);
    return button;
}

// A click picks the whole line under the pointer. The box's own handling of the click comes
// first, since it would clear the selection again.
class ServerList final : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QPlainTextEdit::mouseReleaseEvent(event);
        if (event->button() != Qt::LeftButton) {
            return;
        }
        // The cursor is built from the click position instead of the current selection, so
        // dragging across several lines still ends with the one where the button was released.
        QTextCursor line = cursorForPosition(event->position().toPoint());
        line.movePosition(QTextCursor::StartOfBlock);
        // Selects up to the start of the next line, which takes in the line break. The last line
        // has no next one and is selected up to its own end. If that line is empty, as with an
        // empty list, nothing is selected and `_selected` finds no server.
        if (!line.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor)) {
            line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        }
        setTextCursor(line);
    }
};

// Edits one server. A null entry without an index means a new one; with an index the entry there
// is replaced on save. Nothing typed reaches the configuration before `_save`, but forgetting a
// certificate, or fetching a token for an unchanged address, takes effect at once and is not
// undone by cancelling.
class EntryEditor final : public QDialog {
public:
    EntryEditor(const MonitoredServersContext& context, QWidget* parent, const Json& entry,
                std::optional<int> index, std::function<void()> on_saved)
        : QDialog(parent), context_(context), index_(index), on_saved_(std::move(on_saved)) {
        setObjectName("server_entry_editor");
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(entry.is_null() ? _q("新增监控服务器") : _q("编辑监控服务器"));
        resize(440, 330);
        setModal(true);

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 14);
        auto* rows = new QGridLayout;
        rows->setHorizontalSpacing(10);
        rows->setVerticalSpacing(10);
        name_ = add_row(rows, 0, "entry_name", _q("服务器名称:"), member_text(entry, "name"));
        host_ = add_row(rows, 1, "entry_host", _q("服务器地址（IP/域名）:"), member_text(entry, "host"));
        port_ = add_row(rows, 2, "entry_port", _q("端口:"),
                        entry.is_null() ? QStringLiteral("7777") : port_text(entry));
        token_ = add_row(rows, 3, "entry_token", _q("API Token:"), member_text(entry, "token"));
        token_->setEchoMode(QLineEdit::Password);
        // Character code 42 is the asterisk, so the masked token looks the same whatever the
        // style's own masking character is.
        token_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
        auto* get_token = new QPushButton(this);
        get_token->setObjectName("entry_get_token");
        kit::set_icon_text(get_token, _q("🔑 获取 Token"), 14);
        get_token->setFixedHeight(30);
        set_font_px(get_token, 12);
        set_look(get_token, kOutline);
        get_token->setToolTip(
            _q("认领新服务器或用管理员密码登录，由服务器生成 API Token（无需服务器控制台）"));
        rows->addWidget(get_token, 3, 2);
        connect(get_token, &QPushButton::clicked, this, guarded([this] { _get_token(); }, "get token"));
        // A new entry has no remembered certificate to show. Without this row `certificate_` and
        // `forget_` stay null, so just the code behind this row may use them.
        if (index_) {
            add_certificate_row(rows, 4);
        }
        column->addLayout(rows);
        column->addStretch(1);

        auto* buttons = new QHBoxLayout;
        auto* save = sized_button(this, "save_entry", _q("保存"), {90, 30});
        auto* cancel = sized_button(this, "cancel_entry", _q("取消"), {90, 30});
        set_look(cancel, kOutline);
        buttons->addWidget(save);
        buttons->addStretch(1);
        buttons->addWidget(cancel);
        column->addLayout(buttons);
        connect(save, &QPushButton::clicked, this, guarded([this] { _save(); }, "save monitored server"));
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }

private:
    // Puts caption and field in the first two columns and returns the field for the caller to
    // keep. The token row uses the third column for its button.
    QLineEdit* add_row(QGridLayout* rows, int row, const char* name, const QString& caption,
                       const QString& value) {
        auto* label = new QLabel(caption, this);
        label->setFixedWidth(150);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        set_font_px(label, 12);
        auto* field = new QLineEdit(value, this);
        field->setObjectName(name);
        field->setFixedHeight(30);
        field->setFont(monospace_font(13));
        rows->addWidget(label, row, 0);
        rows->addWidget(field, row, 1);
        return field;
    }

    // Trust on first use: the entry keeps the certificate its server first answered with. A server
    // that really got a new one is trusted again by forgetting the old.
    void add_certificate_row(QGridLayout* rows, int row) {
        auto* label = new QLabel(_q("证书:"), this);
        label->setFixedWidth(150);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        set_font_px(label, 12);
        auto* line = new QHBoxLayout;
        certificate_ = new QLabel(this);
        certificate_->setObjectName("certificate_state");
        certificate_->setFont(monospace_font(11));
        certificate_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        forget_ = new QPushButton(this);
        forget_->setObjectName("forget_certificate");
        kit::set_icon_text(forget_, _q("🔓 忘记证书"), 14);
        forget_->setFixedHeight(30);
        set_font_px(forget_, 12);
        set_look(forget_, kOutline);
        line->addWidget(certificate_, 1);
        line->addWidget(forget_);
        rows->addWidget(label, row, 0);
        rows->addLayout(line, row, 1);
        connect(forget_, &QPushButton::clicked, this,
                guarded([this] { _forget_certificate(); }, "forget certificate"));
        _show_certificate();
    }

    // Reads the entry afresh instead of keeping the one from the constructor, since its
    // certificate may be recorded or forgotten while the editor is open. Needs `index_` to be set;
    // an index past the end gives null, which `member_text` reads as empty.
    Json stored_entry() const {
        const Json servers = servers_of(context_.config);
        return size_t(*index_) < servers.size() ? servers[size_t(*index_)] : Json();
    }

    // Shows the first 8 characters of the fingerprint and keeps the whole of it in the tooltip for
    // comparison. With nothing remembered the button is off, as there is nothing to forget.
    void _show_certificate() {
        const QString fingerprint = member_text(stored_entry(), "cert_sha256");
        certificate_->setText(fingerprint.isEmpty() ? _q("尚未记住")
                                                    : QStringLiteral("SHA256:%1…").arg(fingerprint.left(8)));
        certificate_->setToolTip(fingerprint.isEmpty() ? QString() : QStringLiteral("SHA256:") + fingerprint);
        set_look(certificate_, {.text = UI_TEXT2});
        forget_->setEnabled(!fingerprint.isEmpty());
    }

    void _forget_certificate() {
        forget_server_certificate(context_.config, *index_);
        context_.log(_("🔓 已忘记监控服务器 {} 的证书，下次连接时重新记下",
                       member_text(stored_entry(), "name").toStdString()));
        _show_certificate();
    }

    // The server as typed: its own certificate when the address is the one remembered for it.
    void _get_token() {
        // The callback is optional; without it the button does nothing.
        if (!context_.get_token) {
            return;
        }
        const QString host = host_->text().trimmed();
        bool whole = false;
        // A blank field means the default port and leaves `whole` false, which is why the check
        // below looks at `whole` just when something was typed. Blank passes as 7777, while "80a"
        // fails to convert and "70000" is out of range.
        const int port = port_->text().trimmed().isEmpty() ? 7777 : port_->text().trimmed().toInt(&whole);
        if (host.isEmpty() || (!port_->text().trimmed().isEmpty() && (!whole || port < 1 || port > 65535))) {
            context_.dialogs.warning(this, _q("提示"), _q("请先填写服务器地址和端口"));
            return;
        }
        const Json stored = index_ ? stored_entry() : Json();
        // Compares with the stored entry, not with what the editor opened with. The port is
        // compared as text through `port_text`, so a stored "7777", a stored 7777 and a missing
        // port all match a typed 7777. The host must match exactly, capitals included.
        const bool same_address =
            index_ && member_text(stored, "host") == host && port_text(stored) == QString::number(port);
        // The remembered fingerprint goes along just for the address it was seen at; for any other
        // address the field is left empty.
        const GameApiEndpoint target{host.toStdString(), port, "",
                                     same_address ? member_text(stored, "cert_sha256").toStdString() : ""};
        // The editor may be closed before the server answers; the settings stay.
        context_.get_token(target, this,
                           [config = &context_.config, index = index_, same_address,
                            editor = QPointer<EntryEditor>(this)](const QString& token) {
                               // An entry saved at this address keeps the token at once; a new one with
                               // "保存".
                               if (same_address) {
                                   // `same_address` is true just when there was an index, so it
                                   // can be dereferenced here. The configuration is reached
                                   // through a captured pointer and not through the editor, which
                                   // may be gone, so it has to outlive the request.
                                   store_entry_token(*config, *index, token.toStdString());
                               }
                               if (editor) {
                                   // Filling the field is all that happens for a new or changed
                                   // address; the token is lost if the user then cancels.
                                   editor->token_->setText(token);
                               }
                           });
    }

    // Checks name, host and port in that order and stops at the first problem with a message,
    // leaving the editor open with everything typed still there. An empty token is accepted.
    void _save() {
        const QString name = name_->text().trimmed();
        if (name.isEmpty()) {
            context_.dialogs.warning(this, _q("提示"), _q("服务器名称不能为空"));
            return;
        }
        const QString host = host_->text().trimmed();
        if (host.isEmpty()) {
            context_.dialogs.warning(this, _q("提示"), _q("服务器地址不能为空"));
            return;
        }
        // Stays in force when the port field is blank, so the entry is stored with an explicit
        // number.
        int port = 7777;
        if (const QString typed = port_->text().trimmed(); !typed.isEmpty()) {
            // Sorts out which message fits: "80a" is not a number, while "-5" passes here and is
            // refused by the range check below. "+80" is accepted and stored as 80.
            static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
            if (!whole.match(typed).hasMatch()) {
                context_.dialogs.warning(this, _q("提示"), _q("端口必须为数字"));
                return;
            }
            // A port no socket can have would leave the entry silently unreachable.
            bool fits = false;
            // Fails for numbers too long for 64 bits, which then get the same message as any other
            // port out of range.
            const long long value = typed.toLongLong(&fits);
            if (!fits || value < 1 || value > 65535) {
                context_.dialogs.warning(this, _q("提示"), _q("端口必须在 1 到 65535 之间"));
                return;
            }
            port = static_cast<int>(value);
        }
        // The entry is built anew from the four fields; `_store` adds the remembered certificate
        // if the address has not changed.
        Json fresh{{"name", name.toStdString()},
                   {"host", host.toStdString()},
                   {"port", port},
                   {"token", token_->text().trimmed().toStdString()}};
        // Memory first, then the file, then the caller, whose redraw reads the list from the
        // configuration. The editor closes last.
        _store(std::move(fresh));
        context_.config.save();
        if (on_saved_) {
            on_saved_();
        }
        accept();
    }

    // Puts the entry into the list and finds out in the same edit whether the watched server has
    // moved, so that the comparison and the change see the same data.
    void _store(Json fresh) {
        bool watched_moved = false;
        context_.config.edit([&](Json& data) {
            // Looking up a missing key creates it as null, so the check below covers both a
            // missing setting and one of the wrong type; either becomes an empty list.
            Json& servers = data["monitored_servers"];
            if (!servers.is_array()) {
                servers = Json::array();
            }
            // An index that no longer fits the list appends the entry, so what the user typed is
            // not lost.
            if (!index_ || size_t(*index_) >= servers.size()) {
                servers.push_back(std::move(fresh));
                return;
            }
            Json& old = servers[size_t(*index_)];
            // Worked out while `old` still holds the former entry and before `fresh` is moved into
            // its place; both lines below depend on it.
            const bool same_address = member_text(old, "host") == qs(fresh["host"].get<std::string>()) &&
                                      port_text(old) == QString::number(fresh["port"].get<int>());
            // A remembered certificate belongs to the address it was seen at.
            if (same_address && old.is_object() && old.contains("cert_sha256")) {
                fresh["cert_sha256"] = old["cert_sha256"];
            }
            // Just a new host or port counts. Renaming the watched server or giving it another
            // token leaves it the same server, and a change to an entry that is not watched needs
            // no switch.
            watched_moved = !same_address && *index_ == active_of(data);
            old = std::move(fresh);
        });
        // Called once the edit is over, so the callback finds the new address in the
        // configuration.
        if (watched_moved) {
            context_.watched_changed();  // as a switch does: no mixing of two servers
        }
    }

    MonitoredServersContext context_;
    std::optional<int> index_;
    std::function<void()> on_saved_;
    QLineEdit* name_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* token_ = nullptr;
    QLabel* certificate_ = nullptr;
    QPushButton* forget_ = nullptr;
};

// The list and its buttons. It keeps no copy of the servers: each action reads the configuration
// again and redraws the text afterwards, and the line number is what ties a line to its entry.
class ManageDialog final : public QDialog {
public:
    ManageDialog(QWidget* parent, const MonitoredServersContext& context)
        : QDialog(parent), context_(context) {
        setObjectName("monitored_servers_dialog");
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(_q("管理监控服务器"));
        resize(560, 440);
        setModal(true);

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 14, 16, 14);
        column->setSpacing(10);
        auto* hint = new QLabel(
            _q("填写服务器 IP（或域名）、端口与 API Token 即可远程监控；支持添加多个服务器并随时切换。"),
            this);
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        set_look(hint, {.text = UI_TEXT2, .font_px = 11});
        column->addWidget(hint);

        list_ = new ServerList(this);
        list_->setObjectName("server_list");
        list_->setReadOnly(true);
        list_->setFixedHeight(220);
        list_->setLineWrapMode(QPlainTextEdit::NoWrap);
        set_font_px(list_, 12);
        // The box is read-only and its lines are there to be clicked, so the text cursor shape
        // would mislead.
        list_->viewport()->setCursor(Qt::ArrowCursor);
        column->addWidget(list_);

        auto* actions = new QHBoxLayout;
        actions->setSpacing(8);
        const std::pair<const char*, QString> labels[] = {{"add_server", _q("➕ 新增")},
                                                          {"edit_server", _q("✏️ 编辑")},
                                                          {"remove_server", _q("🗑️ 删除")}};
        // Matched to `labels` by position, and the loop counts by `labels`: a new button needs an
        // entry at the same place in both. The object name also serves as the name for the
        // callback guard.
        const std::function<void()> handlers[] = {[this] { _add(); }, [this] { _edit(); },
                                                  [this] { _remove(); }};
        for (size_t at = 0; at < std::size(labels); ++at) {
            auto* button = sized_button(this, labels[at].first, labels[at].second, {90, 30});
            connect(button, &QPushButton::clicked, this, guarded(handlers[at], labels[at].first));
            actions->addWidget(button);
        }
        actions->addStretch(1);
        column->addLayout(actions);
        column->addStretch(1);

        auto* bottom = new QHBoxLayout;
        bottom->addStretch(1);
        auto* close = new QPushButton(_q("关闭"), this);
        close->setObjectName("close_dialog");
        close->setFixedSize(100, 32);
        set_look(close, kOutline);
        bottom->addWidget(close);
        column->addLayout(bottom);
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        // However it is closed, the card then shows what the dialog left.
        connect(this, &QDialog::finished, this, guarded(context_.closed, "servers closed"));
        _redraw();
    }

private:
    // Writes one line for each entry in list order, which `_selected` relies on to turn a line
    // back into an index. Setting the text also clears the selection, so after a change the user
    // has to pick a server again before editing or removing.
    void _redraw() {
        const Json data = context_.config.snapshot();
        const Json servers = servers_of(context_.config);
        const int active = active_of(data);
        QStringList lines;
        for (size_t at = 0; at < servers.size(); ++at) {
            lines << entry_line(servers[at], static_cast<int>(at) == active);
        }
        list_->setPlainText(lines.join('\n'));
    }

    // The line the selection begins on. Names may repeat, so the line, not the name, tells which.
    std::optional<int> _selected() const {
        const QTextCursor cursor = list_->textCursor();
        // A plain text cursor is not enough: without a selected line the dialog asks the user to
        // choose one, instead of acting on the first.
        if (!cursor.hasSelection()) {
            return std::nullopt;
        }
        // The start of the selection is used because its end already lies on the next line: a
        // click on the second line selects from block 1 to the start of block 2, and the index has
        // to be 1.
        const int line = list_->document()->findBlock(cursor.selectionStart()).blockNumber();
        // An empty box still has one line, number 0, so the line is checked against the list as it
        // is now.
        if (line < 0 || size_t(line) >= servers_of(context_.config).size()) {
            return std::nullopt;
        }
        return line;
    }

    void _add() {
        // The editor is a child of this dialog and is destroyed with it, so the captured `this` is
        // still there when the callback runs.
        _edit_entry(context_, this, Json(), std::nullopt, [this] { _redraw(); });
    }

    void _edit() {
        const std::optional<int> index = _selected();
        if (!index) {
            context_.dialogs.info(this, _q("提示"), _q("请先选择服务器"));
            return;
        }
        // The index can be used unchecked here, as `_selected` has just compared it with the same
        // list.
        _edit_entry(context_, this, servers_of(context_.config)[size_t(*index)], index,
                    [this] { _redraw(); });
    }

    // Asks first, then erases the entry and corrects the watched index in one edit, so that the
    // two are not seen out of step. The last remaining server cannot be removed.
    void _remove() {
        const std::optional<int> index = _selected();
        if (!index) {
            context_.dialogs.info(this, _q("提示"), _q("请先选择服务器"));
            return;
        }
        const Json servers = servers_of(context_.config);
        if (servers.size() <= 1) {
            context_.dialogs.warning(this, _q("提示"), _q("请至少保留一个监控服务器"));
            return;
        }
        const std::string name = member_text(servers[size_t(*index)], "name").toStdString();
        if (!context_.dialogs.ask_yes_no(this, _q("确认删除"), _q("确定删除监控服务器 \"{}\" 吗？", name))) {
            return;
        }
        bool watched_removed = false;
        context_.config.edit([&](Json& data) {
            Json& list = data["monitored_servers"];
            // Checked again on the data being edited, because the list above was a copy taken
            // before the question was asked.
            if (!list.is_array() || size_t(*index) >= list.size()) {
                return;
            }
            list.erase(list.begin() + *index);
            int active = active_of(data);
            // With server 2 watched, removing 0 makes the index 1, removing 3 leaves it at 2, and
            // removing 2 itself falls back to 0, the first of the remaining servers. Just that
            // last case changes which server is watched.
            if (*index == active) {
                active = 0;
                watched_removed = true;
            } else if (*index < active) {
                --active;  // the same server stays watched
            }
            data["active_server"] = active;
        });
        context_.config.save();
        // Follows the edit and the save, so the callback already sees the new list and index.
        if (watched_removed) {
            context_.watched_changed();
        }
        _redraw();
    }

    MonitoredServersContext context_;
    ServerList* list_ = nullptr;
};

}  // namespace

// Returns while the dialog is still open, without a nested event loop. The dialog deletes itself
// when closed, so the pointer must not be kept beyond that.
QDialog* manage(QWidget* parent, const MonitoredServersContext& context) {
    auto* dialog = new ManageDialog(parent, context);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

// Opens the editor and returns at once; `on_saved` runs later, and not at all if the user cancels.
// `entry` and `index` have to go together: the window title follows the first, the certificate row
// and the place of saving the second.
QDialog* _edit_entry(const MonitoredServersContext& context, QWidget* parent, const Json& entry,
                     std::optional<int> index, std::function<void()> on_saved) {
    auto* editor = new EntryEditor(context, parent, entry, index, std::move(on_saved));
    editor->show();
    editor->raise();
    editor->activateWindow();
    return editor;
}

}  // namespace orvane::server_dialog
