/*
 * Shows a form for one backup location, new or existing, and writes it into the "backup_locations"
 * list of the settings; it also formats a location as one line of text. The constructor fills the
 * widgets from the old entry, and _show_fields then shows the rows that fit the chosen type and
 * has _show_warning judge whether the connection is unencrypted. Both follow later changes by
 * signal. _save builds a new entry from the fields of the current type, carrying over a stored
 * password that was not retyped, stores it, tells the caller and closes.
 */
#include "ui/dialogs/backup_location_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/remote_location.h"
#include "net/remote_files.h"
#include "ui/dialogs/dialogs.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// Decides both the key an entry is saved under, "path" or "address", and whether the remote fields
// are shown. A type not named here is treated as remote.
bool keeps_a_path(const std::string& type) {
    return type == "local" || type == "network";
}

// `object` must be a JSON object, as value() throws on other kinds; the dialog and
// backup_location_line both swap anything else for an empty object first.
std::string text_member(const Json& object, const char* key) {
    const Json value = object.value(key, Json(""));
    return value.is_string() ? value.get<std::string>() : std::string();
}

QString placeholder_for(const QString& type) {
    if (type == "sftp") {
        return QStringLiteral("sftp://user@nas:22/backups");
    }
    if (type == "webdav") {
        return QStringLiteral("https://nas/dav/backups");
    }
    if (type == "ftp") {
        return QStringLiteral("ftp://user@nas/backups");
    }
    return {};
}

// A file entry with its "浏览..." button, in a row of its own.
struct FileField {
    // The row holds label, entry and button, so hiding it hides all three. Qt's parent owns both
    // widgets; these pointers only refer to them.
    QWidget* row = nullptr;
    QLineEdit* entry = nullptr;
};

// Holds `config` and `dialogs` by reference, so both must outlive the dialog. The old entry is a
// copy, and later changes to the settings do not reach the open form.
class LocationDialog final : public QDialog {
public:
    LocationDialog(QWidget* parent, ConfigManager& config, Dialogs& dialogs, const Json& location,
                   std::optional<int> index, std::function<void()> on_saved)
        : QDialog(parent),
          config_(config),
          dialogs_(dialogs),
          old_(location.is_object() ? location : Json::object()),
          index_(index),
          on_saved_(std::move(on_saved)) {
        setObjectName("backup_location_dialog");
        // The dialog deletes itself after saving, cancelling or closing, so a pointer to it must
        // not be used after that.
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(_q("备份位置"));
        resize(460, 320);
        setModal(true);

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 14);
        column->setSpacing(6);
        column->addWidget(kit::label(this, _q("类型:"), 11));
        type_ = new QComboBox(this);
        type_->setObjectName("location_type");
        type_->setFixedHeight(32);
        for (const char* type : BACKUP_LOCATION_TYPES) {
            type_->addItem(QString::fromUtf8(type));
        }
        // A new location, or one with an unknown type, is not found (-1) and starts on the first
        // type in the list.
        const int shown = type_->findText(qs(text_member(old_, "type")));
        type_->setCurrentIndex(shown < 0 ? 0 : shown);
        set_popup_look(type_, 12);
        column->addWidget(type_);
        column->addSpacing(6);
        column->addWidget(kit::label(this, _q("路径/地址:"), 11));
        // The presence of "path" decides, not its content: an entry with an empty "path" shows an
        // empty field even if it has an "address".
        const std::string path =
            old_.contains("path") ? text_member(old_, "path") : text_member(old_, "address");
        path_ = new QLineEdit(qs(path), this);
        path_->setObjectName("location_path");
        path_->setFixedHeight(32);
        column->addWidget(path_);

        // Must run before the connections and _show_fields below, which use the widgets it
        // creates.
        _add_remote_fields(column);

        enabled_ = new QCheckBox(_q("启用"), this);
        enabled_->setObjectName("location_enabled");
        enabled_->setChecked(is_truthy(old_.value("enabled", Json(true))));
        column->addSpacing(4);
        column->addWidget(enabled_);
        column->addStretch(1);

        auto* buttons = new QHBoxLayout;
        QPushButton* save = kit::button(
            this, "save_location", _q("保存"), {80, 30}, 12, [this] { _save(); }, "save backup location");
        QPushButton* cancel = kit::button(
            this, "cancel_location", _q("取消"), {80, 30}, 12, [this] { reject(); },
            "cancel backup location");
        kit::outline(cancel);
        buttons->addWidget(save);
        buttons->addStretch(1);
        buttons->addWidget(cancel);
        column->addLayout(buttons);

        // Connected after the fields are filled, so setting the first values does not call the
        // handlers on a half-built form; the direct call below does the first pass.
        connect(type_, &QComboBox::currentTextChanged, this, [this] { _show_fields(); });
        connect(path_, &QLineEdit::textChanged, this, [this] { _show_warning(); });
        connect(tls_, &QCheckBox::toggled, this, [this] { _show_warning(); });
        _show_fields();
    }

