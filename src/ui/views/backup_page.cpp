/*
 * Builds the backup page as a column of cards and keeps its location list and upload line up to
 * date. The policy and save path fields are tied to SettingsModel variables, while locations are
 * read from and changed in ConfigManager. Adding, editing and deleting each end in
 * refresh_backup_locations_display, which redraws the list from the settings, so the widget never
 * holds state of its own. Editing and deleting first ask for a number through
 * _pick_backup_location_index. Uploads report through show_upload_progress and then
 * show_upload_result, which share one label and bar.
 */
#include "ui/views/backup_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

#include "ui/busy_actions.h"
#include "ui/dialogs/backup_location_dialog.h"
#include "ui/dialogs/dialogs.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/settings_model.h"
#include "ui/widget_kit.h"

namespace orvane {

// The cards appear in the order of these calls. The model, config, dialogs and busy actions are
// kept or captured by reference, so they must outlive the page.
BackupPage::BackupPage(SettingsModel& model, ConfigManager& config, Dialogs& dialogs, BusyActions& busy,
                       std::function<void()> restore, CloudCardActions cloud, QWidget* parent)
    : Page("backup", parent), config_(config), dialogs_(dialogs) {
    _add_policy_card(model);
    _add_save_path_card(model, dialogs);
    _add_locations_card(busy, std::move(restore));
    stack()->addSpacing(2);  // with the card's own spacing, 16 px above the cloud card
    // The cloud card gets a snapshot, so it shows the settings as they were when the page was
    // built.
    cloud_ = new CloudCard(config.snapshot(), busy, std::move(cloud), column());
    stack()->addWidget(cloud_);
    stack()->addSpacing(14);
    stack()->addSpacing(10);
    finish();
    // Must follow _add_locations_card, which creates the list widget written to here.
    refresh_backup_locations_display();
}

void BackupPage::_add_policy_card(SettingsModel& model) {
    QWidget* body = kit::make_card(column(), _q("📋 备份策略"));
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* enabled = new QCheckBox(_q("启用自动备份"), body);
    enabled->setObjectName("enable_auto_backup");
    model.var("enable_auto_backup").bind(enabled);
    stack->addWidget(enabled);
    auto* rows = new QWidget(body);
    // Both spin boxes share one row of the form, in columns 0 and 1. The interval is held to 5 to
    // 1440 minutes, that is up to one day, and the number kept to 1 to 100.
    kit::make_form_row(rows, _q("间隔 (分钟):"), &model.var("backup_interval"), "spinbox",
                       Json{{"from_", 5}, {"to", 1440}}, 0, 0);
    kit::make_form_row(rows, _q("保留数量:"), &model.var("backup_retain"), "spinbox",
                       Json{{"from_", 1}, {"to", 100}}, 0, 1);
    stack->addWidget(rows);
}

void BackupPage::_add_save_path_card(SettingsModel& model, Dialogs& dialogs) {
    QWidget* body = kit::make_card(column(), _q("📁 存档路径"));
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* row = new QWidget(body);
    kit::make_form_row(row, _q("存档目录:"), &model.var("save_path"), "entry");
    stack->addWidget(row);
    // The click handler keeps this pointer, so the model's variable must live as long as the
    // button. The entry above is bound to the same variable.
    WindowVariable* save_path = &model.var("save_path");
    QPushButton* browse = kit::button(
        body, "browse_save_path", _q("浏览..."), {60, 28}, 10,
        [&dialogs, body, save_path] { kit::browse_dir(dialogs, body, save_path); }, "browse save path");
    stack->addWidget(browse, 0, Qt::AlignRight);
}

void BackupPage::_add_locations_card(BusyActions& busy, std::function<void()> restore) {
    QWidget* body = kit::make_card(column(), _q("📍 备份位置"));
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    listbox_ = new QPlainTextEdit(body);
    listbox_->setObjectName("backup_locations");
    listbox_->setReadOnly(true);  // the list only shows; the buttons change it
    listbox_->setFixedHeight(120);
    set_font_px(listbox_, 11);
    stack->addWidget(listbox_);
    auto* transfer = new QHBoxLayout;
    transfer->setSpacing(8);
    // The label and bar start hidden and take no room until the first upload reports.
    transfer_label_ = kit::label(body, {}, 11, true);
    transfer_label_->setObjectName("upload_status");
    transfer_label_->setWordWrap(true);
    transfer_label_->hide();
    transfer->addWidget(transfer_label_, 1);
    transfer_bar_ = new QProgressBar(body);
    transfer_bar_->setObjectName("upload_progress");
    // A thousand steps rather than a hundred, so that a large upload still moves the bar visibly.
    // show_upload_progress scales to this range and must change with it.
    transfer_bar_->setRange(0, 1000);
    transfer_bar_->setFixedSize(160, 12);
    transfer_bar_->setTextVisible(false);
    transfer_bar_->hide();
    transfer->addWidget(transfer_bar_);
    stack->addLayout(transfer);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    const std::pair<const char*, const char*> names[] = {{"add_location", "➕ 添加"},
                                                         {"edit_location", "✏️ 编辑"},
                                                         {"delete_location", "🗑️ 删除"}};
    const std::function<void()> handlers[] = {[this] { add_backup_location(); },
                                              [this] { edit_selected_backup_location(); },
                                              [this] { delete_selected_backup_location(); }};
    // Names and handlers are paired by position: entry 0 of both arrays is "add_location", and so
    // on. A button added to one array needs its handler at the same place in the other.
    for (size_t at = 0; at < std::size(names); ++at) {
        QPushButton* button = kit::button(body, names[at].first, _q(names[at].second), {70, 28}, 10,
                                          handlers[at], names[at].first, 13);
        kit::outline(button, 10);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    QPushButton* bring_back = kit::button(body, "restore_backup", _q("♻️ 恢复备份"), {0, 28}, 11,
                                          std::move(restore), "restore backup", 14);
    bring_back->setMinimumWidth(110);
    // Ties the button to the "restore" key of the busy actions, which hold it off while a restore
    // runs.
    busy.bind("restore", bring_back);
    buttons->addWidget(bring_back);
    stack->addLayout(buttons);
}

void BackupPage::refresh_backup_locations_display() {
    const Json locations = config_.get("backup_locations", Json::array());
    QStringList lines;
    if (locations.is_array()) {
        for (const Json& location : locations) {
            lines << backup_location_line(location);
        }
    }
    listbox_->setPlainText(lines.join('\n'));
}

void BackupPage::show_upload_progress(const QString& location, long long done, long long total) {
    // The traditional format counts in steps of 1024 and the C locale fixes the decimal point:
    // 1536 bytes become "1.5 kB" whatever the system language.
    const auto size = [](long long bytes) {
        return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
    };
    transfer_label_->setText(_q("☁️ 正在上传到 {}：{} / {}", location.toStdString(),
                                size(done).toStdString(), size(total).toStdString()));
    transfer_label_->show();
    // The share in thousandths: 1500 of 6000 bytes gives 250. Capping at the total first keeps the
    // value within 1000, and a total of zero or less shows an empty bar instead of dividing by
    // zero.
    transfer_bar_->setValue(total > 0 ? int(std::min(done, total) * 1000 / total) : 0);
    transfer_bar_->show();
}

// The text stays with its time after the bar is gone, until another report replaces it. The
// message is used only for a failure.
void BackupPage::show_upload_result(const QString& location, bool ok, const QString& message) {
    const std::string at = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
    transfer_label_->setText(
        ok ? _q("✅ 已上传到 {}（{}）", location.toStdString(), at)
           : _q("❌ 上传到 {} 失败（{}）: {}", location.toStdString(), at, message.toStdString()));
    transfer_label_->show();
    transfer_bar_->hide();
}

void BackupPage::add_backup_location() {
    // An empty object and no index tell the dialog that this is a new location; editing passes the
    // stored one and its position instead.
    backup_location_dialog(this, config_, dialogs_, Json::object(), std::nullopt,
                           [this] { refresh_backup_locations_display(); });
}

// Shows the numbered locations and turns the answer into an index. With three locations the prompt
// accepts 1 to 3, and an answer of 2 returns 1. Having no locations gives a warning and -1, and a
// dismissed prompt gives -1 too, so callers must test for a negative value before indexing.
int BackupPage::_pick_backup_location_index(const QString& title) {
    const Json locations = config_.get("backup_locations", Json::array());
    if (!locations.is_array() || locations.empty()) {
        dialogs_.warning(this, _q("提示"), _q("暂无备份位置"));
        return -1;
    }
    QStringList lines;
    for (size_t at = 0; at < locations.size(); ++at) {
        lines << QStringLiteral("%1. %2").arg(at + 1).arg(backup_location_line(locations[at]));
    }
    const int count = int(locations.size());
    const QString prompt = lines.join('\n') + "\n\n" + _q("请输入序号 (1-{}):", count);
    const std::optional<int> chosen = dialogs_.ask_integer(this, title, prompt, 1, count);
    return chosen ? *chosen - 1 : -1;
}

void BackupPage::edit_selected_backup_location() {
    const int index = _pick_backup_location_index(_q("编辑备份位置"));
    // The list is read again after the prompt, because the picker worked on its own copy and the
    // settings may have changed while it was open. An index that no longer fits ends the edit
    // quietly.
    const Json locations = config_.get("backup_locations", Json::array());
    if (index < 0 || !locations.is_array() || size_t(index) >= locations.size()) {
        return;
    }
    backup_location_dialog(this, config_, dialogs_, locations[size_t(index)], index,
                           [this] { refresh_backup_locations_display(); });
}

void BackupPage::delete_selected_backup_location() {
    const int index = _pick_backup_location_index(_q("删除备份位置"));
    if (index < 0) {
        return;
    }
    // The bounds are checked inside the edit, against the list actually being changed. Erasing
    // index 1 of three moves the third location up to number 2, so an index picked earlier must
    // not be used again.
    config_.edit([index](Json& data) {
        Json& list = data["backup_locations"];
        if (list.is_array() && size_t(index) < list.size()) {
            list.erase(list.begin() + index);
        }
    });
    refresh_backup_locations_display();
}

}  // namespace orvane
