/*
 * Builds server entries and scripted probe answers for tests of the server list. server() and
 * with_latency() make entries with chosen ports, tiers, cities and latencies. A test fills
 * TargetUdpClient first; ping_server then looks the target up and waits out its delay on the
 * caller's own executor, so results arrive when the test runs that executor.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "vpn/server_key.hpp"
#include "vpn/udp_client.hpp"

namespace kestrune::testing {

// A list entry with the fields the list reads; nullopt leaves a field out.
inline app::ServerInfo server(std::string name, std::optional<std::string> ip = "10.0.0.1",
                              std::optional<std::int64_t> ping_port = std::nullopt,
                              std::optional<std::int64_t> tier = std::nullopt,
                              std::optional<std::string> city = std::nullopt,
                              std::optional<std::uint64_t> latency = std::nullopt) {
  app::ServerRecord record{.name = name, .country_code = "JP", .country = "Japan", .city = city, .ip = ip};
  // The cast narrows to 16 bits unchecked, so a port must lie in 0 to 65535: 65536 would become 0.
  if (ping_port) record.ping_port = static_cast<std::uint16_t>(*ping_port);
  if (tier) record.tier = static_cast<api::models::Plan>(*tier);
  // The key comes from the name alone, so entries with equal names share a key.
  return app::ServerInfo{record, vpn::server_key(name), latency};
}

inline app::ServerInfo with_latency(app::ServerInfo entry, std::optional<std::uint64_t> latency) {
  entry.latency_ms = latency;
  return entry;
}

// Probes answered per "ip:port" after an optional delay; unknown targets time out.
// Every call is recorded, with how many probes were in flight when it began.
class TargetUdpClient final : public vpn::UdpClient {
 public:
  struct Answer {
    std::expected<std::uint64_t, vpn::UdpClientError> result;
    std::chrono::milliseconds delay{0};
  };
  std::map<std::string, Answer> answers;
  std::vector<std::string> calls;
  std::size_t in_flight = 0;
  std::size_t most_in_flight = 0;

  void answer(const std::string& target, std::uint64_t ms, std::chrono::milliseconds delay = {}) {
    // A later script for the same target replaces the earlier one.
    answers.insert_or_assign(target, Answer{ms, delay});
  }
  void fail(const std::string& target, std::chrono::milliseconds delay = {}) {
    answers.insert_or_assign(
        target, Answer{std::unexpected(vpn::UdpClientError{vpn::UdpClientError::Kind::Timeout, {}}), delay});
  }

  asio::awaitable<std::expected<vpn::ConnectionKeys, vpn::UdpClientError>> request_connection_keys(
      std::string, std::string, std::uint32_t) override {
    co_return std::unexpected(vpn::UdpClientError{vpn::UdpClientError::Kind::Timeout, {}});
  }

  asio::awaitable<std::expected<std::uint64_t, vpn::UdpClientError>> ping_server(std::string host,
                                                                                 std::uint32_t port) override {
    auto target = host + ":" + std::to_string(port);
    calls.push_back(target);
    // Counted before the first suspension, so probes that overlap are seen: two begun before
    // either ends give a peak of 2.
    most_in_flight = std::max(most_in_flight, ++in_flight);
    Answer answer{std::unexpected(vpn::UdpClientError{vpn::UdpClientError::Kind::Timeout, {}}), {}};
    // The answer is copied before the wait, so changing or clearing answers later does not affect
    // a probe already under way.
    if (auto it = answers.find(target); it != answers.end()) answer = it->second;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(answer.delay);
    // Even a zero delay suspends here, so a probe does not finish inside the call that began it.
    co_await timer.async_wait(asio::use_awaitable);
    --in_flight;
    co_return answer.result;
  }
};

}  // namespace kestrune::testing
