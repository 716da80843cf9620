// The frame of the window: header, navigation in its four layouts, pages, and the three switches.
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "core/i18n.h"
#include "platform/top_level_windows.h"
#include "ui/app.h"
#include "ui/callback_guard.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/theme.h"
#include "ui/views/automation_page.h"
#include "ui/views/backup_page.h"
#include "ui/views/blueprints_page.h"
#include "ui/views/config_page.h"
#include "ui/views/dashboard_page.h"
#include "ui/views/header_bar.h"
#include "ui/views/help_page.h"
#include "ui/views/navigation_bar.h"
#include "ui/views/pages.h"

namespace orvane {
namespace {

// Builds the window's frame and pages, and swaps parts of them when another layout, appearance or
// language is picked. build_ui makes the header and body, has rebuild_nav place the navigation,
// and fills the stack with one _make_page result per NAV_ITEMS entry; switch_view then decides
// which page is on show. The selector handlers match the shown text to a table entry and run the
// switch through defer. A layout switch replaces only the navigation, an appearance switch
// rebuilds nothing here, and a language switch rebuilds the whole frame.
constexpr int kSwitchDelayMs = 60;  // lets the selector's drop-down close before widgets go
constexpr size_t kPanelLinesAtBuild = 100;

// The window is the timer's context object, so work still waiting when the window is destroyed is
// dropped instead of running on a dead App.
void defer(App* app, std::function<void()> work, const char* where) {
    QTimer::singleShot(kSwitchDelayMs, app, guarded(std::move(work), where));
}

// A page that shows only its title, until its own content comes.
class TitledPage final : public Page {
public:
    TitledPage(const std::string& key, QWidget* parent) : Page(key, parent) {
        add_title_card();
        finish();
    }
};

}  // namespace

HeaderBar* App::header() const {
    return header_;
}

NavigationBar* App::navigation() const {
    return navigation_;
}

DashboardPage* App::dashboard() const {
    return dashboard_;
}

ConfigPage* App::config_page() const {
    return config_page_;
}

BackupPage* App::backup_page() const {
    return backup_page_;
}

BlueprintsPage* App::blueprints_page() const {
    return blueprints_page_;
}

QWidget* App::content_container() const {
    return content_container_;
}

// Gives null for a key that has no page, so callers must test the result, as switch_view does.
Page* App::page(const std::string& key) const {
    const auto found = pages_.find(key);
    return found == pages_.end() ? nullptr : found->second.data();
}

// Creates the page for one navigation key as a child of parent. Pages that other code has to reach
// later are also stored in their own member, which a rebuild points at the new page.
Page* App::_make_page(const std::string& key, QWidget* parent) {
    if (key == "dashboard") {
        // The new page starts from the present state: the current settings and up to 100 lines
        // already logged, so a rebuild does not leave its log empty.
        DashboardStart start{config.snapshot(), max_players(),
                             log_book_.lines_for_new_panel(kPanelLinesAtBuild),
                             platform::server_has_console_window()};
        auto* dashboard = new DashboardPage(
            engine, busy_,
            {.install_server = [this] { install_server(); },
             .update_steamcmd = [this] { update_steamcmd(); },
             .manual_backup = [this] { manual_backup(); },
             .open_save_directory = [this] { open_save_directory(); },
             .show_all_logs = [this] { show_all_logs(); },
             .toggle_console_window = [this] { toggle_console_window(); },
             .manage_monitored_servers = [this] { manage_monitored_servers(); },
             .select_server = [this](const QString& name) { on_server_select(name); },
             .allow_server_update = [this] { server_update_actions_.allow_modded_update(); }},
            start, admin_actions_.context(), parent);
        // The console and crash-loop states may already be set when a rebuild happens, so they are
        // pushed into the new page here.
        dashboard->show_console_state(console_shown());
        dashboard->show_crash_loop(server.crash_loop_paused());
        // Stored before show_status runs, so that anything reached through dashboard() from there
        // is the new page and not the one being replaced.
        dashboard_ = dashboard;
        server_update_actions_.show_status();
        return dashboard;
    }
    if (key == "config") {
        auto* page = new ConfigPage(
            *settings_, *dialogs, config.snapshot(), web_server_running(),
            {.toggle = [this](bool on, const QString& port) { toggle_web_server(on, port); },
             .save_password = [this](const QString& text) { save_web_password(text); }},
            {admin_actions_.context(), [this](QWidget* from) { admin_actions_.get_local_token(from); }},
            {.check_updates = [this] { server_update_actions_.check_now(); },
             .check_ports = [this] { server_update_actions_.check_ports(); }},
            parent);
        config_page_ = page;
        return page;
    }
    if (key == "automation") {
        return new AutomationPage(
            *settings_, [this] { open_advanced_schedule_settings(); },
            {.config = config,
             .dialogs = *dialogs,
             .busy = busy_,
             .log = [this](const std::string& line) { log_message(line); },
             .save_config = [this] { return save_config(); }},
            parent);
    }
    if (key == "backup") {
        auto* page = new BackupPage(
            *settings_, config, *dialogs, busy_, [this] { restore_backup(); }, cloud_actions_.card_actions(),
            parent);
        // Every build makes a new card, so the cloud actions have to be attached again each time.
        cloud_actions_.attach(page->cloud_card());
        backup_page_ = page;
        return page;
    }
    if (key == "blueprints") {
        auto* page = new BlueprintsPage(
            {.config = config,
             .dialogs = *dialogs,
             .session =
                 [this] {
                     // A missing name falls back to an empty string. A value of another type, such
                     // as null, also becomes empty, because get<std::string> would throw on it.
                     const Json session = monitor.state().value("activeSessionName", Json(""));
                     return session.is_string() ? session.get<std::string>() : std::string();
                 },
             .now = [this] { return clock.now(); },
             .log = [this](const std::string& line) { log_message(line); },
             .save_config = [this] { save_config(); }},
            parent);
        blueprints_page_ = page;
        return page;
    }
    if (key == "about") {
        return update_actions_.make_about_page(parent);
    }
    if (key == "help") {
        return new HelpPage(platform::server_has_console_window(), parent);
    }
    // A key without a branch above still gets a page, so a new NAV_ITEMS entry can be opened
    // before its content exists.
    return new TitledPage(key, parent);
}

// Can run again at any later time: the new frame is completed beside the old one and replaces it
// near the end. It does not restore the selected page, which is why switch_language calls
// switch_view(current_view) afterwards.
void App::build_ui() {
    // Dialogs opened over the window are closed, since they may refer to the frame about to go.
    // The isWindow test leaves the old central widget alone; that one is removed further down.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow()) {
            child->close();
            child->deleteLater();  // it may be the one whose callback asked for the rebuild
        }
    }
    // Drops only the entries. The old page widgets belong to the old frame and go with it.
    pages_.clear();

    auto* root = new QWidget(this);
    root->setObjectName("root");
    auto* stack = new QVBoxLayout(root);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    header_ = new HeaderBar(engine,
                            {.start = [this] { start_server(); },
                             .stop = [this] { stop_server(); },
                             .restart = [this] { restart_server(); },
                             .export_config = [this] { export_config(); },
                             .import_config = [this] { import_config(); },
                             .save = [this] { save_settings(); },
                             .choose_layout = [this](const QString& text) { on_layout_option(text); },
                             .choose_appearance = [this](const QString& text) { on_appearance_option(text); },
                             .choose_language = [this](const QString& text) { on_language_option(text); }},
                            root);
    stack->addWidget(header_);

    auto* body = new QWidget(root);
    body->setObjectName("body");
    body_frame_ = body;
    auto* body_margins = new QVBoxLayout;
    body_margins->setContentsMargins(10, 0, 10, 10);
    body_margins->addWidget(body, 1);
    stack->addLayout(body_margins, 1);

    auto* container = new QWidget(body);
    container->setObjectName("content_container");
    content_container_ = container;
    content_stack_ = new QStackedLayout(container);
    content_stack_->setContentsMargins(0, 0, 0, 0);

    // Needs body_frame_ and content_container_ to be set already: without the first it returns
    // early, and the second is what it lays out beside the bar.
    rebuild_nav();
    // The stack shows the first page added until switch_view picks another, so the first NAV_ITEMS
    // entry is the initial page.
    for (const NavItem& item : NAV_ITEMS) {
        Page* built = _make_page(item.key, container);
        pages_[item.key] = built;
        content_stack_->addWidget(built);
    }
    // The old frame goes after this callback returns: the button that asked for the rebuild is in it.
    if (QWidget* previous = takeCentralWidget()) {
        // takeCentralWidget gives up ownership, so the old frame must be deleted here. On the
        // first build there is none and this is skipped.
        previous->hide();
        previous->deleteLater();
    }
    setCentralWidget(root);
    root->show();  // a widget added to a shown window is otherwise shown only by a queued call
    apply_custom_colors_live();
    // A fresh header shows the stopped state; a server running through the rebuild must not look stopped.
    if (server.stopping()) {
        // Tested before the running state, so a server that is both running and stopping shows as
        // stopping.
        set_stopping_ui();
    } else if (server.is_running() || server.pending_restart()) {
        // A pending restart counts as running even while is_running is false, so the gap between
        // two runs does not look like a stop.
        set_running_ui();
    }
}

