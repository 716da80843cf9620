#include "core/process_runner.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

#include <csignal>
#include <mutex>
#include <vector>

#include "platform/child_process.h"

namespace orvane {
namespace {

QStringList to_qt(const std::vector<std::string>& args) {
    QStringList list;
    for (const std::string& arg : args) {
        list << QString::fromStdString(arg);
    }
    return list;
}

void deliver(const QByteArray& raw, const std::function<void(const std::string&)>& on_line) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (!line.isEmpty()) {
        on_line(line.toStdString());
    }
}

}  // namespace

std::unique_ptr<QProcess> start_process(const ProcessSpec& command, std::string& error) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(QString::fromStdString(command.program));
    process->setArguments(to_qt(command.args));  // QProcess applies the system's own quoting rules
    process->setWorkingDirectory(QString::fromStdString(command.working_dir));
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
#if defined(Q_OS_UNIX)
    if (command.outlive_manager) {
        process->setChildProcessModifier([] { platform::detach_child_from_manager(); });
    }
#elif defined(Q_OS_WIN)
    if (command.outlive_manager) {
        // A windowed parent makes Qt hide the child's console; the server must open its own.
        process->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
            arguments->flags &= ~DWORD(CREATE_NO_WINDOW);
        });
    }
#endif
    process->start(QIODevice::ReadOnly);
    if (!process->waitForStarted(-1)) {
        error = process->errorString().toStdString();
        return nullptr;
    }
    return process;
}

ReadEnd read_output_lines(QProcess& process, std::stop_token stop,
                          const std::function<void(const std::string&)>& on_line) {
    for (;;) {
        while (process.canReadLine()) {
            deliver(process.readLine(), on_line);
        }
        if (process.state() == QProcess::NotRunning) {
            // What the process wrote last may lack its line feed.
            const QByteArray rest = process.readAll();
            for (const QByteArray& raw : rest.split('\n')) {
                deliver(raw, on_line);
            }
            return ReadEnd::exited;
        }
        if (stop.stop_requested()) {
            return ReadEnd::stop_requested;
        }
        // Short waits keep a stop request from waiting on a silent process.
        if (!process.waitForReadyRead(100) && process.state() == QProcess::Running) {
            process.waitForFinished(0);
        }
    }
}

int exit_code_of(const QProcess& process) {
#if defined(Q_OS_WIN)
    return process.exitCode();  // a crash shows as its status code, like any other exit code
#else
    return process.exitStatus() == QProcess::CrashExit ? -process.exitCode() : process.exitCode();
#endif
}

bool ended_by_sigkill(int exit_code) {
#if defined(Q_OS_WIN)
    Q_UNUSED(exit_code);
    return false;
#else
    return exit_code == -SIGKILL || exit_code == 128 + SIGKILL;
#endif
}

void abandon_running_process(std::unique_ptr<QProcess> process) {
    if (!process || process->state() == QProcess::NotRunning) {
        return;
    }
    // Closing our end makes its writes fail (it ignores SIGPIPE) instead of blocking on a full pipe.
    process->closeReadChannel(QProcess::StandardOutput);
    // Kept, never destroyed, for the rest of the run: destroying it would kill the server.
    static std::mutex mutex;
    static auto* abandoned = new std::vector<std::unique_ptr<QProcess>>();
    std::lock_guard lock(mutex);
    abandoned->push_back(std::move(process));
}

}  // namespace orvane
