// What a running manager costs while nothing happens: `orvane --headless` against the window (the
// baseline), both the real program as a packaged copy in a folder of its own with the same
// settings (no server installed, the web console off), measured over the same fixed time once
// each has settled. The time reported is the processor time the program used in that time; the
// counter `wakeups` is how often its threads were switched in (context switches) per second, and
// `rss_mb` the memory it holds at the end.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <map>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

constexpr auto SETTLE = std::chrono::seconds(4);     // past the window's first timers
constexpr auto MEASURED = std::chrono::seconds(10);  // the fixed time both are measured over

struct ThreadUse {
    double cpu_ms = 0;       // se.sum_exec_runtime: precise, unlike the 10 ms ticks of /proc/PID/stat
    long long switches = 0;  // voluntary and involuntary context switches
};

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
    std::map<QString, ThreadUse> use;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray sched = read_all(tasks + "/" + tid + "/sched");
        const QByteArray status = read_all(tasks + "/" + tid + "/status");
        use[tid] = {field(sched, "se.sum_exec_runtime"),
                    (long long)(field(status, "\nvoluntary_ctxt_switches") +
                                field(status, "nonvoluntary_ctxt_switches"))};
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
    }
    return total;
}

void measure_idle(benchmark::State& state, bool headless) {
    orvane::test::TempDir place;
    const QString program_dir = QString::fromStdString(place.file("Orvane"));
    QDir().mkpath(program_dir + "/_internal");
    QDir().mkpath(QString::fromStdString(place.file("runtime")));
    QFile::copy(ORVANE_PROGRAM, program_dir + "/orvane");
    place.write("Orvane/server_config.json",
                R"({"language": "zh-CN", "first_run_completed": true, "web_enabled": false,
                    "monitored_servers": [{"name": "x", "host": "127.0.0.1", "port": 1, "token": ""}]})");

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(place.file("home")));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(place.file("runtime")));
    env.insert("ORVANE_HEADLESS_DIALOGS", QString::fromStdString(place.file("dialogs.jsonl")));
    if (headless) {
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
    } else {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(program_dir + "/orvane", headless ? QStringList{"--headless"} : QStringList{});
    // Up once its start has written the settings: the language, then the install root.
    const bool up =
        program.waitForStarted() && orvane::test::wait_until(
                                        [&] {
                                            const std::string text = place.read("Orvane/server_config.json");
                                            return text.find("\"install_path\": \"/") != std::string::npos;
                                        },
                                        30000);
    if (!up) {
        state.SkipWithError("the program did not start");
        return;
    }
    QThread::sleep(SETTLE.count());

    for (auto _ : state) {
        const auto before = threads_of(program.processId());
        QThread::sleep(MEASURED.count());
        const ThreadUse used = used_between(before, threads_of(program.processId()));
        state.SetIterationTime(used.cpu_ms / 1000.0);
        state.counters["wakeups"] = double(used.switches) / double(MEASURED.count());
        const QByteArray status = read_all(QStringLiteral("/proc/%1/status").arg(program.processId()));
        state.counters["rss_mb"] = field(status, "VmRSS") / 1024.0;  // given in kB
        state.counters["cpu_permille"] =
            used.cpu_ms / double(std::chrono::milliseconds(MEASURED).count()) * 1000;
    }
    ::kill(pid_t(program.processId()), SIGTERM);
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
    }
}

void idle_headless(benchmark::State& state) {
    measure_idle(state, true);
}
BENCHMARK(idle_headless)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The window, offscreen, on the same settings.
void idle_headless_baseline(benchmark::State& state) {
    measure_idle(state, false);
}
BENCHMARK(idle_headless_baseline)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
