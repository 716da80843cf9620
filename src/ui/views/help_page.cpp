/*
 * Fills the help page with cards of fixed text. The constructor asks sections for the whole text,
 * which differs in two places depending on whether the server has a console window, and passes
 * each section to _section, which makes a card with one label per line. Texts stay untranslated in
 * the table and go through _q only when a label or title is made. The closing space comes last,
 * after all the cards.
 */
#include "ui/views/help_page.h"

#include <QLabel>
#include <QVBoxLayout>
#include <vector>

#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// Holds pointers only. They all point to string literals, which live as long as the program, so
// sections can be copied and returned freely.
struct Section {
    const char* title;  // catalogue texts, all of them
    std::vector<const char*> lines;
};

// Lines that go on from the line before begin with blanks; list lines with "· " or their number.
std::vector<Section> sections(bool console_window) {
    // Both forms end with a comma, because the line after this step in the first card goes on with
    // the same sentence. A new form has to end in the same way.
    const char* token_step =
        console_window ? "4. 首次启动后，在服务器控制台执行 server.GenerateAPIToken 生成 API Token，"
                       : "4. 首次启动后，在游戏客户端的「服务器管理器 → 控制台」执行 server.GenerateAPIToken "
                         "生成 API Token，";
    // The vector type is written out in both branches because a bare braced list can't be an
    // operand of the conditional operator. Each branch gives three lines: in the first, the
    // literals around the screen emoji have no commas between them and join into one line.
    std::vector<const char*> console_lines =
        console_window
            ? std::vector<const char*>{"启动服务器后，控制台窗口会自动隐藏以免干扰。",
                                       "需要查看或输入命令时，点击「运行概览 → 快捷操作 → "
                                       "🖥️ "
                                       "显示控制台」。",
                                       "查看完毕后可点击「🙈 隐藏控制台」再次隐藏。"}
            : std::vector<const char*>{
                  "在此系统上服务器没有控制台窗口：它在后台运行，输出逐行显示在「运行概览」的实时日志中。",
                  "· 「📋 所有日志」可查看以往各天的操作日志与本次运行的全部日志。",
                  "· 需要执行服务器命令时，请使用游戏客户端「服务器管理器」中的控制台。"};
    // The order here is the order of the cards. A comma ends a line and so a label; literals
    // without one between them are joined first. The joined text, blanks included, is what _q
    // receives, so an edit here has to be matched in the catalogue.
    return {
        {"🚀 快速上手",
         {"1. 在「服务器配置」中填写安装根目录（服务器所在文件夹）。",
          "2. 点击「运行概览」顶部的「📦 安装/更新服务器」下载或更新服务端。",
          "3. 使用顶栏右侧的「▶ 启动」按钮开启服务器。", token_step,
          "   并填入「服务器配置 → API Token」，即可读取在线玩家、游戏阶段等实时数据。",
          "5. 任何页面修改设置后，统一点击顶栏「💾 保存」生效。"}},
        {"🎛️ 顶栏功能",
         {"· 📐 布局 / 🌓 外观 / 🌍 语言：切换界面布局、深浅色模式与中英文。",
          "· 📤 导出配置：将全部设置保存为 JSON 文件，可用于迁移或备份。",
          "· 📥 导入配置：从 JSON 文件恢复设置（导入后自动重建界面）。",
          "· 💾 保存：保存当前所有设置（全程序唯一的保存入口）。",
          "· ▶ 启动 / ⏹ 停止 / 🔄 重启：控制服务器运行状态。"}},
        {"🖥️ 控制台窗口", console_lines},
        {"☁️ 云端备份",
         {"「备份管理 → ☁️ "
          "云端备份」支持阿里云盘与夸克网盘，授权后即可上传/恢复存档。",
          "· 阿里云盘：先在阿里云盘开放平台注册应用，把 aliyun_client_id 与 aliyun_client_secret "
          "写入设置文件，",
          "  再点击「授权登录」，粘贴该应用的 refresh_token 完成授权。",
          "· 夸克网盘：登录 pan.quark.cn 网页版，按 F12 打开开发者工具 → Network → 任意请求，",
          "  复制 Cookie 值粘贴完成授权（Cookie 过期后需重新授权）。",
          "授权成功后点击「🔄 刷新」查看云端存档列表；",
          "「📤 上传存档到云端」上传最新存档，「📥 从云端恢复」下载选中存档到本地。"}},
        {"📐 蓝图管理",
         {"「蓝图管理」页面可查看、删除本机服务器蓝图。",
          "开启 Web 控制端后，网页端也可上传蓝图（需输入管理密码）、下载与删除。"}},
        {"🌐 Web 控制端",
         {"在「服务器配置 → 🌐 Web 控制端」开启后，可通过浏览器/手机远程查看与控制服务器。",
          "默认端口 8899，手机访问 http://本机局域网IP:8899 "
          "并输入登录密码；未设置密码时只有本机可以免密访问。",
          "Web 端支持运行概览、服务器监控、备份、蓝图与操作日志，并已适配手机屏幕。"}},
        {"📡 多服务器监控",
         {"「运行概览 → 服务器监控 → ⚙️ 管理」可添加多个服务器（名称 / IP或域名 "
          "/ "
          "端口 "
          "/ "
          "Token）。",
          "在下拉框中切换当前监控的服务器；Web 控制端的「监控服务器」页以卡片展示所有服务器。"}},
        {"💾 备份与自动化",
         {"「备份管理」支持手动与定时备份，备份间隔、保留数量与备份位置均可设置。",
          "「自动化任务」可配置计划开关机、定时重启、崩溃自动重启与自动备份。",
          "服务器崩溃时若开启「自动重启」，程序会自动拉起服务器并记录日志。"}},
        {"🆕 服务器更新",
         {"程序在启动时及每隔「服务器配置 → 🆕 服务器更新 → 检查间隔」小时，通过 SteamCMD "
          "比较已安装与最新的服务器版本；",
          "有新版本时「运行概览」顶部显示「🆕 服务器有更新」和两个版本号。",
          "开启「无人在线时自动更新服务器」后：有玩家在线时每 10 "
          "分钟再看一次；无人在线时先安全停止服务器（会先存档）、",
          "  备份存档，再更新并重新启动；更新失败时重新启动旧版本，并在日志中说明。",
          "服务器装有模组时，新版本的游戏可能使模组失效：自动更新要你在「运行概览」点击「✅ "
          "允许自动更新」后才进行。",
          "更换「游戏分支」后更新会校验全部文件；需要密码的私有分支请填写「测试分支密码」。"}},
        {"🔄 自动更新",
         {"「关于 → 🔍 检查更新」可手动检查管理器新版本并一键升级（设置与存档都会保留）。",
          "「关于 → 更新通道」可选稳定版或测试版；开启「启动时自动检查更新」后，程序启动 10 秒后检查一次。"}},
        {"❓ 常见问题",
         {"· 检查更新提示无法连接：多为系统代理/加速工具拦截，程序会自动直连重试；",
          "  若仍失败，请暂时关闭代理或加速工具后再试。", "· 游戏里找不到服务器或显示离线：",
          "  1) 路由器要转发、系统防火墙要放行游戏端口（默认 7777）的 TCP 和 UDP，以及可靠端口（默认 "
          "8888）的 TCP；",
          "  2) 端口被其他程序占用时服务器无法监听：每次启动前本程序都会检查，并指出占用端口的程序；",
          "  3) 游戏更新后，客户端与服务器版本不一致就连不上：请更新服务器（有更新时「运行概览」会提示）；",
          "  4) 服务器刚启动时仍在加载存档，请稍等一两分钟；",
          "  5) 与服务器在同一局域网时请用它的局域网 IP 连接：很多路由器不能从内网连到自己的公网 IP；",
          "  6) 「服务器配置 → 🔌 端口与连通性 → 🔍 检查端口」可从本机检查服务器是否在这些端口应答。",
          "· 服务器名/存档名显示为 --：请确认已填写有效的 API Token 且服务器正在运行。",
          "· 在线玩家/游戏阶段无数据：需要服务器 1.0 及以上版本并正确配置 API Token。",
          "· Web 端无法访问：确认已开启 Web 控制端，且防火墙放行对应端口。",
          "· 云盘授权失败：阿里云盘确认 refresh_token 复制完整；夸克确认 Cookie 未过期；",
          "  两者都需要网络可直连对应网盘服务器。",
          "· 云端上传失败：确认网盘剩余空间充足，且存档文件未被其他程序占用。",
          "· 窗口缩放后顶栏按钮缺失：缩小窗口时左侧下拉菜单会优先收缩，",
          "  启动/停止/重启按钮始终保留在最右侧。"}},
    };
}

