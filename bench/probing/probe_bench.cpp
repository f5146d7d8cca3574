// Prints the figures of a probe pass over 1,000 servers: its duration against the slowest
// responder's delay, the datagrams sent when servers share addresses, and the time to
// redraw the latency view of 1,000 servers after each of 1,000 results.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "app/store.hpp"
#include "components/server_list/latency_probe.hpp"
#include "components/server_list/server_list_view.hpp"
#include "i18n/translations.hpp"
#include "platform/open_files.hpp"
#include "udp_responders.hpp"
#include "vpn/server_key.hpp"

namespace {

using namespace kestrune;
using Clock = std::chrono::steady_clock;
constexpr std::size_t server_count = 1000;
constexpr std::uint16_t probe_port = 47950;

std::string loopback(std::size_t i) { return fmt::format("127.77.{}.{}", i / 250, i % 250 + 1); }

std::vector<app::ServerInfo> servers_on(const std::vector<std::string>& addresses) {
  std::vector<app::ServerInfo> servers;
  for (std::size_t i = 0; i < server_count; ++i) {
    auto name = fmt::format("Server {}", i);
    nlohmann::json record = {{"name", name},
                             {"ip", addresses[i % addresses.size()]},
                             {"ping_port", probe_port},
                             {"city", fmt::format("City {}", i % 40)},
                             {"country_code", "DE"},
                             {"country", "Germany"},
                             {"tier", i % 4 + 1}};
    servers.push_back({record, vpn::server_key(name), std::nullopt});
  }
  return servers;
}

struct PassResult {
  double milliseconds = 0;
  std::size_t measured = 0;
  std::size_t timed_out = 0;
  std::size_t datagrams = 0;
};

// One whole-list pass with responders answering each address after `delay_of(i)`.
PassResult run_pass(const std::vector<std::string>& addresses, const std::function<int(std::size_t)>& delay_of) {
  asio::io_context responder_io;
  std::vector<demo::UdpServerAddress> bound;
  for (const auto& ip : addresses) bound.push_back({ip, probe_port, probe_port});
  demo::UdpResponders responders(responder_io.get_executor(), bound);
  if (auto started = responders.start(); !started) {
    fmt::print(stderr, "cannot start the responders: {}\n", started.error());
    std::exit(1);
  }
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    responders.set_behaviour(addresses[i], {std::chrono::milliseconds(delay_of(i)), 0.0});
  }
  std::thread responder_thread([&] { responder_io.run(); });

  asio::io_context app_io;
  asio::thread_pool pool(1);
  app::StoreInit init;
  init.auto_select = false;
  app::Store store(init);
  store.set_servers(servers_on(addresses));
  components::ProbeServices services{&store, std::make_shared<vpn::NetworkUdpClient>(), nullptr, pool.get_executor()};

  const auto started = Clock::now();
  asio::co_spawn(app_io, components::probe_all_servers(services), [](std::exception_ptr) {});
  app_io.run();
  PassResult result;
  result.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  for (const auto& s : store.servers()) {
    if (app::is_measurement(s.latency_ms))
      ++result.measured;
    else
      ++result.timed_out;
  }
  for (const auto& ip : addresses) result.datagrams += responders.counts(ip).probes;

  asio::post(responder_io, [&] {
    responders.stop();
    responder_io.stop();
  });
  responder_thread.join();
  pool.join();
  return result;
}

void redraw_per_result() {
  app::StoreInit init;
  init.language = i18n::Language::En;
  app::Store store(init);
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < server_count; ++i) addresses.push_back(loopback(i));
  store.set_servers(servers_on(addresses));
  const auto tr = i18n::translations(i18n::Language::En);
  components::ServerListState state;
  std::vector<double> times;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < server_count; ++i) {
    const auto started = Clock::now();
    const std::size_t position[] = {(i * 7919) % server_count};  // results arrive in no particular order
    store.set_latencies_at(position, (i * 37) % 400);
    // What the page publishes and the bridge then sends: the view, as text.
    bytes = components::server_list_view(store, state, tr).dump().size();
    store.flush();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::sort(times.begin(), times.end());
  double total = 0;
  for (auto t : times) total += t;
  fmt::print(
      "latency view of {} servers redrawn after each of {} results: mean {:.2f} ms, median {:.2f} ms, "
      "worst {:.2f} ms per update ({:.0f} updates/s; view {} KB)\n",
      server_count, server_count, total / times.size(), times[times.size() / 2], times.back(),
      1000.0 * times.size() / total, bytes / 1024);
}

