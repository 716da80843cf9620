/*
 * Grades a message by how it begins: first by its mark, then by the fixed opening of known failure
 * texts, in Chinese or English. Whatever matches none is info.
 */
#include "core/log_severity.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/i18n.h"

namespace orvane {
namespace {

constexpr std::array<std::string_view, 3> WARNING_MARKS = {"⚠", "⛔", "🚫"};  // "⚠" also begins "⚠️"
constexpr std::string_view ERROR_MARK = "❌";

// Failures whose texts begin with words instead of a mark.
constexpr std::array<std::string_view, 10> UNMARKED_FAILURES = {
    "启动错误: {}",         "保存配置失败: {}",
    "下载失败: {}",         "解压失败: {}",
    "更新包校验失败: {}",   "更新检查失败: {} ({})",
    "保存更新日志失败：{}", "启动安装程序失败: {}",
    "自动备份调度出错: {}", "此系统只能使用 zip 更新包，不能运行安装程序: {}",
};

// The words before the first placeholder.
std::string_view fixed_start(std::string_view text) {
    return text.substr(0, text.find('{'));
}

bool begins_with(std::string_view text, std::string_view start) {
    // An empty start would match every message, as for a text that opens with a placeholder.
    return !start.empty() && text.substr(0, start.size()) == start;
}

}  // namespace

LogSeverity log_severity(std::string_view message) {
    // For a message of blanks alone the search gives npos; the minimum cuts that to the size,
    // leaving an empty text that grades as info.
    message.remove_prefix(std::min(message.find_first_not_of(" \t"), message.size()));
    if (begins_with(message, ERROR_MARK)) {
        return LogSeverity::error;
    }
    for (const std::string_view mark : WARNING_MARKS) {
        if (begins_with(message, mark)) {
            return LogSeverity::warning;
        }
    }
    for (const std::string_view failure : UNMARKED_FAILURES) {
        // Both languages are tried whichever one is on; the row is null when the catalogue has
        // none.
        const std::string* english = english_row(failure);
        if (begins_with(message, fixed_start(failure)) ||
            (english && begins_with(message, fixed_start(*english)))) {
            return LogSeverity::error;
        }
    }
    return LogSeverity::info;
}

}  // namespace orvane
