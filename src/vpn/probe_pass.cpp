#include "vpn/probe_pass.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kestrune::vpn {

std::chrono::nanoseconds round_trip(std::optional<platform::DatagramStamp> left,
                                    std::optional<platform::DatagramStamp> arrived, std::chrono::nanoseconds own) {
  if (left && arrived && *arrived >= *left) return *arrived - *left;
  return own;
}

namespace {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Addresses per socket. A socket's answers and send stamps wait in its receive buffer until
// read, and at a system's usual limit that buffer holds a few hundred small datagrams: a
// page redraw that keeps the program from reading must not cost answers.
constexpr std::size_t per_socket = 64;
inline constexpr int receive_buffer_bytes = 256 * 1024;
// Datagrams read per call.
constexpr std::size_t read_batch = 64;

struct Probe {
  udp::endpoint destination;
  // The destinations that share this address, and so its one datagram and its outcome.
  std::vector<std::size_t> indices;
  Clock::time_point started;
  std::optional<platform::DatagramStamp> left;
  bool done = false;
};

struct Shard {
  explicit Shard(const asio::any_io_executor& executor) : socket(executor) {}
  udp::socket socket;
  std::vector<Probe> probes;
  // Datagram number (in send order) to probe: a probe that failed to send has none.
  std::vector<std::size_t> sent_order;
  bool stamped = false;
  std::size_t waiting = 0;
};

struct Pass {
  // One slot per shard at most, so no collector waits to say it is done.
  Pass(const asio::any_io_executor& executor, std::size_t destinations, ProbeOutcomeHandler handler)
      : collected(executor, destinations + 1), on_outcome(std::move(handler)) {}
  std::vector<std::unique_ptr<Shard>> shards;
  // Says a shard has been collected (its number, which nobody needs: the channel wants one).
  asio::experimental::channel<void(std::error_code, std::size_t)> collected;
  ProbeOutcomeHandler on_outcome;
  std::shared_ptr<platform::DatagramBatches> batches;

  void finish(Shard& shard, Probe& probe, const ProbeOutcome& outcome) {
    if (probe.done) return;
    probe.done = true;
    --shard.waiting;
    for (const auto index : probe.indices) on_outcome(index, outcome);
  }
};

platform::DatagramAddress address_of(const udp::endpoint& endpoint) {
  platform::DatagramAddress address;
  address.size = static_cast<std::uint32_t>(std::min<std::size_t>(endpoint.size(), address.bytes.size()));
  std::memcpy(address.bytes.data(), endpoint.data(), address.size);
  return address;
}

std::optional<udp::endpoint> endpoint_of(const platform::DatagramAddress& address) {
  udp::endpoint endpoint;
  if (address.size == 0 || address.size > endpoint.capacity()) return std::nullopt;
  std::memcpy(endpoint.data(), address.bytes.data(), address.size);
  endpoint.resize(address.size);
  return endpoint;
}

std::uint64_t whole_milliseconds(std::chrono::nanoseconds trip) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(trip).count());
}

std::error_code open(Shard& shard, const udp& protocol, platform::DatagramBatches* batches) {
  std::error_code ec;
  shard.socket.open(protocol, ec);
  if (!ec) shard.socket.non_blocking(true, ec);
  if (ec) return ec;
  asio::socket_base::receive_buffer_size current;
  shard.socket.get_option(current, ec);
  // The system may give less than asked; then the shard is small enough for its default.
  if (!ec && current.value() < receive_buffer_bytes)
    shard.socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer_bytes), ec);
  const auto handle = static_cast<platform::SocketHandle>(shard.socket.native_handle());
  shard.stamped = batches && batches->enable(handle);
  return {};
}

const std::array<std::uint8_t, 1> probe_datagram{0x00};

