/*
 * Gets API tokens for game servers, stores them, and supplies the console cards with their
 * context. A request first probes on a worker whether the server is claimed, then asks the user
 * for what that state needs, then claims or logs in through a second worker. Each worker step
 * returns a closure that shows the boxes and hands on the token, so dialogs stay out of the
 * network code. Where the token is kept depends on the entry point: the page's own server, the
 * watched entry, or the caller's callback.
 */
#include "ui/admin_actions.h"

#include "core/game_admin.h"
#include "core/monitor.h"
#include "ui/busy_actions.h"
#include "ui/dialogs/dialogs.h"
#include "ui/qt_text.h"
#include "ui/settings_model.h"

namespace orvane {
namespace {

constexpr const char* kTokenKey = "get_token";
constexpr int kLongestServerName = 64;

// Only these loopback spellings and an empty host count; this machine's own network address does
// not.
bool names_this_machine(const std::string& host) {
    return host.empty() || host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

// The port as the page shows it, saved or not. Text that integer() throws on and values outside 1
// to 65535 both give 7777, so 70000 becomes 7777 and 8000 stays.
int page_game_port(const SettingsModel& model) {
    try {
        const long long port = model.var("game_port").integer();
        return port >= 1 && port <= 65535 ? int(port) : 7777;
    } catch (const std::exception&) {
        return 7777;
    }
}

}  // namespace

void ConsoleTranscript::add_command(const QString& command) {
    // Only the last entry is compared, so A, B, A keeps all three while A, A keeps one.
    if (commands.isEmpty() || commands.back() != command) {
        commands << command;
    }
    while (commands.size() > MOST_COMMANDS) {
        commands.removeFirst();
    }
}

void ConsoleTranscript::add_lines(const QStringList& more) {
    lines << more;
    if (lines.size() > MOST_LINES) {
        // Drops the oldest surplus in one go: 2005 lines lose the first 5.
        lines.erase(lines.begin(), lines.begin() + (lines.size() - MOST_LINES));
    }
}

QString save_name_problem(const QString& name) {
    const char* problem = orvane::save_name_problem(name.toStdString());
    return problem ? _q(problem) : QString();
}

AdminContext AdminActions::context() {
    return {.dialogs = c_.dialogs,
            .busy = c_.busy,
            .target = [this] { return watched_game_api(c_.config.snapshot()); },
            .target_label =
                [this] {
                    const ActiveServer server = get_active_server(c_.config.snapshot());
                    const QString address = QStringLiteral("%1:%2").arg(qs(server.host)).arg(server.port);
                    // Only this one name goes through translation; others are shown as stored, and
                    // with no name the address stands alone.
                    const QString name = server.name == "本机服务器" ? _q("本机服务器") : qs(server.name);
                    return name.isEmpty() ? address : QStringLiteral("%1 (%2)").arg(name, address);
                },
            .log = c_.log,
            .transcript = transcript_};
}

void AdminActions::get_local_token(QWidget* parent) {
    const int port = page_game_port(c_.model);
    GameApiEndpoint target = local_game_api(c_.config.snapshot(), port);
    // The copy starts without the stored token, so the old one plays no part in getting the new
    // one.
    target.token.clear();
    get_token_for(target, parent, [this, port](const QString& token) {
        store_local_token(c_.config, port, token.toStdString());
        c_.model.var("api_token").set_text(token);  // "💾 保存" must not put the old one back
        c_.log(_("🔑 已获取并保存本机服务器的 API Token"));
        if (c_.token_stored) {
            c_.token_stored();
        }
    });
}

void AdminActions::get_token_for(const GameApiEndpoint& target, QWidget* parent,
                                 std::function<void(const QString& token)> done) {
    // First whether the server still waits for its first administrator: that decides what to ask.
    c_.busy.run({kTokenKey},
                [this, target, parent = QPointer<QWidget>(parent),
                 done](std::stop_token stop) -> std::function<void()> {
                    const ClaimProbe probe = GameAdmin(target, stop).claim_state();
                    // The parent may be closed while the probe runs, so it is held by QPointer and
                    // _parent falls back to the window.
                    return [this, target, parent, done, probe] {
                        if (!probe.outcome) {
                            c_.dialogs.error(_parent(parent), _q("获取 Token 失败"),
                                             qs(probe.outcome.text()));
                            return;
                        }
                        _ask_and_obtain(target, parent, probe.state == ClaimState::unclaimed, done);
                    };
                });
}

void AdminActions::_ask_and_obtain(const GameApiEndpoint& target, QPointer<QWidget> parent, bool unclaimed,
                                   std::function<void(const QString& token)> done) {
    QString name;
    QString password;
    if (unclaimed) {
        const std::optional<QString> typed =
            c_.dialogs.ask_text(_parent(parent), _q("认领服务器"),
                                _q("这台服务器还没有认领。请给它起个名字（玩家在服务器列表里看到它）:"));
        if (!typed) {
            return;
        }
        name = typed->trimmed();
        // size() counts UTF-16 units, so a character outside the basic plane, such as most emoji,
        // uses two of the 64.
        if (name.isEmpty() || name.size() > kLongestServerName) {
            c_.dialogs.warning(_parent(parent), _q("提示"),
                               _q("服务器名称不能为空，也不能超过 {} 个字符", kLongestServerName));
            return;
        }
        const std::optional<QString> first = c_.dialogs.ask_text(
            _parent(parent), _q("认领服务器"), _q("设置管理员密码（请牢记：本程序不会保存它）:"), true);
        if (!first) {
            return;
        }
        const std::optional<QString> second =
            c_.dialogs.ask_text(_parent(parent), _q("认领服务器"), _q("再次输入管理员密码:"), true);
        if (!second) {
            return;
        }
        // The empty check comes before the comparison because two empty entries would pass as
        // equal.
        if (first->isEmpty()) {
            c_.dialogs.warning(_parent(parent), _q("提示"), _q("管理员密码不能为空"));
            return;
        }
        if (*first != *second) {
            c_.dialogs.warning(_parent(parent), _q("提示"), _q("两次输入的密码不一致"));
            return;
        }
        password = *first;
    } else {
        const std::optional<QString> typed =
            c_.dialogs.ask_text(_parent(parent), _q("获取 Token"), _q("请输入服务器的管理员密码:"), true);
        if (!typed) {
            return;
        }
        if (typed->isEmpty()) {
            c_.dialogs.warning(_parent(parent), _q("提示"), _q("管理员密码不能为空"));
            return;
        }
        password = *typed;
    }
    const std::string server_name = name.toStdString();
    c_.busy.run({kTokenKey},
                [this, target, parent, done, unclaimed, server_name,
                 secret = password.toStdString()](std::stop_token stop) -> std::function<void()> {
                    GameAdmin admin(target, stop);
                    const TokenOutcome got = unclaimed ? admin.claim_and_get_token(server_name, secret)
                                                       : admin.log_in_and_get_token(secret);
                    // The password is left out of this closure and stays with the worker's;
                    // showing the result needs just the token and the name.
                    return [this, parent, done, got, unclaimed, server_name] {
                        if (!got.outcome) {
                            c_.dialogs.error(_parent(parent), _q("获取 Token 失败"), qs(got.outcome.text()));
                            return;
                        }
                        if (unclaimed) {
                            c_.log(_("🏷️ 已认领服务器: {}", server_name));
                        }
                        // The token is handed over before the box opens, so keeping it does not
                        // wait for the user to close the box.
                        done(qs(got.token));
                        c_.dialogs.info(_parent(parent), _q("成功"),
                                        unclaimed ? _q("已认领服务器「{}」，并获取了 API Token（已通过验证）",
                                                       server_name)
                                                  : _q("已获取 API Token（已通过验证）"));
                    };
                });
}

// Returns false, without calling token_stored, when the watched server is neither this machine at
// the page's port nor a stored entry that takes the token.
bool AdminActions::store_watched_token(const std::string& token) {
    const Json settings = c_.config.snapshot();
    const ActiveServer watched = get_active_server(settings);
    const int port = page_game_port(c_.model);
    // Host and port must both match: a loopback address on another port is a different server and
    // is handled through its own entry below.
    if (names_this_machine(watched.host) && watched.port == port) {
        store_local_token(c_.config, port, token);
        c_.model.var("api_token").set_text(qs(token));
    } else if (watched.index < 0 || !store_entry_token(c_.config, watched.index, token)) {
        return false;
    }
    if (c_.token_stored) {
        c_.token_stored();
    }
    return true;
}

}  // namespace orvane
