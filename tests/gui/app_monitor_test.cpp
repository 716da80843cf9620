// The monitored-server list: the card's selector, the management window and the entry editor.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include "support/app_fixture.h"
#include "support/fake_game_api.h"

namespace orvane {
namespace {

using test::AppFixture;

// Hosts on the loopback net with port 1: nothing answers there, so the running monitor never
// remembers a certificate for them.
Json server(const std::string& name, const std::string& host, Json port = 1, const std::string& token = "") {
    return {{"name", name}, {"host", host}, {"port", std::move(port)}, {"token", token}};
}

// Fixture for the tests of the server list. Expected results are mostly read back from the
// settings file, and dialogs and buttons are found by object name, so the names used here must
// match those set by the window. Message boxes are recorded in script->boxes, and questions take
// their answers from script->answers.
class MonitoredServers : public AppFixture {
protected:
    // The list is saved before the window opens, so construction already sees it; the card is then
    // refreshed to show it.
    App& open_with(const Json& servers, int active) {
        given(servers, active);
        App& window = open();
        window.refresh_monitor_card();
        return window;
    }
    // Replaces the list and the zero-based index of the watched entry. It does not tell an open
    // window, so tests that call it again open a new management dialog afterwards.
    void given(const Json& servers, int active) {
        config->set("monitored_servers", servers);
        config->set("active_server", active);
        config->save();
    }
    // Reads through a new ConfigManager, so a change that was made in memory but not saved fails
    // the test.
    Json stored(const std::string& key) const { return ConfigManager(settings_path()).get(key); }
    std::vector<std::string> stored_hosts() const {
        std::vector<std::string> hosts;
        for (const Json& entry : stored("monitored_servers")) {
            // An entry without a host gives an empty string, which keeps positions in step with
            // the stored list.
            hosts.push_back(entry.value("host", ""));
        }
        return hosts;
    }
    // Counts lines that contain the words anywhere, so callers can leave out the time stamp. The
    // window must be open, as the lines come from it.
    int log_lines_with(const std::string& words) const {
        int found = 0;
        for (const std::string& line : app->recent_logs()) {
            found += line.find(words) != std::string::npos ? 1 : 0;
        }
        return found;
    }

