#include "components/server_list/latency_probe.hpp"

#include <string>
#include <utility>
#include <vector>

#include <asio/use_awaitable.hpp>

#include "async/blocking.hpp"
#include "components/server_display/server_display.hpp"
#include "components/server_list/probe_plan.hpp"
#include "log/log.hpp"
#include "vpn/server_key.hpp"

namespace kestrune::components {
namespace {

// Sends every probe of the plan at once and writes each result as it arrives, one write per
// result; results that come in together are written in the same turn, so the page redraws
// once for all of them. Ends when all results are in.
asio::awaitable<void> run_plan(app::Store& store, std::shared_ptr<vpn::UdpClient> udp, ProbePlan plan, bool logged) {
  // Formatted only when the lines are written: a pass probes a thousand servers at once.
  logged = logged && spdlog::should_log(spdlog::level::debug);
  std::vector<vpn::ProbeDestination> destinations;
  std::vector<std::vector<std::size_t>> positions;
  std::vector<std::string> shown;
  destinations.reserve(plan.groups.size());
  positions.reserve(plan.groups.size());
  for (auto& [target, group] : plan.groups) {
    if (logged) {
      shown.push_back(positions_text(group));
      spdlog::debug("Pinging {}:{} for servers: {}", target.ip, target.port, shown.back());
    }
    destinations.push_back({target.ip, target.port});
    positions.push_back(std::move(group));
  }
  // No address, nothing to send: these are timed out without any traffic.
  if (!plan.no_address.empty()) store.set_latencies_at(plan.no_address, app::latency_timeout);
  auto write = [&](std::size_t i, vpn::ProbeOutcome answer) {
    const auto& target = destinations[i];
    if (logged) {
      if (answer) {
        spdlog::debug("Ping success: {}:{} - {}ms (servers: {})", target.host, target.port, *answer, shown[i]);
      } else {
        spdlog::debug("Ping failed: {}:{} - {} (servers: {})", target.host, target.port, answer.error().display(),
                      shown[i]);
      }
    }
    store.set_latencies_at(positions[i], answer ? *answer : app::latency_timeout);
  };
  co_await udp->ping_servers(destinations, write);
}

asio::awaitable<void> choose_best(const ProbeServices& services) {
  auto& store = *services.store;
  if (!store.auto_select()) co_return;
  // Only what the log line needs is copied: the list may change while the save runs.
  const auto& servers = store.servers();
  auto best = best_server(servers);
  if (!best) co_return;
  const auto name = servers[*best].record.name;
  const auto latency_ms = *servers[*best].latency_ms;
  const auto key = vpn::server_key(name);
  store.set_selected_server(key);
  if (services.settings) {
    services.settings->set_last_server_id(key);
    auto settings = services.settings;
    // The store reports a failed save itself; the choice stands either way.
    auto save = [settings] { (void)settings->save(); };
    co_await async::run_blocking(services.pool, std::move(save));
  }
  spdlog::info("Auto-selected best server: {} ({}ms)", name.value_or("unknown"), latency_ms);
}

}  // namespace

asio::awaitable<void> probe_all_servers(ProbeServices services) {
  if (services.store->servers().empty()) co_return;
  auto plan = plan_probes(services.store->servers());
  co_await run_plan(*services.store, services.udp, std::move(plan), true);
  co_await choose_best(services);
}

asio::awaitable<void> probe_servers_at(ProbeServices services, std::vector<app::ServerInfo> servers,
                                       std::vector<std::size_t> positions) {
  if (servers.empty()) co_return;
  services.store->set_latencies_at(positions, std::nullopt);
  auto plan = plan_probes(servers, positions);
  co_await run_plan(*services.store, services.udp, std::move(plan), false);
}

}  // namespace kestrune::components
