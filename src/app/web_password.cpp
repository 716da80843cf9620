/*
 * Makes sure a web console password exists and prints it when the settings file held none. The
 * file has to be judged before the store loads it, because a loaded store already has a drawn
 * password; that answer then goes to settle_web_password as file_held_one.
 */
#include "app/web_password.h"

#include "app/standard_output.h"
#include "core/i18n.h"

namespace orvane {
namespace {

bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string text_of(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

bool holds_web_password(const Json& settings) {
    return settings.is_object() && !blank(text_of(settings.value("web_password", Json(""))));
}

bool settings_file_holds_web_password(const std::string& path) {
    const SettingsFileRead read = read_settings_file(path);
    return read.outcome == SettingsFileRead::Outcome::ok && holds_web_password(read.value);
}

void settle_web_password(ConfigManager& config, bool file_held_one) {
    std::string password = text_of(config.get("web_password", ""));
    if (blank(password)) {
        password = random_web_password();
        config.set("web_password", password);
        // The new password is printed only once it is stored. If saving fails, the reason takes
        // its place, and the password stays in memory alone.
        if (!config.save()) {
            const std::string why = config.save_blocked_by();
            print_error_line(_("保存配置失败: {}", why.empty() ? config.last_save_error() : why));
            return;
        }
    } else if (file_held_one) {
        return;
    }
    print_line(_("🔐 Web 控制端登录密码: {}（只显示这一次；它在设置文件 {} 的 web_password 中）", password,
                 config.path()));
}

}  // namespace orvane
