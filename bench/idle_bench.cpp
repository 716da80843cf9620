// What a running manager costs while nothing happens, the real program as a packaged copy in a
// folder of its own (the web console off), measured over the same fixed time once it has settled:
//   idle_window    the window with no server, against a bare Qt window (bench/bare_window)
//   idle_serving   the window supervising and monitoring a running server simulator, against the
//                  bare window again
//   idle_headless  `orvane --headless` with no server, against the window on the same settings
//   idle_after_lines  the window once its server wrote FLOOD_LINES lines of output, against the
//                  window with no server: what the lines leave behind (`rss_mb`), and how many
//                  reached the operation log (`logged_lines`)
// The time reported is the processor time the program used in that time; the counter `wakeups` is
// how often its threads were switched in (context switches) per second, `main_wakeups` the main
// thread's share, `cpu_permille` the processor time per thousand, `rss_mb` the memory it holds at
// the end, `anon_mb` the part of it that is its own (RSS less mapped files such as libraries and
// fonts).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <map>

#include "support/simulated_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

constexpr auto SETTLE = std::chrono::seconds(4);     // past the window's first timers
constexpr auto SERVER_UP = std::chrono::seconds(8);  // the automatic start at 3 s, the server's load
constexpr auto MEASURED = std::chrono::seconds(10);  // the fixed time both are measured over

struct ThreadUse {
    double cpu_ms = 0;       // se.sum_exec_runtime: precise, unlike the 10 ms ticks of /proc/PID/stat
    long long switches = 0;  // voluntary and involuntary context switches
    long long main_switches = 0;
};

enum class Subject { bare_window, window, window_serving, window_flooded, headless };

constexpr long FLOOD_LINES = 120000;
constexpr long FLOOD_RATE = 40000;  // lines a second

double field(const QByteArray& text, const QByteArray& name) {
    const qsizetype at = text.indexOf(name);
    if (at < 0) {
        return 0;
    }
    const qsizetype colon = text.indexOf(':', at);
    const qsizetype end = text.indexOf('\n', colon);
    return text.mid(colon + 1, end - colon - 1).simplified().split(' ').first().toDouble();  // "12 kB": 12
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each live thread of the process. A thread that ends within the measured time takes its share
// with it; an idle manager starts and ends none.
std::map<QString, ThreadUse> threads_of(qint64 pid) {
    const QString main_thread = QString::number(pid);
    std::map<QString, ThreadUse> use;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray sched = read_all(tasks + "/" + tid + "/sched");
        const QByteArray status = read_all(tasks + "/" + tid + "/status");
        const auto switches = (long long)(field(status, "\nvoluntary_ctxt_switches") +
                                          field(status, "nonvoluntary_ctxt_switches"));
        use[tid] = {field(sched, "se.sum_exec_runtime"), switches, tid == main_thread ? switches : 0};
    }
    return use;
}

ThreadUse used_between(const std::map<QString, ThreadUse>& before,
                       const std::map<QString, ThreadUse>& after) {
    ThreadUse total;
    for (const auto& [tid, now] : after) {
        const auto earlier = before.find(tid);
        const ThreadUse start = earlier == before.end() ? ThreadUse{} : earlier->second;
        total.cpu_ms += now.cpu_ms - start.cpu_ms;
        total.switches += now.switches - start.switches;
        total.main_switches += now.main_switches - start.main_switches;
    }
    return total;
}

// The server's lines in the operation logs of a folder.
long logged_lines(const std::string& folder) {
    long lines = 0;
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files)) {
        for (const QByteArray& line : read_all(QString::fromStdString(folder) + "/" + name).split('\n')) {
            lines += line.contains("flood line") ? 1 : 0;
        }
    }
    return lines;
}

// The simulator's own default token.
constexpr const char* SIM_TOKEN =
    "eyJwbCI6ICJBUElUb2tlbiJ9.9149B6A68A67CA4F625B0182B89E4BB9044CC0F2B624FA903CCACF6EA9347683";

// The settings a subject starts with; false when its server could not be laid out.
bool prepare(orvane::test::TempDir& place, Subject subject) {
    if (subject == Subject::window_flooded) {
        // A server that floods its output once, then idles.
        place.write("root/server/FactoryServer.sh",
                    std::string("#!/bin/sh\n\"") + ORVANE_FLOOD_WRITER + "\" " + std::to_string(FLOOD_RATE) + " " +
                        std::to_string(double(FLOOD_LINES) / FLOOD_RATE) + " \"" + place.file("flood.report") +
                        "\"\nexec sleep 600\n");
        QFile::setPermissions(QString::fromStdString(place.file("root/server/FactoryServer.sh")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        place.write("Orvane/server_config.json",
                    R"({"language": "zh-CN", "first_run_completed": true, "web_enabled": false,
                        "auto_start_server": true, "install_path": ")" +
                        place.file("root") + R"(", "monitored_servers": [{"name": "x", "host": "127.0.0.1", "port": 1, "token": ""}]})");
        return true;
    }
    if (subject != Subject::window_serving) {
        place.write("Orvane/server_config.json",
                    R"({"language": "zh-CN", "first_run_completed": true, "web_enabled": false,
                        "monitored_servers": [{"name": "x", "host": "127.0.0.1", "port": 1, "token": ""}]})");
        return true;
    }
    const std::string root = place.file("root");
    if (!orvane::test::install_simulator(root + "/server")) {
        return false;
    }
    place.write("root/server/fake-server.json",
                R"({"startup_seconds": 0.3, "save_dir": ")" + place.file("saves") + R"("})");
    const int port = orvane::test::free_port();
    const std::string server = R"({"name": "sim", "host": "127.0.0.1", "port": )" + std::to_string(port) +
                               R"(, "token": ")" + SIM_TOKEN + R"("})";
    place.write("Orvane/server_config.json",
                R"({"language": "zh-CN", "first_run_completed": true, "web_enabled": false,
                    "auto_start_server": true, "auto_restart": true, "install_path": ")" +
                    root + R"(", "game_port": )" + std::to_string(port) + R"(, "beacon_port": )" +
                    std::to_string(orvane::test::free_port()) + R"(, "api_token": ")" + SIM_TOKEN +
                    R"(", "monitored_servers": [)" + server + R"(], "active_server": 0})");
    return true;
}

