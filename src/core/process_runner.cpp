#include "core/process_runner.h"

#include <QString>

namespace orvane {
namespace {

void deliver(const char* begin, size_t length, const std::function<void(const std::string&)>& on_line) {
    const QString line = QString::fromUtf8(begin, qsizetype(length)).trimmed();
    if (!line.isEmpty()) {
        on_line(line.toStdString());
    }
}

}  // namespace

std::unique_ptr<RunningProcess> start_process(const ProcessSpec& command, std::string& error) {
    return platform::OutputProcess::start(
        {command.program, command.args, command.working_dir, command.outlive_manager}, error);
}

ReadEnd read_output_lines(RunningProcess& process, std::stop_token stop,
                          const std::function<void(const std::string&)>& on_line) {
    const std::stop_callback wake_on_stop(stop, [&process] { process.wake(); });
    std::string pending;
    for (;;) {
        if (stop.stop_requested()) {
            return ReadEnd::stop_requested;
        }
        const size_t before = pending.size();
        const RunningProcess::Read read = process.read(pending);
        if (read == RunningProcess::Read::woken) {
            continue;  // the loop's own test tells a stop from a stray wake
        }
        if (read == RunningProcess::Read::ended) {
            // What the process wrote last may lack its line feed.
            deliver(pending.data(), pending.size(), on_line);
            return ReadEnd::exited;
        }
        // Every complete line of the chunk, in one pass; the rest waits for its line feed.
        size_t start = 0;
        for (size_t end = pending.find('\n', before); end != std::string::npos;
             end = pending.find('\n', start)) {
            deliver(pending.data() + start, end - start, on_line);
            start = end + 1;
        }
        pending.erase(0, start);
    }
}

int exit_code_of(RunningProcess& process) {
    return process.wait_for_exit();
}

bool ended_by_sigkill(int exit_code) {
    return platform::ended_by_sigkill(exit_code);
}

void abandon_running_process(std::unique_ptr<RunningProcess> process) {
    process.reset();  // closes only our end of its output; the program runs on
}

}  // namespace orvane
