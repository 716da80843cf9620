#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <cstdio>

#include "config/config_manager.h"

namespace {

// A save of the default settings file, against writing the same bytes to the same folder with stdio.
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
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}
BENCHMARK(save_baseline);

}  // namespace
