// Prints the figures of a whole-list probe pass over 1,000 servers, each with its target:
// how far the measured latencies are from the round trips the network saw, whether the
// automatic choice takes the truly fastest server, and how long the pass takes against the
// slowest responder; then the datagrams sent when servers share addresses, and what the page
// costs per result: the latency overlay it publishes during a pass against a full redraw.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "app/commands.hpp"
#include "app/store.hpp"
#include "components/server_list/latency_probe.hpp"
#include "components/server_list/server_list_feed.hpp"
#include "components/server_list/server_list_view.hpp"
#include "i18n/translations.hpp"
#include "platform/datagram_batches.hpp"
#include "platform/datagram_stamps.hpp"
#include "platform/open_files.hpp"
#include "shell/bridge.hpp"
#include "timed_responders.hpp"
#include "vpn/server_key.hpp"

namespace {

using namespace kestrune;

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
constexpr std::size_t server_count = 1000;
constexpr std::uint16_t probe_port = 47950;
constexpr double allowed_error_ms = 2.0;
constexpr double allowed_pass_overhead_ms = 25.0;

std::string loopback(std::size_t i) { return fmt::format("127.77.{}.{}", i / 250, i % 250 + 1); }

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

std::vector<app::ServerInfo> servers_on(const std::vector<std::string>& addresses) {
  std::vector<app::ServerInfo> servers;
  for (std::size_t i = 0; i < server_count; ++i) {
    auto name = fmt::format("Server {}", i);
    app::ServerRecord record{.tier = static_cast<api::models::Plan>(i % 4 + 1),
                             .name = name,
                             .country_code = "DE",
                             .country = "Germany",
                             .city = fmt::format("City {}", i % 40),
                             .ip = addresses[i % addresses.size()],
                             .ping_port = probe_port};
    servers.push_back({record, vpn::server_key(name), std::nullopt});
  }
  return servers;
}

// Distinct holds from 5 to 250 ms in no list order: the fastest two a millisecond apart,
// the rest a quarter of a millisecond apart from 6.5 ms on.
std::vector<microseconds> accuracy_delays() {
  std::vector<microseconds> delays(server_count);
  for (std::size_t i = 0; i < server_count; ++i) {
    const std::size_t rank = (i * 7919 + 123) % server_count;
    if (rank == 0) {
      delays[i] = microseconds(5000);
    } else if (rank == 1) {
      delays[i] = microseconds(6000);
    } else {
      delays[i] = microseconds(6500 + static_cast<long>((rank - 2) * 243'500 / (server_count - 3)));
    }
  }
  return delays;
}

struct Pass {
  double milliseconds = 0;
  // From the start to the page's view sorted by the pass's latencies, sent to the view.
  double sorted_milliseconds = 0;
  std::vector<app::ServerInfo> servers;
  std::optional<std::int64_t> selected;
};

// One whole-list pass on an app thread whose store publishes after each turn to a view through
// the bridge; with the page open, the server list page's feed publishes as the page runs it.
Pass run_pass(const std::vector<std::string>& addresses, std::shared_ptr<platform::DatagramStamps> stamps,
              std::shared_ptr<platform::DatagramBatches> batches, bool page_open = true) {
  asio::io_context app_io;
  asio::thread_pool pool(1);
  app::Store store(app::StoreInit{}, app_io.get_executor());
  store.set_servers(servers_on(addresses));
  app::CommandRegistry commands;
  shell::Bridge bridge(store, commands);
  Clock::time_point ended;
  Clock::time_point sorted;
  std::size_t sent_bytes = 0;
  bridge.attach([&](const std::string& message) {
    sent_bytes += message.size();
    if (ended != Clock::time_point{} && sorted == Clock::time_point{} &&
        message.find("\"pages\"") != std::string::npos) {
      sorted = Clock::now();
    }
  });
  components::ServerListState state;
  std::optional<components::ServerListFeed> feed;
  if (page_open) {
    feed.emplace(store, state, [&](nlohmann::json view) { store.set_page_state("server_list", std::move(view)); });
    feed->rebuild();
  }
  store.flush();
  auto udp = std::make_shared<vpn::NetworkUdpClient>(vpn::UdpTimeouts{}, std::move(stamps), std::move(batches));
  components::ProbeServices services{&store, udp, nullptr, pool.get_executor()};

  const auto started = Clock::now();
  // The pass ends when every result is written and the choice made; the page's sorted view
  // is built and sent after.
  if (feed) feed->pass_started();
  asio::co_spawn(app_io, components::probe_all_servers(services), [&](std::exception_ptr) {
    ended = Clock::now();
    if (feed) feed->pass_ended();
  });
  app_io.run();
  const auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - started).count(); };
  Pass pass{ms(ended), page_open ? ms(sorted) : ms(ended), store.servers(), store.selected_server()};
  pool.join();
  return pass;
}

struct Accuracy {
  double median_error = 0;
  double worst_error = 0;
  std::size_t unmeasured = 0;
  bool picked_fastest = false;
  // How much slower the chosen server truly was, when it was not the fastest; the figures are
  // whole milliseconds, so servers within the same one cannot be told apart.
  double picked_slower_by = 0;
  bool same_whole_millisecond = false;
  double slowest_ms = 0;
  double pass_ms = 0;
  double sorted_ms = 0;
};

// Reported minus true latency per server, the choice against the truly fastest, the pass
// against the slowest true round trip.
Accuracy judge(const Pass& pass, const std::vector<bench::TimedResponders::Answered>& truth) {
  Accuracy a;
  a.pass_ms = pass.milliseconds;
  a.sorted_ms = pass.sorted_milliseconds;
  std::vector<double> errors;
  std::optional<std::size_t> fastest;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const auto& latency = pass.servers[i].latency_ms;
    if (!truth[i].round_trip || !app::is_measurement(latency)) {
      ++a.unmeasured;
      continue;
    }
    const double true_ms = std::chrono::duration<double, std::milli>(*truth[i].round_trip).count();
    errors.push_back(static_cast<double>(*latency) - true_ms);
    a.slowest_ms = std::max(a.slowest_ms, true_ms);
    if (!fastest || *truth[i].round_trip < *truth[*fastest].round_trip) fastest = i;
  }
  std::sort(errors.begin(), errors.end(), [](double x, double y) { return std::abs(x) < std::abs(y); });
  if (!errors.empty()) {
    a.median_error = errors[errors.size() / 2];
    a.worst_error = errors.back();
  }
  a.picked_fastest = fastest && pass.selected == pass.servers[*fastest].key;
  if (fastest && !a.picked_fastest) {
    const auto ms = [](std::chrono::nanoseconds t) { return std::chrono::duration<double, std::milli>(t).count(); };
    for (std::size_t i = 0; i < truth.size(); ++i) {
      if (pass.selected != pass.servers[i].key || !truth[i].round_trip) continue;
      a.picked_slower_by = ms(*truth[i].round_trip) - ms(*truth[*fastest].round_trip);
      a.same_whole_millisecond = std::floor(ms(*truth[i].round_trip)) == std::floor(ms(*truth[*fastest].round_trip));
    }
  }
  return a;
}