    // Opens the dialog and waits until it is on screen, because click_line() needs real positions.
    // findChild() takes the first match, so an earlier dialog must be gone before this is called
    // again.
    QDialog* manager() {
        app->manage_monitored_servers();
        auto* dialog = app->findChild<QDialog*>("monitored_servers_dialog");
        EXPECT_TRUE(dialog && QTest::qWaitForWindowExposed(dialog));
        return dialog;
    }
    void close(QDialog* dialog) {
        press(dialog, "close_dialog");
        // Carries out pending deletions now rather than at some later turn of the event loop, so
        // that the next manager() cannot find the old dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static QPlainTextEdit* list_of(QDialog* dialog) {
        return dialog->findChild<QPlainTextEdit*>("server_list");
    }
    // Clicks a line counted from zero. The cursor rectangle is in viewport coordinates, as
    // mouseClick() expects, and the 30 pixels to the right move the click from the line's very
    // start into its text.
    static void click_line(QDialog* dialog, int line) {
        QPlainTextEdit* list = list_of(dialog);
        const QTextCursor start(list->document()->findBlockByNumber(line));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->cursorRect(start).center() + QPoint(30, 0));
    }
    // click() runs the connected handlers before it returns, so callers can check results at once.
    // A failed ASSERT here leaves only this helper, not the test that called it.
    static void press(QWidget* window, const char* button) {
        auto* found = window->findChild<QPushButton*>(button);
        ASSERT_NE(found, nullptr) << button;
        found->click();
        // A dialog closed by the button may just be marked for deletion; deleting it here lets
        // editor_of() return null for a closed editor.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static QDialog* editor_of(QDialog* dialog) { return dialog->findChild<QDialog*>("server_entry_editor"); }
    static QLineEdit* field(QDialog* editor, const char* name) { return editor->findChild<QLineEdit*>(name); }
    // Leaves the management dialog open behind the editor. The result is null if no editor
    // appeared, which callers check before using it.
    QDialog* edit_line(int line) {
        QDialog* dialog = manager();
        click_line(dialog, line);
        press(dialog, "edit_server");
        return editor_of(dialog);
    }
};

TEST_F(MonitoredServers, TheSelectorSwitchesToThePickedEntry) {
    // The first two entries share a name but not an address, and the last has no name, so it is
    // listed by its position: index 3 becomes #4.
    App& window = open_with(Json::array({server("本机服务器", "127.0.0.2"),
                                         server("本机服务器", "127.0.0.3", 2),
                                         server("远程", "127.0.0.4", 3),
                                         {{"host", "127.0.0.5"}, {"port", 4}}}),
                            0);
    QComboBox& select = *window.dashboard()->server_select();
    ASSERT_EQ(select.count(), 4);
    EXPECT_EQ(select.itemText(3), "#4");
    EXPECT_EQ(select.currentIndex(), 0);
    EXPECT_EQ(window.dashboard()->server_info()->text(), "127.0.0.2:1");

    // What the card does when the user picks a choice: the selector moves, then names it.
    const auto pick = [&](int choice) {
        // The selector has to move first. The handler receives only text, which is the same for
        // choices 0 and 1, so the selector's index is what tells them apart.
        select.setCurrentIndex(choice);
        window.on_server_select(select.currentText());
    };
    pick(1);  // the second of two equal names
    EXPECT_EQ(stored("active_server"), 1);
    EXPECT_EQ(window.dashboard()->server_info()->text(), "127.0.0.3:2");
    EXPECT_EQ(log_lines_with("🔄 已切换监控服务器: 本机服务器"), 1);

    pick(1);  // the watched one again: nothing
    EXPECT_EQ(stored("active_server"), 1);
    // The count is still 1 from the first pick, so choosing the watched entry again logged
    // nothing.
    EXPECT_EQ(log_lines_with("已切换监控服务器"), 1);

    // Here the selector still shows the previous entry when the handler is called, so its index
    // has to follow the name: from 1 to 2, then to 3.
    for (const auto& [name, active, address] :
         {std::tuple{"远程", 2, "127.0.0.4:3"}, {"#4", 3, "127.0.0.5:4"}}) {
        window.on_server_select(name);  // by name alone, as a caller without the selector does
        EXPECT_EQ(stored("active_server"), active) << name;
        EXPECT_EQ(select.currentIndex(), active) << name;
        EXPECT_EQ(window.dashboard()->server_info()->text(), address) << name;
    }
}

TEST_F(MonitoredServers, TheListMarksTheWatchedEntryAndTokens) {
    // The three entries cover a token, no token, and a nearly empty entry. The last one shows
    // question marks for name and host, the default port 7777, and no key because its token is
    // empty.
    open_with(Json::array({server("本机服务器", "127.0.0.2", 1, "secret"),
                           server("备用", "127.0.0.3", 2),
                           {{"token", ""}}}),
              1);
    QDialog* dialog = manager();
    EXPECT_EQ(dialog->windowTitle(), "管理监控服务器");
    EXPECT_EQ(list_of(dialog)->toPlainText(),
              "○ 本机服务器  |  127.0.0.2:1 🔑\n● 备用  |  127.0.0.3:2\n○ ?  |  ?:7777");
    // Saving an image does not create folders, so the path is made first; mkpath() also succeeds
    // if it exists.
    QDir().mkpath(ORVANE_SCREENSHOT_DIR);
    dialog->grab().save(QDir(ORVANE_SCREENSHOT_DIR).filePath("monitored_servers_dialog.png"));
}

TEST_F(MonitoredServers, AClickTakesItsWholeLineAndTheActionsThatLine) {
    open_with(Json::array({server("本机服务器", "127.0.0.2"), server("本机服务器", "127.0.0.3", 2),
                           server("远程", "127.0.0.4", 3)}),
              0);
    QDialog* dialog = manager();
    // No line has been clicked yet, so both buttons must answer with a notice and change nothing,
    // which makes two boxes.
    press(dialog, "edit_server");
    press(dialog, "remove_server");
    ASSERT_EQ(script->boxes.size(), 2u);
    for (const auto& box : script->boxes) {
        EXPECT_EQ(box.kind, "info");
        EXPECT_EQ(box.title, "提示");
        EXPECT_EQ(box.text, "请先选择服务器");
    }
    EXPECT_EQ(editor_of(dialog), nullptr);

    click_line(dialog, 1);
    // The selection runs to the start of the next line, and QTextCursor reports that line break as
    // a paragraph separator instead of a newline.
    EXPECT_EQ(list_of(dialog)->textCursor().selectedText(),
              QString("○ 本机服务器  |  127.0.0.3:2") + QChar(QChar::ParagraphSeparator));
    press(dialog, "edit_server");
    QDialog* editor = editor_of(dialog);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), "编辑监控服务器");
    EXPECT_EQ(field(editor, "entry_host")->text(), "127.0.0.3");  // the clicked line's, though names repeat
    press(editor, "cancel_entry");
    EXPECT_EQ(editor_of(dialog), nullptr);

