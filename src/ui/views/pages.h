#pragma once

#include <array>

#include "ui/views/page.h"

namespace orvane {

#define ORVANE_PAGE_BUILDER(name)             \
    namespace name {                          \
    void build(App& app, QWidget* container); \
    }
ORVANE_PAGE_BUILDER(dashboard_view)
ORVANE_PAGE_BUILDER(config_view)
ORVANE_PAGE_BUILDER(automation_view)
ORVANE_PAGE_BUILDER(backup_view)
ORVANE_PAGE_BUILDER(blueprints_view)
ORVANE_PAGE_BUILDER(help_view)
ORVANE_PAGE_BUILDER(about_view)
#undef ORVANE_PAGE_BUILDER

inline constexpr std::array<NavItem, 7> NAV_ITEMS{{
    {"dashboard", "📊", "运行概览", &dashboard_view::build},
    {"config", "⚙️", "服务器配置", &config_view::build},
    {"automation", "🤖", "自动化任务", &automation_view::build},
    {"backup", "💾", "备份管理", &backup_view::build},
    {"blueprints", "🔧", "蓝图管理", &blueprints_view::build},
    {"help", "❓", "帮助", &help_view::build},
    {"about", "ℹ️", "关于", &about_view::build},
}};

}  // namespace orvane
