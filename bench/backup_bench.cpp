/*
 * Times BackupService against a plain `cp -a` of the same generated save folder. Both benchmarks
 * read one shared tree, built on first use and before either timed loop, so laying it out is not
 * measured. Each pass first deletes what the previous pass wrote, and that deletion counts towards
 * the time on both sides.
 */
#include <benchmark/benchmark.h>

#include <QDir>
#include <cstdlib>
#include <fstream>
#include <random>

#include "core/backup_manager.h"
#include "support/temp_dir.h"

namespace {

// A save folder the size of a long-running world: rotating autosaves of a few MB, blueprints,
// and a server configuration, about 200 MB in all.
struct SaveTree {
    orvane::test::TempDir dir;
    SaveTree() {
        std::mt19937 random(7);
        std::string chunk(1 << 20, '\0');
        for (char& c : chunk) {
            // The fixed seed gives the same bytes in every run; random bytes leave a compressor
            // little to gain.
            c = char(random());
        }
        const auto write = [&](const std::string& name, int megabytes) {
            // std::ofstream creates no folders, so the file is first laid out through `dir`.
            dir.write(name, "");
            std::ofstream out(dir.file(name), std::ios::binary);
            for (int i = 0; i < megabytes; ++i) {
                out.write(chunk.data(), std::streamsize(chunk.size()));
            }
        };
        for (int i = 0; i < 36; ++i) {
            // Sizes cycle through 5, 6 and 7 MB: 12 rounds of 18 MB make 216 MB.
            write("saves/server/World_autosave_" + std::to_string(i) + ".sav", 5 + i % 3);
        }
        for (int i = 0; i < 40; ++i) {
            write("saves/blueprints/World/part_" + std::to_string(i) + ".sbp", 0);
        }
        dir.write("root/server/FactoryGame/Saved/Config/LinuxServer/Game.ini",
                  "[/Script/Engine.GameSession]\nMaxPlayers=4\n");
    }
};

SaveTree& tree() {
    static SaveTree instance;
    return instance;
}

void backup_run(benchmark::State& state) {
    orvane::test::TempDir target;
    orvane::ConfigManager config(target.file("server_config.json"));
    config.set("install_path", tree().dir.file("root"));
    config.set("save_game_path", tree().dir.file("saves"));
    config.set("backup_retain", 1);
    config.set(
        "backup_locations",
        orvane::Json::array({{{"type", "local"}, {"path", target.file("backups")}, {"enabled", true}}}));
    orvane::EventBus bus;
    orvane::BackupService backup(bus, config);
    for (auto _ : state) {
        QDir(QString::fromStdString(target.file("backups"))).removeRecursively();
        backup.perform_backup();
    }
}
BENCHMARK(backup_run)->Unit(benchmark::kMillisecond)->Iterations(5);

void backup_run_baseline(benchmark::State& state) {
    orvane::test::TempDir target;
    const std::string command = "cp -a '" + tree().dir.file("saves") + "' '" + target.file("copy") + "'";
    for (auto _ : state) {
        // Needed before each copy: with `copy` already there, cp would put the tree inside it as
        // `copy/saves`.
        QDir(QString::fromStdString(target.file("copy"))).removeRecursively();
        benchmark::DoNotOptimize(std::system(command.c_str()));
    }
}
BENCHMARK(backup_run_baseline)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
