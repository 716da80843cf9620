/*
 * Times translated lookups, with and without a number to fill in, against a hash map find that
 * builds the English text by hand. The lookup benchmarks switch to English before their timed loop
 * and to zh-CN after it, so neither switch is timed.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "core/i18n.h"

namespace {

constexpr const char* kPlain = "✅ 备份完成";
constexpr const char* kFilled = "👤 玩家加入，当前在线: {}";

// An English lookup of a text without placeholders, against the bare hash lookup and copy it
// rests on.
void lookup_plain(benchmark::State& state) {
    orvane::set_language("en");
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvane::_(kPlain));
    }
    orvane::set_language("zh-CN");
}
BENCHMARK(lookup_plain);

void lookup_plain_baseline(benchmark::State& state) {
    const std::unordered_map<std::string_view, std::string> rows = {{kPlain, "✅ Backup complete"}};
    for (auto _ : state) {
        // Copied rather than referenced, so the baseline also pays for a new string on each pass.
        std::string text = rows.find(kPlain)->second;
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(lookup_plain_baseline);

// The same with one number to fill in.
void lookup(benchmark::State& state) {
    orvane::set_language("en");
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvane::_(kFilled, 3));
    }
    orvane::set_language("zh-CN");
}
BENCHMARK(lookup);

void lookup_baseline(benchmark::State& state) {
    const std::unordered_map<std::string_view, std::string> rows = {{kFilled, "👤 Player joined, online: {}"}};
    for (auto _ : state) {
        const std::string& row = rows.find(kFilled)->second;
        const size_t at = row.find("{}");
        // `at + 2` skips both braces: "online: {}" becomes "online: 3".
        std::string text = row.substr(0, at) + std::to_string(3) + row.substr(at + 2);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(lookup_baseline);

}  // namespace
