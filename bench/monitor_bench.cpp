#include <benchmark/benchmark.h>

#include "core/monitor.h"
#include "net/http_client.h"
#include "support/fake_game_api.h"
#include "support/temp_dir.h"

namespace {

// One pass of the monitor against a local answering server, against the bare API call it makes.
void monitor_pass(benchmark::State& state) {
    orvane::test::TempDir dir;
    orvane::test::FakeGameApi api;
    api.reply("QueryServerState", {{"serverGameState", {{"numConnectedPlayers", 2}, {"techTier", 3}}}});
    orvane::ConfigManager config(dir.file("server_config.json"));
    config.set("monitored_servers",
               orvane::Json::array({{{"host", "127.0.0.1"}, {"port", api.port()}, {"token", "t"}}}));
    orvane::EventBus bus;
    orvane::Monitor monitor(bus, config);
    for (auto _ : state) {
        monitor._pass();
    }
}
BENCHMARK(monitor_pass)->Unit(benchmark::kMicrosecond);

void monitor_pass_baseline(benchmark::State& state) {
    orvane::test::FakeGameApi api;
    api.reply("QueryServerState", {{"serverGameState", {{"numConnectedPlayers", 2}, {"techTier", 3}}}});
    orvane::HttpRequest request;
    request.method = "POST";
    request.url = "https://127.0.0.1:" + std::to_string(api.port()) + "/api/v1";
    request.body = R"({"function":"QueryServerState","data":{}})";
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}};
    request.verify_tls = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvane::HttpClient().perform(request));
    }
}
BENCHMARK(monitor_pass_baseline)->Unit(benchmark::kMicrosecond);

}  // namespace
