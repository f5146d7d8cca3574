#include "components/server_list/latency_probe.hpp"

#include <optional>
#include <tuple>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async/blocking.hpp"
#include "components/server_display/server_display.hpp"
#include "components/server_list/probe_plan.hpp"
#include "log/log.hpp"
#include "vpn/server_key.hpp"

namespace kestrune::components {
namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

struct ProbeResult {
  std::vector<std::size_t> positions;
  std::uint64_t value = app::latency_timeout;
};
using ResultChannel = asio::experimental::channel<void(std::error_code, ProbeResult)>;

asio::awaitable<void> deliver(std::shared_ptr<ResultChannel> channel, ProbeResult result) {
  const std::error_code no_error;
  auto sent = co_await channel->async_send(no_error, std::move(result), use_tuple);
  (void)sent;  // only a closed channel refuses, and then nobody is listening
}

asio::awaitable<void> probe_group(std::shared_ptr<vpn::UdpClient> udp, std::shared_ptr<ResultChannel> channel,
                                  ProbeTarget target, std::vector<std::size_t> positions, bool logged) {
  // Formatted only when the lines are written: a pass runs a thousand of these at once.
  logged = logged && spdlog::should_log(spdlog::level::debug);
  const auto shown = logged ? positions_text(positions) : std::string();
  if (logged) spdlog::debug("Pinging {}:{} for servers: {}", target.ip, target.port, shown);
  auto answer = co_await udp->ping_server(target.ip, target.port);
  ProbeResult result{std::move(positions), app::latency_timeout};
  if (answer) {
    if (logged) spdlog::debug("Ping success: {}:{} - {}ms (servers: {})", target.ip, target.port, *answer, shown);
    result.value = *answer;
  } else if (logged) {
    spdlog::debug("Ping failed: {}:{} - {} (servers: {})", target.ip, target.port, answer.error().display(), shown);
  }
  co_await deliver(std::move(channel), std::move(result));
}

// Starts every probe of the plan at once and writes each result as it arrives, one write
// per result; ends when all results are in.
asio::awaitable<void> run_plan(app::Store& store, std::shared_ptr<vpn::UdpClient> udp, ProbePlan plan, bool logged) {
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<ResultChannel>(executor, plan.channel_capacity());
  const auto expected = plan.messages();
  for (auto& [target, positions] : plan.groups) {
    asio::co_spawn(executor, probe_group(udp, channel, target, std::move(positions), logged), asio::detached);
  }
  if (!plan.no_address.empty()) {
    // No address, nothing to send: these are timed out without any traffic.
    ProbeResult unreachable{std::move(plan.no_address), app::latency_timeout};
    asio::co_spawn(executor, deliver(channel, std::move(unreachable)), asio::detached);
  }
  for (std::size_t received = 0; received < expected;) {
    auto [error, result] = co_await channel->async_receive(use_tuple);
    if (error) co_return;
    store.set_latencies_at(result.positions, result.value);
    ++received;
    // Results already waiting are written in this same turn, each in its own write, so the
    // page redraws once for all of them instead of once per result.
    bool closed = false;
    auto write = [&](std::error_code ec, ProbeResult waiting) {
      closed = static_cast<bool>(ec);
      if (!closed) store.set_latencies_at(waiting.positions, waiting.value);
    };
    while (received < expected && channel->try_receive(write)) {
      if (closed) co_return;
      ++received;
    }
  }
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