// Sends every probe of the shard; one that cannot be sent ends at once with the system's error.
asio::awaitable<void> send_probes(Pass& pass, Shard& shard) {
  auto* batches = pass.batches.get();
  const auto handle = static_cast<platform::SocketHandle>(shard.socket.native_handle());
  std::vector<platform::DatagramAddress> addresses;
  if (batches) {
    addresses.reserve(shard.probes.size());
    for (const auto& probe : shard.probes) addresses.push_back(address_of(probe.destination));
  }
  std::size_t next = 0;
  while (next < shard.probes.size()) {
    std::error_code error;
    if (batches) {
      const auto started = Clock::now();
      const auto outcome = batches->send_each(handle, std::span(addresses).subspan(next), probe_datagram);
      for (std::size_t i = next; i < next + outcome.sent; ++i) {
        shard.probes[i].started = started;
        shard.sent_order.push_back(i);
      }
      next += outcome.sent;
      error = outcome.error;
    } else {
      shard.probes[next].started = Clock::now();
      shard.socket.send_to(asio::buffer(probe_datagram), shard.probes[next].destination, 0, error);
      if (!error) shard.sent_order.push_back(next++);
    }
    if (!error) continue;
    if (would_block(error)) {
      // The socket's buffer is full: a moment until the stack has passed some on.
      auto [wait_error] = co_await shard.socket.async_wait(udp::socket::wait_write, use_tuple);
      if (!wait_error) continue;
      error = wait_error;
    }
    pass.finish(shard, shard.probes[next], std::unexpected(network_error(error)));
    ++next;
  }
}

void take_departures(Pass& pass, Shard& shard) {
  if (!shard.stamped) return;
  const auto handle = static_cast<platform::SocketHandle>(shard.socket.native_handle());
  for (const auto& stamp : pass.batches->departures(handle)) {
    if (stamp.number >= shard.sent_order.size()) continue;
    auto& probe = shard.probes[shard.sent_order[stamp.number]];
    if (!probe.left) probe.left = stamp.left;
  }
}

void answered(Pass& pass, Shard& shard, const udp::endpoint& from, std::optional<platform::DatagramStamp> arrived) {
  const auto read = Clock::now();
  auto probe = std::find_if(shard.probes.begin(), shard.probes.end(),
                            [&](const Probe& p) { return !p.done && p.destination == from; });
  if (probe == shard.probes.end()) return;  // not a probed address, or already answered
  // The send stamp is queued before the answer can arrive, but may not have been taken yet.
  if (arrived && !probe->left) take_departures(pass, shard);
  const auto own = std::chrono::duration_cast<std::chrono::nanoseconds>(read - probe->started);
  pass.finish(shard, *probe, whole_milliseconds(round_trip(probe->left, arrived, own)));
}

// Reads everything waiting on the shard's socket.
void read_waiting(Pass& pass, Shard& shard) {
  take_departures(pass, shard);
  if (pass.batches) {
    const auto handle = static_cast<platform::SocketHandle>(shard.socket.native_handle());
    std::array<platform::ArrivedDatagram, read_batch> arrivals{};
    while (shard.waiting > 0) {
      auto read = pass.batches->receive_each(handle, arrivals);
      if (!read) return;  // nothing more waits (or the socket failed, and the wait says so)
      for (std::size_t i = 0; i < *read; ++i) {
        if (auto from = endpoint_of(arrivals[i].from)) answered(pass, shard, *from, arrivals[i].arrived);
      }
      if (*read < arrivals.size()) return;
    }
    return;
  }
  std::array<std::uint8_t, probe_buffer_size> buffer{};
  while (shard.waiting > 0) {
    udp::endpoint from;
    std::error_code ec;
    shard.socket.receive_from(asio::buffer(buffer), from, 0, ec);
    // Winsock reports an earlier probe's "port unreachable" on the next read of the socket.
    if (ec == asio::error::connection_reset || ec == asio::error::connection_refused) continue;
    if (ec) return;
    answered(pass, shard, from, std::nullopt);
  }
}

