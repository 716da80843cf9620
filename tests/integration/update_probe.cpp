// A small program that updates itself the way Orvane does, built twice: as the running version
// (which checks, downloads and hands over to the restart script) and as the version it updates to
// (which only says that it runs, and waits to be told to stop).
//
// Environment: ORVANE_PROBE_LOG_DIR (where runs.log and probe.log go), ORVANE_PROBE_PUBLIC_KEY,
// ORVANE_PROBE_CA_FILE. The update server's addresses come from server_config.json beside it.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <mutex>

#include "config/config_manager.h"
#include "core/events.h"
#include "core/updater.h"
#include "platform/executable_path.h"

namespace {

QString log_dir() {
    return qEnvironmentVariable("ORVANE_PROBE_LOG_DIR");
}

void append(const QString& name, const std::string& line) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    QFile file(QDir(log_dir()).filePath(name));
    if (file.open(QIODevice::Append)) {
        file.write((line + "\n").c_str());
    }
}

// The restart waits are the script's; the program's own pauses need not be sat out here.
class NoWaitClock final : public orvane::Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    bool sleep_for(std::chrono::milliseconds, std::stop_token stop) override {
        return !stop.stop_requested();
    }
    bool sleep_until(const QDateTime&, std::stop_token stop) override { return !stop.stop_requested(); }
};

bool wait_for(const std::function<bool()>& condition, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (condition()) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QString program_dir =
        QFileInfo(QString::fromStdString(orvane::platform::executable_path())).absolutePath();
    append("runs.log", std::string(PROBE_VERSION) + " " + std::to_string(::getpid()));
    if (std::string(PROBE_VERSION) != "v2.3.1") {
        const QString stop = QDir(log_dir()).filePath("stop");
        return wait_for([&] { return QFile::exists(stop); }, 60) ? 0 : 3;
    }

    orvane::ConfigManager config((program_dir + "/server_config.json").toStdString());
    orvane::EventBus bus;
    bus.subscribe(orvane::EV::LOG,
                  [](const orvane::Payload& p) { append("probe.log", p.get<std::string>("message")); });
    NoWaitClock clock;
    orvane::UpdaterOptions options;
    options.clock = &clock;
    options.work_dir = program_dir.toStdString();
    options.packaged = true;
    options.public_key = qEnvironmentVariable("ORVANE_PROBE_PUBLIC_KEY").toStdString();
    options.ca_file = qEnvironmentVariable("ORVANE_PROBE_CA_FILE").toStdString();
    options.restart_pauses = {
        .wait_poll = 1, .settle = 0, .copy_retry = 1, .before_launch = 0, .alive_check = 2};
    orvane::Updater updater(bus, config, PROBE_VERSION, options);

    std::atomic<bool> over{false};
    orvane::UpdateCallbacks update;
    update.error = [&](const std::string& message) {
        append("probe.log", "error:" + message);
        over = true;
    };
    orvane::CheckCallbacks check;
    check.on_result = [&](bool has_update, const std::optional<std::string>&) {
        if (!has_update) {
            append("probe.log", "no update");
            over = true;
        }
    };
    check.show_update_dialog = [&](const std::string& version) { updater.start_update(version, update); };
    updater.run_check(true, check);
    // A successful update ends this process from inside; getting past here means it did not happen.
    wait_for([&] { return over.load(); }, 60);
    return 1;
}
