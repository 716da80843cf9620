#pragma once

#include <array>

namespace orvane {

// One entry of the navigation; the same order in every layout.
struct NavItem {
    const char* key;
    const char* icon;
    const char* label;  // catalogue text
};

inline constexpr std::array<NavItem, 7> NAV_ITEMS{{
    {"dashboard", "📊", "运行概览"},
    {"config", "⚙️", "服务器配置"},
    {"automation", "🤖", "自动化任务"},
    {"backup", "💾", "备份管理"},
    {"blueprints", "🔧", "蓝图管理"},
    {"help", "❓", "帮助"},
    {"about", "ℹ️", "关于"},
}};

}  // namespace orvane