// The page's way: results arrive spread over a pass as in the real one, the store redraws
// once per turn of the app thread, so a slow redraw takes several results at once.
void redraw_during_pass(const std::function<int(std::size_t)>& delay_of) {
  asio::io_context io;
  app::StoreInit init;
  init.language = i18n::Language::En;
  app::Store store(init, io.get_executor());
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < server_count; ++i) addresses.push_back(loopback(i));
  store.set_servers(servers_on(addresses));
  const auto tr = i18n::translations(i18n::Language::En);
  components::ServerListState state;
  std::size_t redraws = 0;
  Clock::time_point last_result, last_redraw;
  app::SliceSet on;
  on.set(static_cast<std::size_t>(app::Slice::ServerLatencies));
  store.watch(on, [&] {
    (void)components::server_list_view(store, state, tr).dump();
    ++redraws;
    last_redraw = Clock::now();
  });
  std::vector<std::unique_ptr<asio::steady_timer>> timers;
  for (std::size_t i = 0; i < server_count; ++i) {
    auto& timer = timers.emplace_back(std::make_unique<asio::steady_timer>(io, std::chrono::milliseconds(delay_of(i))));
    timer->async_wait([&, i](std::error_code) {
      const std::size_t position[] = {i};
      store.set_latencies_at(position, static_cast<std::uint64_t>(delay_of(i)));
      last_result = Clock::now();
    });
  }
  io.run();
  fmt::print(
      "{} results spread over a pass as above: {} redraws, the last result on screen {:.1f} ms after it "
      "arrived\n",
      server_count, redraws, std::chrono::duration<double, std::milli>(last_redraw - last_result).count());
}

}  // namespace

int main() {
  if (auto limit = platform::raise_open_file_limit()) {
    fmt::print("open-file limit: {} (hard {})\n", limit->soft, limit->hard);
  }

  std::vector<std::string> distinct;
  for (std::size_t i = 0; i < server_count; ++i) distinct.push_back(loopback(i));
  constexpr int slowest = 250;
  auto delay_of = [](std::size_t i) { return static_cast<int>(i * 7 % (slowest + 1)); };
  int max_delay = 0;
  for (std::size_t i = 0; i < server_count; ++i) max_delay = std::max(max_delay, delay_of(i));
  // Several passes: the first in a process also pays for warming the allocator and the kernel's caches.
  constexpr int passes = 5;
  std::vector<double> durations;
  PassResult pass;
  for (int i = 0; i < passes; ++i) {
    pass = run_pass(distinct, delay_of);
    durations.push_back(pass.milliseconds);
    fmt::print("  pass {}: {:.1f} ms, {} measured, {} timed out, {} datagrams\n", i + 1, pass.milliseconds,
               pass.measured, pass.timed_out, pass.datagrams);
  }
  std::sort(durations.begin(), durations.end());
  const double median = durations[durations.size() / 2];
  fmt::print(
      "{} servers on distinct addresses, {} passes: median {:.1f} ms, worst {:.1f} ms, slowest responder {} ms, "
      "median overhead {:.1f} ms (allowed 50 ms): {}\n",
      server_count, passes, median, durations.back(), max_delay, median - max_delay,
      median <= max_delay + 50 ? "within" : "OVER");

  std::vector<std::string> shared;
  for (std::size_t i = 0; i < 10; ++i) shared.push_back(loopback(i));
  auto shared_pass = run_pass(shared, [](std::size_t i) { return static_cast<int>(i * 10); });
  fmt::print("{} servers sharing 10 addresses: {} datagrams sent (expected 10), pass {:.1f} ms, {} measured\n",
             server_count, shared_pass.datagrams, shared_pass.milliseconds, shared_pass.measured);

  auto instant = run_pass(distinct, [](std::size_t) { return 0; });
  fmt::print("{} servers on distinct addresses answering at once: pass {:.1f} ms (the fixed cost of a pass)\n",
             server_count, instant.milliseconds);

  redraw_per_result();
  redraw_during_pass(delay_of);
  return 0;
}
