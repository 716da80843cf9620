// The window of this build, installed as a packaged copy and used as a user uses it: the About
// page, "🔍 检查更新", the new-version dialog, "立即更新", the progress dialog. A successful update
// ends this process from inside and leaves the rest to the restart script it started; getting to
// the end of main means it did not happen.
//
// Environment: ORVANE_HARNESS_REPORT (what the user saw, one line each), ORVANE_HARNESS_RESOURCES,
// ORVANE_PROBE_PUBLIC_KEY and ORVANE_PROBE_CA_FILE (the update server's key and certificate),
// ORVANE_SCREENSHOT_DIR (optional). Its settings are server_config.json beside it.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <set>

#include "config/config_manager.h"
#include "core/events.h"
#include "platform/executable_path.h"
#include "platform/version.h"
#include "ui/app.h"
#include "ui/callback_guard.h"
#include "ui/dialogs/dialogs.h"
#include "ui/theme.h"
#include "ui/views/about_page.h"

namespace {

void report(const QString& line) {
    QFile file(qEnvironmentVariable("ORVANE_HARNESS_REPORT"));
    if (file.open(QIODevice::Append)) {
        file.write((line + "\n").toUtf8());
    }
}

void screenshot(QWidget* widget, const QString& name) {
    const QString folder = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        widget->grab().save(QDir(folder).filePath(name + ".png"));
    }
}

QDialog* shown(QWidget* window, const char* name) {
    for (QDialog* dialog : window->findChildren<QDialog*>(name)) {
        if (dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
    orvane::GuardedApplication application(argc, argv);
    const QString program_dir =
        QFileInfo(QString::fromStdString(orvane::platform::executable_path())).absolutePath();
    const QString settings = QDir(program_dir).filePath("server_config.json");
    orvane::ConfigManager config(settings.toStdString());
    orvane::theme().load_from_section(config.get_theme());
    orvane::EventBus bus;
    bus.subscribe(orvane::EV::LOG, [](const orvane::Payload& payload) {
        report("log:" + QString::fromStdString(payload.get<std::string>("message")));
    });

    orvane::AppSeams seams;
    seams.dialogs = orvane::make_dialogs();  // ORVANE_HEADLESS_DIALOGS keeps what a box would say
    seams.autostart_command = QDir(program_dir).filePath("orvane").toStdString();
    seams.updater.packaged = true;
    seams.updater.public_key = qEnvironmentVariable("ORVANE_PROBE_PUBLIC_KEY").toStdString();
    seams.updater.ca_file = qEnvironmentVariable("ORVANE_PROBE_CA_FILE").toStdString();
    seams.updater.restart_pauses = {
        .wait_poll = 1, .settle = 0, .copy_retry = 1, .before_launch = 0, .alive_check = 2};
    orvane::App window(config, program_dir.toStdString(),
                       qEnvironmentVariable("ORVANE_HARNESS_RESOURCES").toStdString(), bus, std::move(seams));
    window.show();
    report(QStringLiteral("opened:%1").arg(orvane::APP_VERSION));

    // The settings as the user has them when pressing the button (the start itself writes them once).
    QFile::remove(QDir(qEnvironmentVariable("ORVANE_PROBE_LOG_DIR")).filePath("settings_at_press.json"));
    QFile::copy(settings,
                QDir(qEnvironmentVariable("ORVANE_PROBE_LOG_DIR")).filePath("settings_at_press.json"));
    window.switch_view("about");
    auto* about = qobject_cast<orvane::AboutPage*>(window.page("about"));
    about->check_button()->click();
    report("pressed:" + about->check_button()->text());

    bool offered = false;
    bool progress_seen = false;
    std::set<QString> reported;
    const QDeadlineTimer deadline(60000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (deadline.hasExpired()) {
            report("timeout");
            QCoreApplication::exit(3);
        }
        if (!offered) {
            if (QDialog* dialog = shown(&window, "update_dialog")) {
                offered = true;
                report("dialog:" + dialog->windowTitle());
                report("header:" + dialog->findChild<QLabel*>("update_header")->text());
                report("changelog:" + dialog->findChild<QPlainTextEdit*>("changelog")->toPlainText());
                screenshot(dialog, "e2e_update_dialog_zh-CN");
                dialog->findChild<QPushButton*>("update_now")->click();
            }
            return;
        }
        if (QDialog* progress = shown(&window, "update_progress_dialog")) {
            if (!progress_seen) {
                progress_seen = true;
                report("progress:" + progress->findChild<QLabel*>("progress_title")->text());
            }
            for (const char* part : {"progress_stage", "progress_percent"}) {
                const QString line = QString(part) + ":" + progress->findChild<QLabel*>(part)->text();
                if (reported.insert(line).second) {
                    report(line);
                    if (line.startsWith("progress_percent:100")) {
                        screenshot(progress, "e2e_progress_dialog_zh-CN");
                    }
                }
            }
        }
    });
    poll.start(20);
    const int code = application.exec();
    report(QStringLiteral("ended without an update: %1").arg(code));
    return code == 0 ? 1 : code;
}