void measure_idle(benchmark::State& state, Subject subject) {
    orvane::test::TempDir place;
    const QString program_dir = QString::fromStdString(place.file("Orvane"));
    QDir().mkpath(program_dir + "/_internal");
    QDir().mkpath(QString::fromStdString(place.file("runtime")));
    const bool bare = subject == Subject::bare_window;
    QFile::copy(bare ? ORVANE_BARE_WINDOW : ORVANE_PROGRAM, program_dir + "/orvane");
    if (!prepare(place, subject)) {
        state.SkipWithError("the server simulator could not be laid out");
        return;
    }

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(place.file("home")));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(place.file("runtime")));
    env.insert("ORVANE_HEADLESS_DIALOGS", QString::fromStdString(place.file("dialogs.jsonl")));
    if (subject == Subject::headless) {
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
    } else {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    QStringList args;
    if (subject == Subject::headless) {
        args << "--headless";
    }
    const bool serves = subject == Subject::window_serving || subject == Subject::window_flooded;
    if (serves && ::geteuid() == 0) {
        args << "--allow-root";  // a machine that runs its benchmarks as root
    }
    program.start(program_dir + "/orvane", args);
    // Up once its start has written the settings: the language, then the install root.
    const bool up =
        program.waitForStarted() &&
        (bare || orvane::test::wait_until(
                     [&] {
                         const std::string text = place.read("Orvane/server_config.json");
                         return text.find("\"install_path\": \"/") != std::string::npos;
                     },
                     30000));
    if (!up) {
        state.SkipWithError("the program did not start");
        return;
    }
    QThread::sleep((subject == Subject::window_serving ? SERVER_UP : SETTLE).count());
    if (serves && orvane::test::processes_under(place.file("root")).empty()) {
        state.SkipWithError("the server did not start");
    }
    if (subject == Subject::window_flooded) {
        if (!orvane::test::wait_until([&] { return QFile::exists(QString::fromStdString(place.file("flood.report"))); },
                                      60000)) {
            state.SkipWithError("the server's output did not end");
        }
        QThread::sleep(SETTLE.count());
    }

    for (auto _ : state) {
        const auto before = threads_of(program.processId());
        QThread::sleep(MEASURED.count());
        const ThreadUse used = used_between(before, threads_of(program.processId()));
        state.SetIterationTime(used.cpu_ms / 1000.0);
        state.counters["wakeups"] = double(used.switches) / double(MEASURED.count());
        state.counters["main_wakeups"] = double(used.main_switches) / double(MEASURED.count());
        const QByteArray status = read_all(QStringLiteral("/proc/%1/status").arg(program.processId()));
        state.counters["rss_mb"] = field(status, "VmRSS") / 1024.0;  // given in kB
        // What the process itself holds: RSS less the mapped files (libraries, fonts) it shares.
        state.counters["anon_mb"] = field(status, "RssAnon") / 1024.0;
        state.counters["cpu_permille"] =
            used.cpu_ms / double(std::chrono::milliseconds(MEASURED).count()) * 1000;
        if (subject == Subject::window_flooded) {
            state.counters["logged_lines"] = double(logged_lines(place.file("root/manager_logs")));
            // The writer's report: lines, seconds blocked in write(), seconds in all, longest write.
            const QList<QByteArray> report = read_all(QString::fromStdString(place.file("flood.report"))).split(' ');
            if (report.size() == 4) {
                state.counters["server_blocked_ms"] = report[1].toDouble() * 1000;
                state.counters["server_longest_write_ms"] = report[3].trimmed().toDouble() * 1000;
            }
        }
    }
    if (program.processId() > 0) {  // 0 would signal our own process group
        ::kill(pid_t(program.processId()), SIGTERM);
    }
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
    }
    if (serves) {  // a folder that is not there would match every process
        orvane::test::kill_processes_under(place.file("root"));
    }
}

#define IDLE_BENCH(name, subject)                              \
    void name(benchmark::State& state) {                       \
        measure_idle(state, subject);                          \
    }                                                          \
    BENCHMARK(name)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)

IDLE_BENCH(idle_window, Subject::window);
IDLE_BENCH(idle_window_baseline, Subject::bare_window);
IDLE_BENCH(idle_serving, Subject::window_serving);
IDLE_BENCH(idle_serving_baseline, Subject::bare_window);
IDLE_BENCH(idle_after_lines, Subject::window_flooded);
IDLE_BENCH(idle_after_lines_baseline, Subject::window);
IDLE_BENCH(idle_headless, Subject::headless);
IDLE_BENCH(idle_headless_baseline, Subject::window);

}  // namespace
