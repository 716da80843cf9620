/*
 * Answers the two options that only print text, and tells the caller through the optional exit
 * code whether to end there (0) or go on (nullopt).
 */
#include "app/command_line_info.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/i18n.h"
#include "platform/version.h"

namespace orvane {
namespace {

// Compares whole arguments by content, so `--help` is found but `--help=x` is not.
bool has(const std::vector<std::string>& args, const char* option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

std::string help_text() {
    const std::pair<const char*, const char*> options[] = {
        {"--lang=zh-CN|en", "界面语言（默认：保存的选择，首次启动时为系统语言）"},
        {"--demo", "在临时文件夹中运行演示（模拟的服务器）"},
        {"--headless", "无窗口运行（无需桌面），通过 Web 控制端操作；适合 systemd"},
        {"--quiet", "无窗口运行时，标准输出只写警告和错误"},
        {"--web-port N", "无窗口运行时，本次在端口 N 上启用 Web 控制端（不保存）"},
        {"--stop-server-on-exit", "无窗口运行时，退出前以安全方式停止服务器"},
        {"--allow-root", "以 root 身份运行时仍允许启动服务器"},
        {"--install-service", "写入 systemd 用户服务 orvane.service（其后的无窗口选项一并写入）"},
        {"--help", "显示此帮助并退出"},
        {"--version", "显示版本并退出"},
    };
    std::string text = _("用法: orvane [选项]") + "\n\n";
    for (const auto& [option, meaning] : options) {
        const std::string name(option);
        // Pads names to 24 columns so that the meanings line up: `--help` (6) gets 18 spaces,
        // `--stop-server-on-exit` (21) gets 3; a name of 24 or more still gets one.
        text += "  " + name + std::string(name.size() < 24 ? 24 - name.size() : 1, ' ') + _(meaning) + "\n";
    }
    return text;
}

}  // namespace

std::optional<int> answer_info_options(const std::vector<std::string>& args) {
    // Tested first, so `--version --help` prints the version alone.
    if (has(args, "--version")) {
        std::printf("%s %s\n", APP_NAME, APP_VERSION);
        return 0;
    }
    if (has(args, "--help") || has(args, "-h")) {
        // No settings are read for this: --lang= or the system language decides.
        set_language(choose_start_language(args, ""));
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    return std::nullopt;
}

}  // namespace orvane