std::string choice_text(const Accuracy& a) {
  if (a.picked_fastest) return "took the fastest";
  return fmt::format("MISSED the fastest, took one {:.2f} ms slower{}", a.picked_slower_by,
                     a.same_whole_millisecond ? " (the same whole millisecond)" : "");
}

void accuracy_and_pass() {
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < server_count; ++i) addresses.push_back(loopback(i));
  const auto delays = accuracy_delays();
  bench::TimedResponders responders(addresses, probe_port, delays);
  const auto slowest_hold = std::chrono::duration<double, std::milli>(*std::max_element(delays.begin(), delays.end()));

  struct Mode {
    const char* name;
    std::shared_ptr<platform::DatagramStamps> stamps;
    std::shared_ptr<platform::DatagramBatches> batches;
    bool page_open;
    int passes;
  };
  // The first passes of this process are the stamped ones: a first pass pays for warming
  // the allocator and the kernel's tables, and is judged like the rest.
  const auto kernel = platform::system_datagram_stamps();
  const auto batched = platform::system_datagram_batches();
  const Mode modes[] = {{"kernel stamps, list page open", kernel, batched, true, 5},
                        {"kernel stamps, no page redrawing", kernel, batched, false, 3},
                        {"own clock, one datagram per call (fall-back), list page open",
                         std::make_shared<platform::NoDatagramStamps>(), nullptr, true, 2}};
  for (const auto& mode : modes) {
    double worst_error = 0;
    double worst_overhead = -1e9;
    double worst_sorted = -1e9;
    bool always_fastest = true;
    std::vector<double> medians;
    for (int p = 0; p < mode.passes; ++p) {
      responders.reset();
      const auto pass = run_pass(addresses, mode.stamps, mode.batches, mode.page_open);
      const auto a = judge(pass, responders.answered());
      const double overhead = a.pass_ms - a.slowest_ms;
      fmt::print(
          "  {} pass {}: {:.1f} ms, slowest round trip {:.1f} ms (hold {:.1f} ms), reported minus true: median "
          "{:+.2f} ms, worst {:+.2f} ms, {} unmeasured, automatic choice {}; sorted view sent at {:.1f} ms\n",
          mode.name, p + 1, a.pass_ms, a.slowest_ms, slowest_hold.count(), a.median_error, a.worst_error, a.unmeasured,
          choice_text(a), a.sorted_ms);
      worst_error = std::max(worst_error, std::abs(a.worst_error) + (a.unmeasured ? 1e9 : 0));
      worst_overhead = std::max(worst_overhead, overhead);
      worst_sorted = std::max(worst_sorted, a.sorted_ms - a.slowest_ms);
      always_fastest = always_fastest && a.picked_fastest;
      medians.push_back(a.median_error);
    }
    std::sort(medians.begin(), medians.end());
    fmt::print("{} servers, {}, {} passes:\n", server_count, mode.name, mode.passes);
    fmt::print("  worst |reported - true| {:.2f} ms (target <= {:.0f} ms): {}; median of pass medians {:+.2f} ms\n",
               worst_error, allowed_error_ms, verdict(worst_error <= allowed_error_ms), medians[medians.size() / 2]);
    fmt::print("  automatic choice took the truly fastest server in every pass (target: yes): {}\n",
               verdict(always_fastest));
    fmt::print("  longest pass minus slowest round trip {:.1f} ms (target <= {:.0f} ms, first pass included): {}\n",
               worst_overhead, allowed_pass_overhead_ms, verdict(worst_overhead <= allowed_pass_overhead_ms));
    if (mode.page_open)
      fmt::print("  (the sorted view reached the bridge at most {:.1f} ms after the slowest round trip)\n",
                 worst_sorted);
  }
}

