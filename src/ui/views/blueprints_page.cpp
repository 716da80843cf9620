/*
 * Lists the blueprint files of one folder and lets the user add or delete them. Every operation
 * asks get_blueprint_dir for the folder afresh, from the stored setting, the text in the folder
 * field and the current session, so none relies on a remembered path. The file work is done by the
 * blueprints functions, and this code turns their results into dialogs, log lines and a redrawn
 * list. The list is plain text: refresh_blueprint_list writes one line per file, and
 * delete_selected_blueprint turns a selected line back into a file name.
 */
#include "ui/views/blueprints_page.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include "config/config_manager.h"
#include "core/blueprint_files.h"
#include "ui/callback_guard.h"
#include "ui/dialogs/dialogs.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// Reads a setting as text. A value of another type counts as empty, so a damaged setting cannot
// throw from the conversion.
std::string text_setting(const ConfigManager& config, const char* key) {
    const Json value = config.get(key, "");
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

BlueprintsPage::BlueprintsPage(BlueprintsPageContext context, QWidget* parent)
    : Page("blueprints", parent), c_(std::move(context)) {
    QWidget* body = kit::make_card(column(), _q(" 蓝图管理"));
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    upload_ = new QCheckBox(_q("启用蓝图上传功能"), body);
    upload_->setObjectName("blueprint_upload_enabled");
    // The upload switch starts on when the setting is absent.
    upload_->setChecked(is_truthy(c_.config.get("blueprint_upload_enabled", true)));
    // `clicked` fires for the user's click and not for setChecked, so filling in the switch does
    // not write the setting back.
    connect(upload_, &QCheckBox::clicked, this, [this](bool on) {
        guarded([this, on] { toggle_blueprint_upload(on); }, "blueprint upload switch")();
    });
    stack->addWidget(upload_);

    auto* folder_row = new QHBoxLayout;
    folder_row->setSpacing(8);
    folder_row->addWidget(kit::label(body, _q("蓝图目录:"), 12));
    // Nothing listens to typing here. Edited text is passed on the next time the folder is worked
    // out, for example by the refresh button.
    folder_ = new QLineEdit(body);
    folder_->setObjectName("blueprint_dir");
    set_font_px(folder_, 11);
    folder_row->addWidget(folder_, 1);
    folder_row->addWidget(kit::button(
        body, "browse_blueprint_dir", _q("浏览..."), {60, 28}, 10, [this] { browse_blueprint_dir(); },
        "browse blueprint dir"));
    stack->addLayout(folder_row);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addWidget(kit::button(
        body, "upload_blueprint", _q("📤 上传蓝图"), {120, 32}, 12, [this] { upload_blueprint_file(); },
        "upload blueprint", 15));
    actions->addWidget(kit::button(
        body, "refresh_blueprints", _q("🔄 刷新列表"), {100, 32}, 12, [this] { refresh_blueprint_list(); },
        "refresh blueprints", 15));
    actions->addStretch(1);
    stack->addLayout(actions);

    list_ = new QPlainTextEdit(body);
    list_->setObjectName("blueprint_list");
    list_->setReadOnly(true);
    list_->setFixedHeight(300);
    list_->setFont(monospace_font(11));
    stack->addWidget(list_);

    QPushButton* remove = kit::button(
        body, "delete_blueprint", _q("🗑️ 删除选中蓝图"), {120, 32}, 12,
        [this] { delete_selected_blueprint(); }, "delete blueprint", 15);
    remove->setMinimumWidth(120);
    // Lifts any upper width limit, so a longer label can widen the button beyond its 120 px
    // minimum.
    remove->setMaximumWidth(QWIDGETSIZE_MAX);
    stack->addWidget(remove, 0, Qt::AlignLeft);
    finish();

    // The field is still empty at this point, so the folder comes from the setting or the session.
    // Once written here, the result is itself an input to later lookups. The list is filled last
    // because it needs both widgets.
    folder_->setText(qs(get_blueprint_dir()));
    refresh_blueprint_list();
}

// Hands the candidates to blueprints::blueprint_dir, which makes the choice. The checks for a
// missing field or session callback pass an empty string instead of failing.
std::string BlueprintsPage::get_blueprint_dir() const {
    return blueprints::blueprint_dir({text_setting(c_.config, "blueprint_path"),
                                      folder_ ? folder_->text().toStdString() : std::string(), "",
                                      c_.session ? c_.session() : std::string()});
}

void BlueprintsPage::browse_blueprint_dir() {
    const std::optional<QString> chosen = c_.dialogs.choose_folder(this, _q("选择蓝图目录"));
    if (!chosen) {
        return;
    }
    // The field and the setting are updated together, so both inputs of get_blueprint_dir name the
    // same folder before the list is redrawn. A cancelled choice changes neither.
    folder_->setText(*chosen);
    c_.config.set("blueprint_path", chosen->toStdString());
    c_.save_config();
    refresh_blueprint_list();
}

// Saved at once through the callback; there is no separate save step for this switch.
void BlueprintsPage::toggle_blueprint_upload(bool on) {
    c_.config.set("blueprint_upload_enabled", on);
    c_.save_config();
}

// A folder that is unknown or not a directory, and a folder without blueprints, each put a message
// in the list in place of file lines.
void BlueprintsPage::refresh_blueprint_list() {
    const std::string folder = get_blueprint_dir();
    if (folder.empty() || !QFileInfo(qs(folder)).isDir()) {
        list_->setPlainText(_q("未设置安装路径或蓝图目录不存在"));
        return;
    }
    const std::vector<blueprints::BlueprintFile> files = blueprints::list_blueprints(folder);
    if (files.empty()) {
        list_->setPlainText(_q("暂无蓝图文件"));
        return;
    }
    QString text;
    for (const blueprints::BlueprintFile& file : files) {
        // delete_selected_blueprint reads these lines back with name_from_list_line, so the line
        // format and that parser must stay in step.
        text += qs(blueprints::list_line(file)) + "\n";
    }
    list_->setPlainText(text);
}

void BlueprintsPage::upload_blueprint_file() {
    const std::optional<QString> chosen = c_.dialogs.open_file(
        this, {_q("选择蓝图文件"), {_q("Satisfactory 蓝图") + " (*.sbp *.sbpcfg)"}, {}, {}});
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    // Worked out after the file dialog closes, so it reflects the settings at the time of the
    // copy.
    const std::string folder = get_blueprint_dir();
    if (folder.empty()) {
        c_.dialogs.error(this, _q("错误"), _q("未设置安装路径"));
        return;
    }
    const blueprints::AddResult added = blueprints::copy_blueprint(folder, chosen->toStdString(), c_.now());
    if (!added.ok) {
        c_.dialogs.error(this, _q("错误"), _q("上传失败: ") + qs(added.error));
        return;
    }
    // The log and dialog give the name reported by the copy, which can differ from the chosen one
    // when a file of that name must not be replaced.
    c_.log(_("蓝图已上传: {}", added.saved_as));
    c_.dialogs.info(this, _q("成功"), _q("蓝图已上传: {}", added.saved_as));
    refresh_blueprint_list();
}

// Deletes the file named by the selected text, after checks and a confirmation.
void BlueprintsPage::delete_selected_blueprint() {
    // Qt marks line breaks in a selection with a paragraph separator, so these become ordinary
    // newlines before parsing. Trimming makes a selection of only blanks count as none.
    const QString selected =
        list_->textCursor().selectedText().replace(QChar::ParagraphSeparator, '\n').trimmed();
    if (selected.isEmpty()) {
        c_.dialogs.warning(this, _q("提示"), _q("请先在列表中选中要删除的蓝图"));
        return;
    }
    // Only the name counts, and of it only its last component: nothing outside the folder.
    const std::string name =
        blueprints::blueprint_file_name(blueprints::name_from_list_line(selected.toStdString()));
    const std::string folder = get_blueprint_dir();
    // Checked before the question, so the user is not asked to confirm deleting a file that is not
    // there.
    if (name.empty() || !blueprints::existing_file(folder, name)) {
        c_.dialogs.warning(this, _q("提示"), _q("蓝图文件不存在"));
        return;
    }
    // The question shows the reduced name that is passed to the deletion, not the raw selection.
    if (!c_.dialogs.ask_yes_no(this, _q("确认删除"), _q("确定要删除蓝图 \"{}\" 吗？", name))) {
        return;
    }
    const blueprints::DeleteResult result = blueprints::delete_blueprint(folder, name);
    switch (result.outcome) {
        case blueprints::DeleteOutcome::deleted:
            c_.log(_("蓝图已删除: {}", result.name));
            refresh_blueprint_list();
            return;
        // Still possible after the earlier check, since the file can disappear while the question
        // is open.
        case blueprints::DeleteOutcome::not_found:
            c_.dialogs.warning(this, _q("提示"), _q("蓝图文件不存在"));
            return;
        case blueprints::DeleteOutcome::failed:
            c_.dialogs.error(this, _q("错误"), _q("删除失败: ") + qs(result.error));
            return;
    }
}

}  // namespace orvane
