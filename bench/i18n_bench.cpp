#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "core/i18n.h"

namespace {

// What one English lookup with an argument costs, against the bare hash lookup and copy it rests on.
void lookup(benchmark::State& state) {
    orvane::set_language("en");
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvane::_("👤 玩家加入，当前在线: {}", 3));
    }
    orvane::set_language("zh-CN");
}
BENCHMARK(lookup);

void lookup_baseline(benchmark::State& state) {
    const std::unordered_map<std::string, std::string> rows = {
        {"👤 玩家加入，当前在线: {}", "👤 Player joined, online: {}"}};
    for (auto _ : state) {
        const auto found = rows.find("👤 玩家加入，当前在线: {}");
        const std::string& row = found->second;
        const size_t at = row.find("{}");
        std::string text = row.substr(0, at) + std::to_string(3) + row.substr(at + 2);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(lookup_baseline);

}  // namespace