    click_line(dialog, 1);
    // The answer is queued before the button is pressed, because the question is asked and
    // answered inside the click.
    script->answers.push_back(true);
    press(dialog, "remove_server");
    EXPECT_EQ(script->boxes.back().title, "确认删除");
    EXPECT_EQ(script->boxes.back().text, "确定删除监控服务器 \"本机服务器\" 吗？");
    // The entry at index 1 is gone while its namesake at index 0 remains, so deletion goes by line
    // and not by name.
    EXPECT_EQ(stored_hosts(), (std::vector<std::string>{"127.0.0.2", "127.0.0.4"}));
}

TEST_F(MonitoredServers, DeletingKeepsTheSameServerWatched) {
    const Json three =
        Json::array({server("A", "127.0.0.2"), server("B", "127.0.0.3"), server("C", "127.0.0.4")});
    struct Case {
        int active;
        int removed;
        // The answer given to the question. With false, both the list and the watched index have
        // to stay as they were.
        bool confirmed;
        int active_after;
        std::vector<std::string> hosts_after;
    };
    // The watched index has to follow its server. Removing entry 0 while 2 is watched moves C from
    // 2 to 1; removing the watched entry itself falls back to 0.
    const std::vector<Case> cases = {
        {1, 1, true, 0, {"127.0.0.2", "127.0.0.4"}},                // the watched one: the first is watched
        {2, 0, true, 1, {"127.0.0.3", "127.0.0.4"}},                // one before it: C stays watched
        {0, 2, true, 0, {"127.0.0.2", "127.0.0.3"}},                // one after it
        {2, 1, false, 2, {"127.0.0.2", "127.0.0.3", "127.0.0.4"}},  // answered no
    };
    open_with(three, 0);
    for (const Case& c : cases) {
        // Restores all three servers, as the case before may have deleted one.
        given(three, c.active);
        QDialog* dialog = manager();
        click_line(dialog, c.removed);
        script->answers.push_back(c.confirmed);
        press(dialog, "remove_server");
        EXPECT_EQ(stored("active_server"), c.active_after) << c.active << " " << c.removed;
        EXPECT_EQ(stored_hosts(), c.hosts_after) << c.active << " " << c.removed;
        const QStringList lines = list_of(dialog)->toPlainText().split('\n');
        // Stops the test if the line count is wrong, before active_after is used as an index into
        // the lines.
        ASSERT_EQ(size_t(lines.size()), c.hosts_after.size());
        EXPECT_TRUE(lines[c.active_after].startsWith("● ")) << c.active << " " << c.removed;
        close(dialog);
    }
}

TEST_F(MonitoredServers, TheOnlyEntryIsKept) {
    open_with(Json::array({server("本机服务器", "127.0.0.2")}), 0);
    QDialog* dialog = manager();
    click_line(dialog, 0);
    // No answer is queued, since the refusal has to come before a question.
    press(dialog, "remove_server");
    ASSERT_EQ(script->boxes.size(), 1u);  // refused before any question
    EXPECT_EQ(script->boxes[0].kind, "warning");
    EXPECT_EQ(script->boxes[0].text, "请至少保留一个监控服务器");
    EXPECT_EQ(stored_hosts().size(), 1u);
}

