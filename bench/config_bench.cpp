#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdio>

#include "config/config_manager.h"

namespace {

// A save of the default settings file, against the least a crash-safe replacement of the same
// bytes in the same folder takes: write, fdatasync, rename.
void save(benchmark::State& state) {
    QTemporaryDir dir;
    orvane::ConfigManager config(dir.filePath("server_config.json").toStdString());
    for (auto _ : state) {
        config.save();
    }
}
BENCHMARK(save);

void save_baseline(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string text = orvane::DEFAULT_CONFIG().dump(4);
    const std::string path = dir.filePath("plain.json").toStdString();
    const std::string temporary = path + ".tmp";
    for (auto _ : state) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
        ::fdatasync(fd);
        ::close(fd);
        ::rename(temporary.c_str(), path.c_str());
    }
}
BENCHMARK(save_baseline);

}  // namespace
