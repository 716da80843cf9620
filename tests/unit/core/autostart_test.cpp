/*
 * Tests how the auto_start setting and the .desktop files in the autostart folder are kept in
 * step. Two entries matter: the program's own, ZuvuzudivoveRevori, and the installer's, Orvane.
 * set_auto_start carries the setting over to the files, while sync_autostart_state goes the other
 * way and turns the setting on when either file exists. The last test runs both in the order a
 * first start needs.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <cstdlib>
#include <optional>

#include "core/autostart_sync.h"
#include "support/event_recorder.h"
#include "support/temp_dir.h"

using namespace orvane;
using orvane::test::EventRecorder;
using orvane::test::TempDir;

namespace {

// Autostart entries go to a temporary XDG_CONFIG_HOME for the test's duration.
struct AutostartFixture : testing::Test {
    // Declared first because config takes its path from it; members are destroyed in reverse
    // order, so the folder also outlives the others.
    TempDir dir;
    ConfigManager config{dir.file("server_config.json")};
    EventBus bus;
    EventRecorder events{bus};
    // Empty means the variable was not set at all, which the destructor restores with unsetenv
    // instead of leaving an empty value behind.
    std::optional<std::string> saved_xdg;

    AutostartFixture() {
        // The value is copied into a string before setenv, which may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            saved_xdg = old;
        }
        ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    }
    ~AutostartFixture() override {
        saved_xdg ? ::setenv("XDG_CONFIG_HOME", saved_xdg->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    }
    std::string entry(const std::string& name) const {
        return dir.file("config/autostart/" + name + ".desktop");
    }
    void installer_entry() const {
        dir.write("config/autostart/Orvane.desktop", "[Desktop Entry]\nExec=old\n");
    }
};

}  // namespace

// A relative argv0 is made absolute against the current folder and tidied: "bin/../orvane" becomes
// cwd + "/orvane". Each part is quoted on its own, and only if it contains a blank.
TEST(AutostartCommand, NamesBothPathsAndQuotesOnlyPartsWithBlanks) {
    struct Case {
        std::string exe, argv0, expected;
    };
    const std::string cwd = QDir::currentPath().toStdString();
    const Case cases[] = {
        {"/opt/orvane/orvane", "/opt/orvane/orvane", "/opt/orvane/orvane /opt/orvane/orvane"},
        {"/opt/my apps/orvane", "/opt/my apps/orvane", "\"/opt/my apps/orvane\" \"/opt/my apps/orvane\""},
        {"/opt/orvane/orvane", "bin/../orvane", "/opt/orvane/orvane " + cwd + "/orvane"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(autostart_command(c.exe, c.argv0), c.expected);
    }
}

// The command goes into Exec= unchanged, and a successful run publishes no event.
TEST_F(AutostartFixture, OnSetsTheOwnEntryAndRemovesTheInstallers) {
    installer_entry();
    config.set("auto_start", true);
    set_auto_start(config, "/opt/orvane/orvane /opt/orvane/orvane", bus);
    EXPECT_EQ(TempDir::read_file(entry("ZuvuzudivoveRevori")),
              "[Desktop Entry]\nType=Application\nName=Orvane\nExec=/opt/orvane/orvane /opt/orvane/orvane\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_FALSE(TempDir::exists(entry("Orvane")));
    EXPECT_TRUE(events.events().empty());
}

TEST_F(AutostartFixture, OffRemovesBothEntries) {
    installer_entry();
    dir.write("config/autostart/ZuvuzudivoveRevori.desktop", "[Desktop Entry]\n");
    config.set("auto_start", false);
    for (int round = 0; round < 2; ++round) {  // the second time there is nothing left to remove
        set_auto_start(config, "unused", bus);
        EXPECT_FALSE(TempDir::exists(entry("ZuvuzudivoveRevori")));
        EXPECT_FALSE(TempDir::exists(entry("Orvane")));
    }
    EXPECT_TRUE(events.events().empty());
}

TEST_F(AutostartFixture, FailureIsLogged) {
    // A plain file named "autostart" makes it impossible to create an entry beneath it, even for
    // root, so the failure doesn't depend on the user's rights.
    dir.write("config/autostart", "a file where the folder belongs");
    config.set("auto_start", true);
    set_auto_start(config, "/opt/orvane/orvane", bus);
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_TRUE(events.has_prefix("log:开机自启设置失败: ")) << events.events()[0];
}

TEST_F(AutostartFixture, AnExistingEntryTurnsTheSettingOn) {
    struct Case {
        bool own, installer, setting, expected;
    };
    const std::string file_before = TempDir::read_file(config.path());
    // The expected value is own || installer || setting. The last case shows that a missing entry
    // does not turn the setting off.
    const Case cases[] = {
        {false, false, false, false}, {false, true, false, true}, {true, false, false, true},
        {true, true, false, true},    {false, false, true, true},
    };
    for (const Case& c : cases) {
        // Clears what the previous case left; removing a file that isn't there just returns false.
        QFile::remove(QString::fromStdString(entry("ZuvuzudivoveRevori")));
        QFile::remove(QString::fromStdString(entry("Orvane")));
        if (c.own) {
            dir.write("config/autostart/ZuvuzudivoveRevori.desktop", "[Desktop Entry]\n");
        }
        if (c.installer) {
            installer_entry();
        }
        config.set("auto_start", c.setting);
        EXPECT_EQ(sync_autostart_state(config), c.expected);
        EXPECT_EQ(config.get("auto_start"), Json(c.expected));
    }
    EXPECT_EQ(TempDir::read_file(config.path()), file_before);  // memory only: the next save writes it
}

TEST_F(AutostartFixture, FirstStartAfterInstallerReplacesItsEntry) {
    installer_entry();
    config.set("auto_start", false);
    // The order matters: sync sees the installer's entry and turns the setting on, so the next
    // call writes the own entry. With the calls swapped, the setting would still be off, both
    // entries would be removed and sync would find nothing.
    ASSERT_TRUE(sync_autostart_state(config));
    set_auto_start(config, "/opt/orvane/orvane /opt/orvane/orvane", bus);
    EXPECT_TRUE(TempDir::exists(entry("ZuvuzudivoveRevori")));
    EXPECT_FALSE(TempDir::exists(entry("Orvane")));
}