private:
    // Everything here is a child of `remote_`, so hiding that one widget removes the whole block
    // for local and network locations.
    void _add_remote_fields(QVBoxLayout* column) {
        remote_ = new QWidget(this);
        auto* rows = new QVBoxLayout(remote_);
        rows->setContentsMargins(0, 6, 0, 0);
        rows->setSpacing(6);
        rows->addWidget(kit::label(remote_, _q("密码:"), 11));
        password_ = new QLineEdit(remote_);
        password_->setObjectName("location_password");
        password_->setEchoMode(QLineEdit::Password);
        password_->setFixedHeight(32);
        // A stored password is never shown again: the field says that one is set.
        has_password_ = !text_member(old_, "password").empty();
        password_->setPlaceholderText(has_password_ ? _q("已保存密码（留空则保持不变）")
                                                    : _q("无密码时留空"));
        rows->addWidget(password_);
        clear_password_ = new QCheckBox(_q("清除已保存的密码"), remote_);
        clear_password_->setObjectName("location_clear_password");
        // Without a stored password the box stays hidden and unticked, so _save has nothing to
        // clear.
        clear_password_->setVisible(has_password_);
        rows->addWidget(clear_password_);
        key_file_ = _file_field(rows, "location_key_file", _q("私钥文件 (SFTP):"),
                                _q("留空：使用本机的 SSH 密钥和 ssh-agent"), text_member(old_, "key_file"),
                                _q("选择 SSH 私钥文件"));
        ca_file_ =
            _file_field(rows, "location_ca_file", _q("CA 证书文件 (自签名服务器):"),
                        _q("留空：使用系统信任的证书"), text_member(old_, "ca_file"), _q("选择 CA 证书"));
        tls_ = new QCheckBox(_q("加密连接（FTPS，推荐）"), remote_);
        tls_->setObjectName("location_tls");
        // An entry without the flag counts as encrypted, so an older or hand-written one opens
        // with the box ticked.
        tls_->setChecked(is_truthy(old_.value("tls", Json(true))));
        rows->addWidget(tls_);
        warning_ = kit::label(remote_, {}, 11, true);
        warning_->setObjectName("location_warning");
        warning_->setWordWrap(true);
        rows->addWidget(warning_);
        column->addWidget(remote_);
    }

    FileField _file_field(QVBoxLayout* rows, const char* name, const QString& label, const QString& hint,
                          const std::string& value, const QString& title) {
        FileField field;
        field.row = new QWidget(remote_);
        auto* stack = new QVBoxLayout(field.row);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        stack->addWidget(kit::label(field.row, label, 11));
        auto* line = new QHBoxLayout;
        field.entry = new QLineEdit(qs(value), field.row);
        field.entry->setObjectName(name);
        field.entry->setFixedHeight(32);
        field.entry->setPlaceholderText(hint);
        line->addWidget(field.entry, 1);
        // The button's handler runs long after this function has returned, so it captures the
        // widget pointer by value and not the local `field`.
        QLineEdit* entry = field.entry;
        QPushButton* browse = kit::button(
            field.row, (std::string(name) + "_browse").c_str(), _q("浏览..."), {72, 28}, 10,
            [this, entry, title] {
                // If no file is chosen, the entry keeps its text.
                if (const auto chosen = dialogs_.open_file(this, {title, {}, {}, {}})) {
                    entry->setText(*chosen);
                }
            },
            "browse location file");
        kit::outline(browse, 10);
        line->addWidget(browse);
        stack->addLayout(line);
        rows->addWidget(field.row);
        return field;
    }

    // Fields are hidden, not emptied: switching from sftp to ftp and back brings a typed key file
    // back. _save therefore has to pick fields by type.
    void _show_fields() {
        const QString type = type_->currentText();
        const bool remote = !keeps_a_path(type.toStdString());
        remote_->setVisible(remote);
        key_file_.row->setVisible(type == "sftp");
        ca_file_.row->setVisible(type == "webdav" || type == "ftp");
        tls_->setVisible(type == "ftp");
        path_->setPlaceholderText(placeholder_for(type));
        _show_warning();
        adjustSize();
        // Restores the width after adjustSize and lets the height follow the visible rows, but not
        // below 320. A hint of 280 gives 320, one of 450 gives 450.
        resize(460, std::max(320, sizeHint().height()));
    }

    void _show_warning() {
        const QString type = type_->currentText();
        const QString address = path_->text().trimmed();
        const bool plain =
            (type == "webdav" && address.startsWith("http://", Qt::CaseInsensitive)) ||
            (type == "ftp" && !tls_->isChecked() && !address.startsWith("ftps://", Qt::CaseInsensitive));
        warning_->setText(plain ? _q("⚠️ "
                                     "此连接不加密：密码和备份都以明文传输，只宜在可信的局域网中使用")
                                : QString());
        warning_->setVisible(plain);
    }

    void _save() {
        const std::string type = type_->currentText().toStdString();
        // Starts from nothing instead of from the old entry, so leftovers of another type vanish:
        // an sftp location changed to local loses its address, password and key file.
        Json fresh{{"type", type}, {"enabled", enabled_->isChecked()}};
        if (keeps_a_path(type)) {
            fresh["path"] = path_->text().toStdString();  // as typed, blanks included
        } else {
            const std::string address = path_->text().trimmed().toStdString();
            // An empty answer means no objection. The check comes before anything is stored, so a
            // refused address leaves the settings untouched.
            const std::string problem = remote_address_problem(type, address);
            if (!problem.empty()) {
                dialogs_.warning(this, _q("提示"), qs(problem));
                return;  // stays open for the fix
            }
            fresh["address"] = address;
            const std::string typed = password_->text().toStdString();
            // A typed password wins even with the clear box ticked; an empty field keeps the
            // stored one unless the box is ticked. If nothing remains, the key is left out
            // altogether. Unlike the address and file names, the password is not trimmed, since
            // blanks may belong to it.
            const std::string kept =
                clear_password_->isChecked() ? std::string() : text_member(old_, "password");
            if (!typed.empty() || !kept.empty()) {
                fresh["password"] = typed.empty() ? kept : typed;
            }
            const std::string key = key_file_.entry->text().trimmed().toStdString();
            // The type is tested as well as the text, because a hidden field can still hold a file
            // name from an earlier choice.
            if (type == "sftp" && !key.empty()) {
                fresh["key_file"] = key;
            }
            const std::string ca = ca_file_.entry->text().trimmed().toStdString();
            if (type != "sftp" && !ca.empty()) {
                fresh["ca_file"] = ca;
            }
            if (type == "ftp") {
                fresh["tls"] = tls_->isChecked();
            }
        }
        // The lambda borrows this function's locals and moves `fresh` away, so it is fit for a
        // single run within this call.
        config_.edit([&](Json& data) {
            Json& list = data["backup_locations"];
            // [] creates a missing key as null; null or any other kind is replaced by an empty
            // list before use.
            if (!list.is_array()) {
                list = Json::array();
            }
            // The index is checked against the list as it is now, not as it was when the dialog
            // opened. With index 3 and a list since shortened to 3 entries, the location is
            // appended instead of written past the end.
            if (index_ && *index_ >= 0 && size_t(*index_) < list.size()) {
                list[size_t(*index_)] = std::move(fresh);
            } else {
                list.push_back(std::move(fresh));
            }
        });
        // Called after the edit, so a caller that redraws its list from the settings finds the new
        // entry there.
        if (on_saved_) {
            on_saved_();
        }
        accept();
    }

    ConfigManager& config_;
    Dialogs& dialogs_;
    Json old_;
    std::optional<int> index_;
    std::function<void()> on_saved_;
    QComboBox* type_ = nullptr;
    QLineEdit* path_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QWidget* remote_ = nullptr;
    QLineEdit* password_ = nullptr;
    bool has_password_ = false;
    QCheckBox* clear_password_ = nullptr;
    FileField key_file_;
    FileField ca_file_;
    QCheckBox* tls_ = nullptr;
    QLabel* warning_ = nullptr;
};

}  // namespace

