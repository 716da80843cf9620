/*
 * Greets a user whose configuration has no completed first run and offers three ways on: import an
 * old configuration file, choose the install folder, or put it off. Each of the three marks the
 * first run as completed, saves, closes the dialog and then reports over the main window. A
 * cancelled chooser or a file that cannot be used leaves the dialog open and the configuration
 * untouched. The dialog works on a copy of the context it was given, and that copy is copied again
 * before closing because the dialog deletes itself.
 */
#include "ui/dialogs/first_run_dialog.h"

#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/config_manager.h"
#include "ui/dialogs/dialogs.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/settings_model.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// Used twice, for the fixed size and for centring in `first_run_setup`, which works out the
// position before the dialog is shown.
constexpr int kWidth = 500;
constexpr int kHeight = 360;

// Closing it from the window frame goes through none of the three handlers, so
// `first_run_completed` stays unset and the next call of `first_run_setup` opens it again.
class FirstRunDialog final : public QDialog {
public:
    explicit FirstRunDialog(const FirstRunContext& context) : QDialog(context.window), c_(context) {
        setObjectName("first_run_dialog");
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(_q("首次运行设置"));
        setFixedSize(kWidth, kHeight);

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(0);
        auto* logo = new QLabel(QStringLiteral("🏭"), this);
        set_font_px(logo, 42);
        column->addWidget(logo, 0, Qt::AlignHCenter);
        column->addSpacing(6);
        auto* welcome = new QLabel(_q("欢迎使用Orvane"), this);
        set_font_px(welcome, 18, true);
        column->addWidget(welcome, 0, Qt::AlignHCenter);
        column->addSpacing(10);
        auto* text = new QLabel(_q("检测到这是首次启动本程序。\n若之前使用过本管理器，可直接导入旧配置文件 "
                                   "server_config.json；\n全新安装请先设置服务器安装根目录。"),
                                this);
        text->setAlignment(Qt::AlignHCenter);
        set_look(text, {.text = {{"#4D4D4D", "#8899AA"}}, .font_px = 12});
        column->addWidget(text, 0, Qt::AlignHCenter);
        column->addSpacing(18);

        QPushButton* import = kit::button(
            this, "first_run_import", _q("📥 导入旧配置文件（server_config.json）"), {330, 40}, 13,
            [this] { _import_config(); }, "first run import");
        set_font_px(import, 13, true);
        column->addWidget(import, 0, Qt::AlignHCenter);
        column->addSpacing(10);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch(1);
        row->addWidget(kit::button(
            this, "first_run_choose", _q("📂 选择安装根目录"), {170, 38}, 13, [this] { _choose_dir(); },
            "first run choose root"));
        QPushButton* later = kit::button(
            this, "first_run_later", _q("稍后设置"), {100, 38}, 13, [this] { _skip(); }, "first run later");
        kit::outline(later, 13);
        row->addWidget(later);
        row->addStretch(1);
        column->addLayout(row);
        column->addStretch(1);
    }

private:
    // Reads and checks the whole file before the configuration is touched, then updates it, saves
    // it and brings the settings form in line. The result is reported after the dialog has closed.
    void _import_config() {
        const std::optional<QString> chosen =
            c_.dialogs.open_file(this, {_q("选择旧的 server_config.json 配置文件"),
                                        {_q("服务器管理器配置文件") + " (server_config.json)",
                                         _q("JSON 文件") + " (*.json)", _q("所有文件") + " (*.*)"},
                                        {},
                                        {}});
        if (!chosen || chosen->isEmpty()) {
            return;
        }
        Json imported;
        try {
            QFile file(*chosen);
            if (!file.open(QIODevice::ReadOnly)) {
                // Thrown so that an unreadable file ends in the same error box as malformed JSON,
                // for which `parse` throws by itself.
                throw std::runtime_error(file.errorString().toStdString());
            }
            const QByteArray bytes = file.readAll();
            imported = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
            // Valid JSON is not enough: a list, a bare number or an empty object such as {} is
            // refused too, as none of them holds a setting.
            if (!imported.is_object() || imported.empty()) {
                throw std::runtime_error("config invalid");
            }
        } catch (const std::exception& error) {
            c_.dialogs.error(this, _q("导入失败"), _q("无法读取配置文件：\n{}", error.what()));
            return;
        }
        c_.config.update(imported);
        // Set after the update, so a false value carried in the imported file cannot bring this
        // dialog back. The migration follows before `save`, so that what is written and what the
        // form then shows are both in the migrated state.
        c_.config.set("first_run_completed", true);
        c_.config._migrate_legacy();
        c_.config.save();
        c_.model.sync_from(c_.config);
        const FirstRunContext context = c_;  // the dialog goes with close(); the rest runs on
        const QString path = *chosen;
        close();
        // Runs before the closing message, since it rebuilds the window over which that message is
        // shown.
        context.after_import();
        context.log(_("📥 [首次设置] 已导入旧配置文件: {}", path.toStdString()));
        // Read back from the configuration rather than from the imported file, so the message
        // tells what is in force now. A value that is not a string counts as no folder and leads
        // to the warning.
        const Json root = context.config.get("install_path", "");
        const std::string install = root.is_string() ? root.get<std::string>() : std::string();
        if (!install.empty()) {
            context.dialogs.info(context.window, _q("导入成功"),
                                 _q("配置文件导入成功！\n安装根目录：{}", install));
        } else {
            context.dialogs.warning(
                context.window, _q("导入成功"),
                _q("配置文件导入成功！\n但该配置中未包含安装根目录，请到「服务器配置」中设置。"));
        }
    }