void shared_addresses() {
  std::vector<std::string> shared;
  for (std::size_t i = 0; i < 10; ++i) shared.push_back(loopback(i));
  std::vector<microseconds> delays;
  for (std::size_t i = 0; i < shared.size(); ++i) delays.push_back(microseconds(10'000 * i));
  bench::TimedResponders responders(shared, probe_port, delays);
  const auto pass = run_pass(shared, platform::system_datagram_stamps(), platform::system_datagram_batches());
  std::size_t datagrams = 0;
  for (const auto& a : responders.answered()) datagrams += a.probes;
  std::size_t measured = 0;
  for (const auto& s : pass.servers) measured += app::is_measurement(s.latency_ms) ? 1 : 0;
  fmt::print("{} servers sharing 10 addresses: {} datagrams (target 10): {}; pass {:.1f} ms, {} measured\n",
             server_count, datagrams, verdict(datagrams == shared.size()), pass.milliseconds, measured);
}

// What the page publishes per result, through the bridge as text: the latency overlay of a
// pass against the full redraw it replaces.
void publishing_per_result() {
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < server_count; ++i) addresses.push_back(loopback(i));
  for (bool in_pass : {true, false}) {
    app::Store store(app::StoreInit{});
    store.set_servers(servers_on(addresses));
    app::CommandRegistry commands;
    shell::Bridge bridge(store, commands);
    std::size_t bytes = 0;
    bridge.attach([&](const std::string& message) { bytes = message.size(); });
    components::ServerListState state;
    components::ServerListFeed feed(store, state,
                                    [&](nlohmann::json view) { store.set_page_state("server_list", std::move(view)); });
    feed.rebuild();
    store.flush();
    if (in_pass) feed.pass_started();
    std::vector<double> times;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < server_count; ++i) {
      const auto started = Clock::now();
      const std::size_t position[] = {(i * 7919) % server_count};  // results arrive in no particular order
      store.set_latencies_at(position, (i * 37) % 400);
      store.flush();
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      largest = std::max(largest, bytes);
    }
    std::sort(times.begin(), times.end());
    double total = 0;
    for (auto t : times) total += t;
    fmt::print(
        "{} of {} servers after each of {} results: mean {:.3f} ms, median {:.3f} ms, worst {:.3f} ms per "
        "result (largest message {} KB)\n",
        in_pass ? "latency overlay during a pass" : "full redraw outside a pass", server_count, server_count,
        total / times.size(), times[times.size() / 2], times.back(), largest / 1024);
  }
}

}  // namespace

int main() {
  if (auto limit = platform::raise_open_file_limit()) {
    fmt::print("open-file limit: {} (hard {})\n", limit->soft, limit->hard);
  }
  accuracy_and_pass();
  shared_addresses();
  publishing_per_result();
  return 0;
}