// Collects the shard's answers until each probe has one or `timeout` has passed.
asio::awaitable<void> collect(Pass& pass, Shard& shard, std::chrono::milliseconds timeout) {
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer deadline(shard.socket.get_executor(), timeout);
  deadline.async_wait([&shard, expired](const std::error_code& ec) {
    if (ec) return;
    *expired = true;
    shard.socket.cancel();
  });
  // Reads before each wait: answers that came in before this began, or while the last ones
  // were handled, raise no new wake-up.
  for (;;) {
    read_waiting(pass, shard);
    if (shard.waiting == 0) break;
    auto [wait_error] = co_await shard.socket.async_wait(udp::socket::wait_read, use_tuple);
    if (*expired) break;
    if (wait_error) {
      for (auto& probe : shard.probes) pass.finish(shard, probe, std::unexpected(network_error(wait_error)));
      break;
    }
  }
  deadline.cancel();
  for (auto& probe : shard.probes)
    pass.finish(shard, probe, std::unexpected(UdpClientError{UdpClientError::Kind::Timeout, {}}));
}

// Splits the destinations into shards by address family, one probe per distinct address;
// a destination that is no address ends at once.
void plan(Pass& pass, const asio::any_io_executor& executor, const std::vector<ProbeDestination>& destinations) {
  std::vector<std::pair<udp::endpoint, std::size_t>> parsed;
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    auto destination = parse_destination(destinations[i].host, destinations[i].port);
    if (!destination) {
      pass.on_outcome(i, std::unexpected(destination.error()));
      continue;
    }
    parsed.emplace_back(*destination, i);
  }
  for (const auto family : {udp::v4(), udp::v6()}) {
    std::vector<Probe> probes;
    for (const auto& [endpoint, index] : parsed) {
      if (endpoint.protocol() != family) continue;
      auto same = std::find_if(probes.begin(), probes.end(), [&](const Probe& p) { return p.destination == endpoint; });
      if (same != probes.end()) {
        same->indices.push_back(index);
      } else {
        Probe probe;
        probe.destination = endpoint;
        probe.indices.push_back(index);
        probes.push_back(std::move(probe));
      }
    }
    for (std::size_t first = 0; first < probes.size(); first += per_socket) {
      auto shard = std::make_unique<Shard>(executor);
      const auto last = std::min(probes.size(), first + per_socket);
      shard->probes.assign(std::make_move_iterator(probes.begin() + static_cast<std::ptrdiff_t>(first)),
                           std::make_move_iterator(probes.begin() + static_cast<std::ptrdiff_t>(last)));
      shard->waiting = shard->probes.size();
      pass.shards.push_back(std::move(shard));
    }
  }
}

}  // namespace

asio::awaitable<void> ping_servers(std::vector<ProbeDestination> destinations, ProbeOutcomeHandler on_outcome,
                                   std::chrono::milliseconds timeout,
                                   std::shared_ptr<platform::DatagramBatches> batches) {
  auto executor = co_await asio::this_coro::executor;
  // Shared with the collectors, which may outlive this frame when the program shuts down.
  auto pass = std::make_shared<Pass>(executor, destinations.size(), std::move(on_outcome));
  pass->batches = std::move(batches);
  plan(*pass, executor, destinations);
  for (auto& shard : pass->shards) {
    const auto family = shard->probes.front().destination.protocol();
    if (auto ec = open(*shard, family, pass->batches.get())) {
      for (auto& probe : shard->probes) pass->finish(*shard, probe, std::unexpected(network_error(ec)));
    }
  }
  // Every datagram leaves before any answer is read, so the last leaves as early as it can.
  for (auto& shard : pass->shards) {
    if (shard->waiting > 0) co_await send_probes(*pass, *shard);
  }
  std::size_t collecting = 0;
  for (auto& shard : pass->shards) {
    if (shard->waiting == 0) continue;
    ++collecting;
    asio::co_spawn(executor, collect(*pass, *shard, timeout),
                   [pass](std::exception_ptr) { pass->collected.try_send(std::error_code{}, std::size_t{0}); });
  }
  for (; collecting > 0; --collecting) {
    auto [error, shard] = co_await pass->collected.async_receive(use_tuple);
    if (error) co_return;
  }
}

}  // namespace kestrune::vpn
