/*
 * Builds a systemd user unit from a template embedded in the program and writes it to the user's
 * configuration folder. install_service() drives it: it parses the headless options, reads the
 * stop grace from this copy's settings, fills the template through service_unit_text() and writes
 * the file in one atomic step. The unit's command line is rebuilt from the parsed options, so
 * other arguments do not reach it.
 */
#include "app/service_unit.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <algorithm>
#include <string_view>

#include "app/run_mode.h"
#include "app/standard_output.h"
#include "config/config_manager.h"
#include "core/i18n.h"
#include "core/setting_numbers.h"
#include "platform/executable_path.h"
#include "platform/safe_file.h"

extern "C" const unsigned char orvane_service_unit_template[];
extern "C" const unsigned long orvane_service_unit_template_size;

namespace orvane {
namespace {

// The size comes from its own symbol, so the embedded bytes need no terminating null.
std::string_view unit_template() {
    return {reinterpret_cast<const char*>(orvane_service_unit_template), orvane_service_unit_template_size};
}

// The search resumes behind the inserted value, so a value that itself contains the placeholder is
// not replaced again and cannot loop forever.
void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

// What this copy's settings file says; the default when it says nothing usable.
int stored_stop_grace(const std::string& settings_file) {
    // Only reads the file; no ConfigManager is created for it. The value is typed by hand in JSON,
    // so it goes through bounded_setting with 0 to 3600 as limits and 30 as default.
    const SettingsFileRead read = read_settings_file(settings_file);
    const Json grace = read.outcome == SettingsFileRead::Outcome::ok && read.value.is_object()
                           ? read.value.value("stop_grace_seconds", Json(30))
                           : Json(30);
    return int(bounded_setting(grace, 0, 3600, 30));
}

std::string unit_path() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath("systemd/user/orvane.service").toStdString();
}

}  // namespace

// A negative grace counts as 0, so the result never falls below the margin. A grace of 30 gives 30
// plus the margin.
int service_stop_timeout(int stop_grace_seconds) {
    return std::max(stop_grace_seconds, 0) + ORVANE_SERVICE_STOP_MARGIN;
}

// Each special character gets its extra character first, then the shared line at the loop's end
// adds the character itself. For example /opt/my app/100% becomes "/opt/my app/100%%": the blank
// asks for quotes and the percent sign is doubled. An empty word becomes a pair of quotes, since
// it would otherwise vanish from the command line.
std::string systemd_word(const std::string& word) {
    std::string text;
    bool quote = word.empty();
    for (const char c : word) {
        if (c == '%' || c == '$') {
            text += c;  // doubled: no specifier, no variable
        } else if (c == '"' || c == '\\') {
            text += '\\';
            quote = true;
        } else if (c == ' ' || c == '\t' || c == '\'' || c == ';') {
            quote = true;
        }
        text += c;
    }
    return quote ? '"' + text + '"' : text;
}

std::string service_unit_text(const std::string& program, const HeadlessOptions& options,
                              int stop_grace_seconds) {
    std::string command = systemd_word(program) + " --headless";
    for (const std::string& arg : options.as_args()) {
        command += " " + systemd_word(arg);
    }
    std::string text(unit_template());
    replace_all(text, "@ORVANE_SERVICE_EXEC_START@", command);
    replace_all(text, "@ORVANE_SERVICE_STOP_TIMEOUT@",
                std::to_string(service_stop_timeout(stop_grace_seconds)));
    return text;
}

bool wants_install_service(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--install-service") != args.end();
}

// Exit code 2 means the system or the options do not fit and nothing was written; 1 means the
// write failed. The commands at the end are only printed, so enabling the service is left to the
// user.
int install_service(const std::vector<std::string>& args) {
    set_language(choose_start_language(args, ""));
    if (QSysInfo::kernelType() != QLatin1String("linux")) {
        print_error_line(_("systemd 用户服务只在 Linux 上可用"));
        return 2;
    }
    std::string error;
    const std::optional<HeadlessOptions> options = parse_headless_options(args, error);
    if (!options) {
        print_error_line(error);
        return 2;
    }
    const std::string program = platform::executable_path();
    const AppPaths paths = resolve_paths();
    const std::string text =
        service_unit_text(program, *options, stored_stop_grace(paths.base_dir + "/server_config.json"));
    const std::string path = unit_path();
    // On a fresh account the systemd/user folder may not exist yet.
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    const std::string failure = platform::write_file_atomically(path, text);
    if (!failure.empty()) {
        print_error_line(_("❌ 无法写入 systemd 用户服务: {}", failure));
        return 1;
    }
    print_line(_("✅ 已写入 systemd 用户服务: {}", path));
    print_line(_("启动它（并在每次登录时启动）:"));
    print_line("    systemctl --user daemon-reload");
    print_line("    systemctl --user enable --now orvane");
    print_line(_("无人登录时也保持运行（开机即启动）:"));
    print_line("    loginctl enable-linger");
    return 0;
}

}  // namespace orvane
