// The log path under a flood of server output, as a whole process: the supervisor reads a stand-in
// server that writes RATE lines a second, and every line goes where the program sends it (the
// recent lines, the day's operation log). Baseline: the same writer into /dev/null, which never
// blocks. Prints lines/s logged, how long the writer was blocked, the CPU it cost us, our memory.
//
//     log_flood WRITER [RATE] [SECONDS]
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "config/config_manager.h"
#include "core/events.h"
#include "core/log_book.h"
#include "core/server_manager.h"
#include "core/utils.h"

using namespace orvane;

namespace {

struct WriterReport {
    long lines = 0;
    double blocked = 0;
    double elapsed = 0;
    double longest = 0;  // the longest single write: a full pipe shows here
};

WriterReport read_report(const std::string& path) {
    WriterReport report;
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(file, "%ld %lf %lf %lf", &report.lines, &report.blocked, &report.elapsed,
                        &report.longest) != 4) {
            report = {};
        }
        std::fclose(file);
    }
    return report;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

long count_lines(const QString& folder) {
    long lines = 0;
    for (const QString& name : QDir(folder).entryList({"operation_*.log"}, QDir::Files)) {
        QFile file(QDir(folder).filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            lines += file.readAll().count('\n');
        }
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: log_flood WRITER [RATE] [SECONDS]\n");
        return 2;
    }
    const std::string writer = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath().toStdString();
    const long rate = argc > 2 ? std::atol(argv[2]) : 50000;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10;
    QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    const std::string report = root + "/report";

    // Baseline: the writer alone, into a file that never pushes back.
    const std::string command =
        "'" + writer + "' " + std::to_string(rate) + " " + std::to_string(seconds) + " '" + report + "'";
    if (std::system((command + " > /dev/null").c_str()) != 0) {
        return 1;
    }
    const WriterReport alone = read_report(report);

    // The same writer as the server, under the supervisor, with the program's log path.
    QDir().mkpath(QString::fromStdString(root + "/server"));
    {
        std::ofstream script(root + "/server/FactoryServer.sh");
        script << "#!/bin/sh\nexec " << command << "\n";
    }
    QFile::setPermissions(QString::fromStdString(root + "/server/FactoryServer.sh"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ConfigManager config(root + "/server_config.json");
    config.set("install_path", root);
    config.set("auto_restart", false);
    EventBus bus;
    LogBook book;
    const long rss_before = rss_kib();
    long rss_after = 0;
    long logged = 0;
    double cpu = 0;
    {
        OperationLogger logger(config);
        auto subscription = bus.subscribe(EV::LOG, [&](const Payload& payload) {
            logger.write(book.add(payload.get<std::string>("message")));
        });
        ServerManager server(bus, config);
        const double cpu_before = cpu_seconds();
        server.start(root, 17777, 17778, 4, "");
        while (server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        logger.flush();
        cpu = cpu_seconds() - cpu_before;
        logged = count_lines(QString::fromStdString(root + "/manager_logs"));
        rss_after = rss_kib();
        bus.unsubscribe(EV::LOG, subscription);
    }
    const WriterReport served = read_report(report);
    std::printf("lines written by the server      %ld (%ld/s asked)\n", served.lines, rate);
    std::printf("lines in the operation log       %ld (server output and our own lines)\n", logged);
    std::printf("lines logged per second          %.0f\n", double(served.lines) / served.elapsed);
    std::printf("server's time in write()         %.3f s of %.3f s (alone: %.3f s of %.3f s)\n",
                served.blocked, served.elapsed, alone.blocked, alone.elapsed);
    std::printf("server's longest write           %.1f ms (alone: %.1f ms)\n", 1e3 * served.longest,
                1e3 * alone.longest);
    std::printf("our CPU per line                 %.2f us\n", 1e6 * cpu / double(std::max(1L, served.lines)));
    std::printf("our memory                       %ld -> %ld KiB\n", rss_before, rss_after);
    std::printf("ratio flood_elapsed: %.2f x baseline\n", served.elapsed / alone.elapsed);
    return 0;
}