    // Cancelling the chooser returns to the dialog with nothing changed, so another of the three
    // ways can still be taken.
    void _choose_dir() {
        const std::optional<QString> chosen = c_.dialogs.choose_folder(this, _q("选择服务器安装根目录"));
        if (!chosen) {
            return;
        }
        c_.config.set("install_path", chosen->toStdString());
        // The stored setting and the form's variable are set together, so that they agree by the
        // time `save_config` runs.
        c_.model.var("install_path").set_text(*chosen);
        c_.config.set("first_run_completed", true);
        c_.save_config();
        // Needed for the same reason as after an import: the lines below must not depend on a
        // member of the closing dialog. The box also takes the main window as its parent instead
        // of this one.
        const FirstRunContext context = c_;
        close();
        context.log(_("📁 [首次设置] 安装根目录已设置为: {}", chosen->toStdString()));
        context.dialogs.info(context.window, _q("设置完成"),
                             _q("安装根目录已设置为：\n{}", chosen->toStdString()));
    }

    // Putting it off counts as completed too, so the dialog does not return by itself; the warning
    // therefore names the place where the folder can be set later.
    void _skip() {
        c_.config.set("first_run_completed", true);
        c_.save_config();
        const FirstRunContext context = c_;
        close();
        context.log(_("📁 [首次设置] 已跳过安装根目录设置"));
        context.dialogs.warning(
            context.window, _q("提示"),
            _q("未设置安装根目录。\n安装或启动服务器前，请先在「服务器配置」中设置安装根目录。"));
    }

    FirstRunContext c_;
};

}  // namespace

QDialog* first_run_setup(const FirstRunContext& context) {
    // A missing key counts as false, so a fresh configuration opens the dialog.
    if (is_truthy(context.config.get("first_run_completed", false))) {
        return nullptr;
    }
    auto* dialog = new FirstRunDialog(context);
    const QRect frame = context.window->geometry();
    // Centres the dialog over the window, which must not be null. A window at x 100 and 1000 wide
    // gives 100 + (1000 - 500) / 2 = 350. Negative results are raised to 0, so a window partly off
    // the left or top edge does not take the dialog with it.
    dialog->move(std::max(frame.x() + (frame.width() - kWidth) / 2, 0),
                 std::max(frame.y() + (frame.height() - kHeight) / 2, 0));
    dialog->setModal(true);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    // Returned while the dialog is still open; the pointer is good just until the user closes it.
    return dialog;
}

}  // namespace orvane