// Replaces the navigation bar and the layout that places it, while the container and its pages
// stay as they are. It therefore serves both the first build and a layout switch.
void App::rebuild_nav() {
    if (navigation_) {
        // The bar is deleted at once, not later, so this must not be reached directly from a
        // callback of the bar's own buttons. After a full rebuild starts, this is still the bar of
        // the old frame.
        delete navigation_.data();
    }
    QWidget* body = body_frame_;
    if (!body) {
        return;
    }
    // A widget takes only one layout, so the old one must go before the new one is created on the
    // body. On a fresh body this deletes null, which does nothing.
    delete body->layout();  // the layout only; the container stays a child of the body
    const Layout& current = engine.layout();
    navigation_ = new NavigationBar(
        current, [this](const std::string& key) { switch_view(key); }, [this] { delete_server_confirm(); },
        body);
    // The previous delete button went with the old bar, so the busy state is bound to the new one.
    busy_.bind("delete", navigation_->delete_button());
    // Only "top" stacks the bar above the content. "right" puts it after the content, and any
    // other value puts it on the left. The stretch of 1 gives the content all remaining space.
    if (current.sidebar_pos == "top") {
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 10, 0, 0);
        column->setSpacing(10);
        column->addWidget(navigation_);
        column->addWidget(content_container_, 1);
    } else {
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 10, 0, 10);
        row->setSpacing(10);
        if (current.sidebar_pos == "right") {
            row->addWidget(content_container_, 1);
            row->addWidget(navigation_);
        } else {
            row->addWidget(navigation_);
            row->addWidget(content_container_, 1);
        }
    }
    // After a layout switch the body is already visible, and a child added to a visible widget
    // stays hidden until it is shown.
    navigation_->show();
}

