#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTest>
#include <functional>
#include <memory>

#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "ui/app.h"
#include "ui/theme.h"
#include "ui/views/dashboard_page.h"
#include "ui/views/header_bar.h"
#include "ui/views/log_panel.h"
#include "ui/views/navigation_bar.h"
#include "ui/views/pages.h"
#include "ui/views/perf_chart.h"
#include "ui/widget_kit.h"

namespace orvane::test {

// A main window on a settings file of its own, with boxes answered by a script. Autostart entries
// go to the test's folder, never to the user's desktop.
class AppFixture : public testing::Test {
protected:
    void SetUp() override {
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.file("xdg")));
        QDir().mkpath(QString::fromStdString(dir.file("data")));
        theme().load_from_section(ThemeEngine().to_dict());  // the engine outlives each test
        config = std::make_unique<ConfigManager>(settings_path());
        config->set("language", "zh-CN");
        config->set("first_run_completed", true);
        config->set("install_path", dir.file("install"));
        config->save();
    }

    void TearDown() override {
        app.reset();
        QApplication::processEvents();
    }

    std::string settings_path() const { return dir.file("data/server_config.json"); }

    App& open(std::vector<std::string> args = {}) {
        AppSeams seams;
        seams.args = std::move(args);
        seams.dialogs = std::make_unique<ScriptedDialogs>(script);
        seams.autostart_command = "/opt/orvane/orvane";
        seams.clock = clock;
        seams.server = server_options;
        seams.cloud_drives = cloud_drives;
        seams.updater = updater_options;
        seams.system_install = system_install;
        app = std::make_unique<App>(*config, dir.file("data"), resource_dir, bus, std::move(seams));
        app->show();
        QApplication::processEvents();
        return *app;
    }

    // Runs the event loop until `done` holds or the time is up; says whether it held.
    static bool wait_until(const std::function<bool()>& done, int timeout_ms = 3000) {
        const QDeadlineTimer deadline(timeout_ms);
        while (!done()) {
            if (deadline.hasExpired()) {
                return false;
            }
            QTest::qWait(10);
        }
        return true;
    }
    // Longer than the switches' deferral and one UI-queue drain.
    static void settle() { QTest::qWait(150); }

    // The window, or only `part` of it (a whole scrolled page, say).
    void screenshot(const std::string& name, QWidget* part = nullptr) {
        QDir().mkpath(ORVANE_SCREENSHOT_DIR);
        QWidget* shown = part ? part : app.get();
        shown->grab().save(QDir(ORVANE_SCREENSHOT_DIR).filePath(QString::fromStdString(name) + ".png"));
    }

    TempDir dir;
    std::unique_ptr<ConfigManager> config;
    Clock* clock = nullptr;               // set before open() to drive the window's time by hand
    ServerManagerOptions server_options;  // set before open(), e.g. where SteamCMD comes from
    DriveEndpoints cloud_drives;          // set before open(): where the cloud drives answer
    UpdaterOptions updater_options;       // set before open(): the update server, run mode, seams
    bool system_install = false;          // set before open(): a copy the package manager installed
    std::string resource_dir = ORVANE_RESOURCE_TREE;  // set before open() for a tree without something
    EventBus bus;
    std::shared_ptr<DialogScript> script = std::make_shared<DialogScript>();
    std::unique_ptr<App> app;
};

}  // namespace orvane::test
