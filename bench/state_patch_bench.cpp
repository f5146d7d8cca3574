// State change → patch delivered to a view, with 1,000 servers held in the state.
// Reports the time of one turn (write, flush, encode, hand to the view) and the patch size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/store.hpp"
#include "shell/bridge.hpp"

namespace {

using namespace kestrune;

std::vector<app::ServerInfo> server_list(int count) {
  std::vector<app::ServerInfo> servers;
  for (int i = 0; i < count; ++i) {
    app::ServerRecord record{.tier = static_cast<api::models::Plan>(1 + i % 4),
                             .name = fmt::format("Tokyo {:04}", i),
                             .country = "JP",
                             .city = "Tokyo",
                             .ip = fmt::format("127.0.{}.{}", i / 250, i % 250 + 2),
                             .port = static_cast<std::uint16_t>(40000 + i),
                             .ping_port = static_cast<std::uint16_t>(41000 + i)};
    servers.push_back({.record = std::move(record),
                       .key = 6'000'000'000'000'000'000 + i,
                       .latency_ms = static_cast<std::uint64_t>(20 + i % 200)});
  }
  return servers;
}

struct Harness {
  app::Store store{[] {
    app::StoreInit init;
    init.has_access_token = true;
    return init;
  }()};
  app::CommandRegistry commands;
  shell::Bridge bridge{store, commands};
  std::size_t last_bytes = 0;
  Harness() {
    store.set_servers(server_list(1000));
    store.flush();
    bridge.attach([this](const std::string& message) {
      last_bytes = message.size();
      benchmark::DoNotOptimize(message.data());
    });
  }
};

// The once-a-second traffic figures while connected: the commonest patch.
void TrafficUpdate(benchmark::State& state) {
  Harness h;
  std::int64_t n = 0;
  for (auto _ : state) {
    h.store.set_traffic(
        {.upload_total = ++n * 1400, .download_total = n * 9000, .memory = 52'000'000, .connections = 7});
    h.store.flush();
  }
  state.counters["patch_bytes"] = static_cast<double>(h.last_bytes);
}
BENCHMARK(TrafficUpdate)->Unit(benchmark::kMicrosecond);

// One measured latency: only the latencies travel, not the records.
void LatencyUpdate(benchmark::State& state) {
  Harness h;
  std::uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    h.store.set_server_latency(6'000'000'000'000'000'000 + static_cast<std::int64_t>(n % 1000), 30 + n % 97);
    h.store.flush();
  }
  state.counters["patch_bytes"] = static_cast<double>(h.last_bytes);
}
BENCHMARK(LatencyUpdate)->Unit(benchmark::kMicrosecond);

// A page (re)connecting: the whole state.
void WholeState(benchmark::State& state) {
  Harness h;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto view = h.bridge.attach([&](const std::string& message) { bytes = message.size(); });
    h.bridge.detach(view);
  }
  state.counters["patch_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(WholeState)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
