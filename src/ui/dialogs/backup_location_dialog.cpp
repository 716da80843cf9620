#include "ui/dialogs/backup_location_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

bool keeps_a_path(const std::string& type) {
    return type == "local" || type == "network";
}

class LocationDialog final : public QDialog {
public:
    LocationDialog(QWidget* parent, ConfigManager& config, const Json& location, std::optional<int> index,
                   std::function<void()> on_saved)
        : QDialog(parent), config_(config), index_(index), on_saved_(std::move(on_saved)) {
        setObjectName("backup_location_dialog");
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(_q("备份位置"));
        resize(420, 320);
        setModal(true);
        const Json entry = location.is_object() ? location : Json::object();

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
        const Json type = entry.value("type", Json("local"));
        const int shown = type_->findText(type.is_string() ? qs(type.get<std::string>()) : QString());
        type_->setCurrentIndex(shown < 0 ? 0 : shown);
        set_popup_look(type_, 12);
        column->addWidget(type_);
        column->addSpacing(6);
        column->addWidget(kit::label(this, _q("路径/地址:"), 11));
        const Json path = entry.value("path", Json(""));
        path_ = new QLineEdit(path.is_string() ? qs(path.get<std::string>()) : QString(), this);
        path_->setObjectName("location_path");
        path_->setFixedHeight(32);
        column->addWidget(path_);
        column->addSpacing(6);
        enabled_ = new QCheckBox(_q("启用"), this);
        enabled_->setObjectName("location_enabled");
        enabled_->setChecked(is_truthy(entry.value("enabled", Json(true))));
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
    }

private:
    void _save() {
        const std::string type = type_->currentText().toStdString();
        Json fresh{{"type", type}, {"enabled", enabled_->isChecked()}};
        if (keeps_a_path(type)) {
            fresh["path"] = path_->text().toStdString();  // as typed, blanks included
        }
        config_.edit([&](Json& data) {
            Json& list = data["backup_locations"];
            if (!list.is_array()) {
                list = Json::array();
            }
            if (index_ && *index_ >= 0 && size_t(*index_) < list.size()) {
                list[size_t(*index_)] = std::move(fresh);
            } else {
                list.push_back(std::move(fresh));
            }
        });
        if (on_saved_) {
            on_saved_();
        }
        accept();
    }

    ConfigManager& config_;
    std::optional<int> index_;
    std::function<void()> on_saved_;
    QComboBox* type_ = nullptr;
    QLineEdit* path_ = nullptr;
    QCheckBox* enabled_ = nullptr;
};

}  // namespace

QString backup_location_line(const Json& location) {
    const Json entry = location.is_object() ? location : Json::object();
    const Json type = entry.value("type", Json(""));
    QString line =
        is_truthy(entry.value("enabled", Json(false))) ? QStringLiteral("✓ ") : QStringLiteral("✗ ");
    line += (type.is_string() ? qs(type.get<std::string>()) : QString()).toUpper() + QStringLiteral(": ");
    const Json shown = entry.contains("path") ? entry["path"] : entry.value("address", Json(""));
    if (shown.is_string()) {
        line += qs(shown.get<std::string>());
    }
    return line;
}

QDialog* backup_location_dialog(QWidget* parent, ConfigManager& config, const Json& location,
                                std::optional<int> index, std::function<void()> on_saved) {
    auto* dialog = new LocationDialog(parent, config, location, index, std::move(on_saved));
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

}  // namespace orvane