// One card: its title, and a label per line.
void _section(QWidget* column, const Section& section) {
    // The labels go into the body that make_card returns, not straight into the column, and the
    // body gets a layout of its own for them.
    QWidget* body = kit::make_card(column, _q(section.title));
    auto* lines = new QVBoxLayout(body);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    for (const char* line : section.lines) {
        QLabel* label = kit::label(body, _q(line), 12, true);
        label->setProperty("help_line", true);
        label->setTextFormat(Qt::PlainText);  // keeps the blanks that begin a continued line
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Long lines wrap to the width of the page instead of forcing it to scroll sideways.
        label->setWordWrap(true);
        // With the layout's spacing at 0, these 2 px above and below are the only gap: 4 px
        // between the texts of two neighbouring lines.
        label->setContentsMargins(0, 2, 0, 2);
        lines->addWidget(label);
    }
}

}  // namespace

HelpPage::HelpPage(bool server_console_window, QWidget* parent) : Page("help", parent) {
    // The returned vector lives until the loop ends, and the labels take their own text, so
    // nothing refers to it afterwards.
    for (const Section& section : sections(server_console_window)) {
        _section(column(), section);
    }
    // The gap must come before finish, whose stretch closes the column. A card added after finish
    // would be pushed to the bottom of a tall window.
    stack()->addSpacing(16);
    finish();
}

}  // namespace orvane
