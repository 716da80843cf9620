#include <benchmark/benchmark.h>
#include <time.h>

#include <optional>

#include "core/monitor.h"
#include "net/http_client.h"
#include "support/fake_game_api.h"
#include "support/fake_server_query.h"
#include "support/manual_clock.h"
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

namespace {

using namespace std::chrono_literals;

// Processor time of this thread, which makes the monitor's calls (the servers run on their own).
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A minute of monitoring a server whose state does not change: sixty passes, the clock moved a
// second after each. With `query` the server answers on its query port; without, the monitor
// polls its HTTPS API every pass, as it did before it had the query port.
void monitor_minute(benchmark::State& state, bool query) {
    orvane::test::TempDir dir;
    orvane::test::FakeGameApi api;
    api.reply("QueryServerState", {{"serverGameState", {{"numConnectedPlayers", 2}, {"techTier", 3}}}});
    api.reply("EnumerateSessions", {{"sessions", orvane::Json::array({{{"sessionName", "Bench"}}})}});
    std::optional<orvane::test::FakeServerQuery> port;
    if (query) {
        port.emplace(api.port());
    }
    orvane::ConfigManager config(dir.file("server_config.json"));
    config.set("monitored_servers",
               orvane::Json::array({{{"host", "127.0.0.1"}, {"port", api.port()}, {"token", "t"}}}));
    orvane::EventBus bus;
    orvane::test::ManualClock clock;
    orvane::Monitor monitor(bus, config, clock);
    for (int pass = 0; pass < 5; ++pass) {
        monitor._pass();  // the first passes learn what the server has
    }
    for (auto _ : state) {
        const double begin = thread_cpu_seconds();
        for (int second = 0; second < 60; ++second) {
            monitor._pass();
            clock.advance(1s);
        }
        state.SetIterationTime(thread_cpu_seconds() - begin);
    }
}

void monitor_minute_with_query_port(benchmark::State& state) {
    monitor_minute(state, true);
}
BENCHMARK(monitor_minute_with_query_port)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void monitor_minute_with_query_port_baseline(benchmark::State& state) {
    monitor_minute(state, false);
}
BENCHMARK(monitor_minute_with_query_port_baseline)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One API call over a kept connection and TLS session, against a new connection for each.
orvane::HttpRequest state_request(int port) {
    orvane::HttpRequest request;
    request.method = "POST";
    request.url = "https://127.0.0.1:" + std::to_string(port) + "/api/v1";
    request.body = R"({"function":"QueryServerState","data":{}})";
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}};
    request.verify_tls = false;
    return request;
}

void api_call_kept_connection(benchmark::State& state) {
    orvane::test::FakeGameApi api;
    api.reply("QueryServerState", {{"serverGameState", {{"numConnectedPlayers", 2}}}});
    const orvane::HttpRequest request = state_request(api.port());
    orvane::HttpSession session;
    for (auto _ : state) {
        const double begin = thread_cpu_seconds();
        benchmark::DoNotOptimize(session.perform(request));
        state.SetIterationTime(thread_cpu_seconds() - begin);
    }
}
BENCHMARK(api_call_kept_connection)->UseManualTime()->Unit(benchmark::kMicrosecond);

void api_call_kept_connection_baseline(benchmark::State& state) {
    orvane::test::FakeGameApi api;
    api.reply("QueryServerState", {{"serverGameState", {{"numConnectedPlayers", 2}}}});
    const orvane::HttpRequest request = state_request(api.port());
    for (auto _ : state) {
        const double begin = thread_cpu_seconds();
        benchmark::DoNotOptimize(orvane::HttpClient().perform(request));
        state.SetIterationTime(thread_cpu_seconds() - begin);
    }
}
BENCHMARK(api_call_kept_connection_baseline)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
