#include "app/command_line_info.h"

#include <algorithm>
#include <cstdio>

#include "core/i18n.h"
#include "platform/version.h"

namespace orvane {
namespace {

bool has(const std::vector<std::string>& args, const char* option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

std::string help_text() {
    return _("用法: orvane [选项]") + "\n\n" + "  --lang=zh-CN|en   " +
           _("界面语言（默认：保存的选择，首次启动时为系统语言）") + "\n" + "  --demo            " +
           _("在临时文件夹中运行演示（模拟的服务器）") + "\n" + "  --help            " +
           _("显示此帮助并退出") + "\n" + "  --version         " + _("显示版本并退出") + "\n";
}

}  // namespace

std::optional<int> answer_info_options(const std::vector<std::string>& args) {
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
