// What the configuration, automation and backup pages ask of the window, and the first-run dialog.
#include "core/i18n.h"
#include "ui/app.h"
#include "ui/dialogs/first_run_dialog.h"
#include "ui/dialogs/schedule_dialog.h"
#include "ui/qt_text.h"
#include "ui/theme.h"

namespace orvane {

// Carries out what the pages and the first-run dialog ask for: values are put into config and
// saved, and web server calls are passed to web_host_. After an import in the first-run dialog,
// the theme is reloaded before the frame is rebuilt, so the new widgets take the imported colours,
// and the current page is shown again.
void App::first_run_setup() {
    orvane::first_run_setup({.config = config,
                             .model = *settings_,
                             .dialogs = *dialogs,
                             .window = this,
                             .log = [this](const std::string& line) { log_message(line); },
                             .save_config = [this] { save_config(); },
                             .after_import =
                                 [this] {
                                     engine.load_from_section(config.get_theme());
                                     build_ui();
                                     switch_view(current_view);
                                 }});
}

void App::open_advanced_schedule_settings() {
    advanced_schedule_settings(this, config, *dialogs);
}

void App::toggle_web_server(bool on, const QString& port) {
    bool whole = false;
    const int number = port.trimmed().toInt(&whole);
    config.set("web_enabled", on);
    // Text such as " 9000 " gives 9000, while "90a" or an empty field falls back to 8899. The port
    // is stored before the server starts.
    config.set("web_port", whole ? number : 8899);
    save_config();
    if (on) {
        start_web_server();
    } else {
        stop_web_server();
    }
}

void App::start_web_server() {
    web_host_->start();
}

void App::stop_web_server() {
    web_host_->stop();
}

bool App::web_server_running() const {
    return web_host_->running();
}

void App::save_web_password(const QString& password) {
    // Input of only spaces becomes empty, which counts as clearing the password.
    const std::string stored = password.trimmed().toStdString();
    config.set("web_password", stored);
    save_config();
    log_message(stored.empty() ? _("🔓 Web 登录密码已清除（无需登录）") : _("🔐 Web 登录密码已设置"));
}

}  // namespace orvane