TEST_F(MonitoredServers, TheEditorChecksWhatItSaves) {
    const Json local = server("本机服务器", "127.0.0.2");
    struct Case {
        QString name, host, port, token;
        QString refusal;  // empty: saved as `saved`
        // Refused cases pass nullptr, a null value that is not looked at.
        Json saved;
    };
    const QString range = "端口必须在 1 到 65535 之间";
    // The cases fix the order of the rules. An empty port becomes 7777, and outer spaces are
    // trimmed while the inner one in "7 7" makes it no number. "+65535" is read as 65535, the
    // highest port allowed, and "-1" does parse, so it gets the range message like 0 and 70000.
    const std::vector<Case> cases = {
        {"新服", "127.0.0.9", "", "", "", server("新服", "127.0.0.9", 7777)},
        {" 新服 ", " example.org ", " 8080 ", " tok ", "", server("新服", "example.org", 8080, "tok")},
        {"新服", "h", "+65535", "", "", server("新服", "h", 65535)},
        {"新服", "h", "77a7", "", "端口必须为数字", nullptr},
        {"新服", "h", "7 7", "", "端口必须为数字", nullptr},
        {"新服", "h", "0", "", range, nullptr},
        {"新服", "h", "70000", "", range, nullptr},
        {"新服", "h", "-1", "", range, nullptr},
        {"  ", "h", "1", "", "服务器名称不能为空", nullptr},
        {"新服", "  ", "1", "", "服务器地址不能为空", nullptr},
    };
    open_with(Json::array({local}), 0);
    for (const Case& c : cases) {
        // Back to a single server, because a case that was saved has added a second one.
        given(Json::array({local}), 0);
        // The boxes of the previous case would otherwise spoil the count of one expected below.
        script->boxes.clear();
        QDialog* dialog = manager();
        press(dialog, "add_server");
        QDialog* editor = editor_of(dialog);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->windowTitle(), "新增监控服务器");
        EXPECT_EQ(field(editor, "entry_port")->text(), "7777");
        EXPECT_EQ(field(editor, "entry_token")->echoMode(), QLineEdit::Password);
        field(editor, "entry_name")->setText(c.name);
        field(editor, "entry_host")->setText(c.host);
        field(editor, "entry_port")->setText(c.port);
        field(editor, "entry_token")->setText(c.token);
        press(editor, "save_entry");
        const std::string label = c.port.toStdString();
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(script->boxes.empty()) << label;
            // Compares the complete list, so the new entry must come last and hold exactly the
            // expected fields, with the port as a number and not as text.
            EXPECT_EQ(stored("monitored_servers"), Json::array({local, c.saved})) << label;
            EXPECT_EQ(editor_of(dialog), nullptr) << label;
            EXPECT_EQ(list_of(dialog)->toPlainText().count('\n'), 1) << label;  // redrawn with the new line
        } else {
            ASSERT_EQ(script->boxes.size(), 1u) << label;
            EXPECT_EQ(script->boxes[0].kind, "warning") << label;
            EXPECT_EQ(script->boxes[0].title, "提示") << label;
            EXPECT_EQ(script->boxes[0].text, c.refusal) << label;
            EXPECT_EQ(stored("monitored_servers").size(), 1u) << label;
            EXPECT_NE(editor_of(dialog), nullptr) << label;  // still open to correct it
        }
        EXPECT_EQ(stored("active_server"), 0) << label;
        // After a refusal the editor is still open. It is a child of this dialog, so it is
        // destroyed along with it.
        close(dialog);
    }
}

TEST_F(MonitoredServers, EditingTheWatchedAddressReachesTheNewServer) {
    test::FakeGameApi first;
    test::TempDir other_folder;
    // The second server gets a certificate made in a folder of its own, so that the two servers do
    // not share one.
    test::FakeGameApi second(test::make_test_certificate(other_folder.path()));
    // The player counts 1 and 2 tell the test which server the monitor has reached.
    first.reply("QueryServerState", {{"serverGameState", {{"numConnectedPlayers", 1}}}});
    second.reply("QueryServerState", {{"serverGameState", {{"numConnectedPlayers", 2}}}});
    App& window = open_with(Json::array({server("本机服务器", "127.0.0.1", first.port())}), 0);
    // The first certificate has to be remembered before the address changes; otherwise there would
    // be nothing to leave behind and the test would prove little.
    ASSERT_TRUE(
        wait_until([&] { return config->get("monitored_servers")[0].contains("cert_sha256"); }, 5000));

    QDialog* editor = edit_line(0);
    ASSERT_NE(editor, nullptr);
    field(editor, "entry_port")->setText(QString::number(second.port()));
    press(editor, "save_entry");
    // The first server's certificate stayed behind with its address, so the second one's is taken.
    ASSERT_TRUE(wait_until([&] { return window.monitor.player_count() == 2; }, 5000));
    EXPECT_EQ(window.dashboard()->server_info()->text(),
              QString("127.0.0.1:%1").arg(first.port()));  // until it closes
    // Closing the management dialog is what brings the card up to date with the edited address.
    close(app->findChild<QDialog*>("monitored_servers_dialog"));
    EXPECT_EQ(window.dashboard()->server_info()->text(), QString("127.0.0.1:%1").arg(second.port()));
}