// Remembers the key first, so that a later rebuild can come back to it. For a key without a page
// the stack keeps showing what it had.
void App::switch_view(const std::string& key) {
    current_view = key;
    if (navigation_) {
        navigation_->mark(key);
    }
    Page* shown = page(key);
    if (shown && content_stack_) {
        content_stack_->setCurrentWidget(shown);
    }
    if (key == "dashboard") {
        draw_perf_chart();  // it was not drawn while another page was on show
    }
}

void App::apply_custom_colors_live() {
    if (header_) {
        header_->apply_custom_colors(engine);
    }
    if (dashboard_) {
        dashboard_->recolor(engine);
    }
    // Qt repaints changed widgets by itself; running the event loop here could run anything queued.
}

// The text is compared with the translated names, because those are what the selector lists.
// Unknown text, or the layout already in use, changes nothing.
void App::on_layout_option(const QString& text) {
    for (const Layout& entry : LAYOUTS) {
        if (_q(entry.name) == text) {
            if (entry.key != engine.layout_key) {
                // The lambda keeps its own copy of the key, since it runs only after this handler
                // has returned.
                const std::string key(entry.key);
                defer(
                    this, [this, key] { switch_layout(key); }, "layout switch");
            }
            return;
        }
    }
}

// Works like on_layout_option: translated names are compared, and the mode already in use is left
// alone.
void App::on_appearance_option(const QString& text) {
    for (const AppearanceMode& mode : APPEARANCE_MODES) {
        if (_q(mode.name) == text) {
            if (mode.key != engine.appearance_mode) {
                const std::string key(mode.key);
                defer(
                    this, [this, key] { switch_appearance(key); }, "appearance switch");
            }
            return;
        }
    }
}

// Languages are listed under their own untranslated names, so no translation is applied here.
// Picking the current language is filtered out later, in switch_language.
void App::on_language_option(const QString& text) {
    for (const Language& language : LANGUAGES) {
        if (QString::fromUtf8(language.display_name) == text) {
            const std::string code = language.code;
            defer(
                this, [this, code] { switch_language(code); }, "language switch");
            return;
        }
    }
}

// The key is set first because rebuild_nav reads engine.layout(). The new bar has no marked entry
// yet, so switch_view marks the current one again.
void App::switch_layout(const std::string& key) {
    engine.layout_key = key;
    save_config();
    log_message(_("📐 布局已切换为: {}", _(engine.layout().name)));
    rebuild_nav();
    switch_view(current_view);
}

void App::switch_appearance(const std::string& key) {
    engine.appearance_mode = key;
    engine.apply();  // a change of darkness repaints the looks and the chart through the listener
    save_config();
    // Falls back to the raw key in the log line when no table entry matches.
    std::string name = key;
    for (const AppearanceMode& mode : APPEARANCE_MODES) {
        if (mode.key == key) {
            name = _(mode.name);
        }
    }
    log_message(_("🌓 外观模式 → {}", name));
}

// Widget texts are set when the widgets are built, so a new language needs a full rebuild.
// set_language comes first so that the log line, the title and the new frame all use it.
void App::switch_language(const std::string& code) {
    // The current language is refused to avoid a needless rebuild, and an unsupported code never
    // reaches the settings.
    if (code == get_language() || !is_supported_language(code)) {
        return;
    }
    set_language(code);
    config.set("language", code);
    save_config();
    std::string name = code;
    for (const Language& language : LANGUAGES) {
        if (code == language.code) {
            name = language.display_name;
        }
    }
    log_message(_("🌍 界面语言 → {}", name));
    _update_title();
    build_ui();
    switch_view(current_view);
}

}  // namespace orvane