// An enabled local entry with the path "D:/saves" reads "✓ LOCAL: D:/saves". Members of the wrong
// type leave their part blank, so a damaged entry still gives a line.
QString backup_location_line(const Json& location) {
    const Json entry = location.is_object() ? location : Json::object();
    const Json type = entry.value("type", Json(""));
    QString line =
        is_truthy(entry.value("enabled", Json(false))) ? QStringLiteral("✓ ") : QStringLiteral("✗ ");
    line += (type.is_string() ? qs(type.get<std::string>()) : QString()).toUpper() + QStringLiteral(": ");
    if (entry.contains("path")) {
        const Json path = entry["path"];
        line += path.is_string() ? qs(path.get<std::string>()) : QString();
    } else {
        // Whatever the file holds, a password in an address is not shown.
        line += qs(RemoteFiles::shown_address(text_member(entry, "address")));
    }
    return line;
}

// Returns at once, as show() does not wait for an answer. The dialog is modal, so it blocks input
// to the windows behind it; a save is reported through `on_saved`, a cancel is not. A caller that
// keeps the pointer should hold it in a QPointer, which turns null on deletion.
QDialog* backup_location_dialog(QWidget* parent, ConfigManager& config, Dialogs& dialogs,
                                const Json& location, std::optional<int> index,
                                std::function<void()> on_saved) {
    auto* dialog = new LocationDialog(parent, config, dialogs, location, index, std::move(on_saved));
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

}  // namespace orvane