TEST_F(MonitoredServers, ARememberedCertificateCanBeForgotten) {
    Json pinned = server("本机服务器", "127.0.0.2");
    pinned["cert_sha256"] = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=";
    // The entry with the certificate is at index 0 while index 1 is watched, so forgetting has to
    // work on the edited entry and not on the watched one.
    open_with(Json::array({pinned, server("备用", "127.0.0.3", 2)}), 1);
    QDialog* editor = edit_line(0);
    ASSERT_NE(editor, nullptr);
    auto* state = editor->findChild<QLabel*>("certificate_state");
    auto* forget = editor->findChild<QPushButton*>("forget_certificate");
    // Only the first eight characters of the stored value are shown, followed by an ellipsis.
    EXPECT_EQ(state->text(), "SHA256:q83vEjRW…");
    ASSERT_TRUE(forget->isEnabled());
    forget->click();
    // Checked on disk while the editor is still open: forgetting takes effect at once and does not
    // wait for the save button.
    EXPECT_FALSE(stored("monitored_servers")[0].contains("cert_sha256"));
    EXPECT_EQ(state->text(), "尚未记住");
    EXPECT_FALSE(forget->isEnabled());
    EXPECT_EQ(log_lines_with("🔓 已忘记监控服务器 本机服务器 的证书，下次连接时重新记下"), 1);
    // edit_line() returns just the editor, so the dialog behind it is looked up again by name.
    QDialog* dialog = app->findChild<QDialog*>("monitored_servers_dialog");
    press(editor, "cancel_entry");

    press(dialog, "add_server");  // a new entry has nothing to forget
    EXPECT_EQ(editor_of(dialog)->findChild<QPushButton*>("forget_certificate"), nullptr);
}

TEST_F(MonitoredServers, AnEditOfTheAddressDropsTheRememberedCertificate) {
    Json pinned = server("本机服务器", "127.0.0.2", 7777);
    pinned["cert_sha256"] = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=";
    struct Case {
        const char* field;
        QString value;
        // Whether the certificate must still be there after saving. It belongs to the host and
        // port, so a new name or token leaves it alone.
        bool kept;
    };
    const std::vector<Case> cases = {
        {"entry_host", "127.0.0.9", false}, {"entry_port", "7778", false},
        {"entry_port", "", true},  // the same 7777
        {"entry_name", "改名", true},       {"entry_token", "new", true},
    };
    open_with(Json::array({pinned, server("备用", "127.0.0.3", 2)}), 1);
    for (const Case& c : cases) {
        // Puts the certificate and the original address back, since each case saves its edit.
        given(Json::array({pinned, server("备用", "127.0.0.3", 2)}), 1);
        QDialog* editor = edit_line(0);
        ASSERT_NE(editor, nullptr);
        field(editor, c.field)->setText(c.value);
        press(editor, "save_entry");
        const Json entry = stored("monitored_servers")[0];
        EXPECT_EQ(entry.contains("cert_sha256"), c.kept) << c.field;
        EXPECT_EQ(entry.begin().key(), "name") << c.field;  // written in the entry's own order
        EXPECT_EQ(stored("active_server"), 1) << c.field;
        // Closed so that edit_line() finds a new dialog, filled from the restored list, in the
        // next case.
        close(app->findChild<QDialog*>("monitored_servers_dialog"));
    }
}

}  // namespace
}  // namespace orvane
