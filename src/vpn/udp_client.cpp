#include "vpn/udp_client.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kestrune::vpn {
namespace {

using asio::ip::udp;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Room for a few whole answers, whatever the system's default: an answer dropped for want
// of buffer space would show as a time-out for a server that did answer.
inline constexpr int receive_buffer_bytes = 64 * 1024;

bool has_receive_room(udp::socket& socket) {
  std::error_code ec;
  asio::socket_base::receive_buffer_size current;
  socket.get_option(current, ec);
  return !ec && current.value() >= receive_buffer_bytes;
}

void ensure_receive_room(udp::socket& socket, std::error_code& ec) {
  // A new socket starts with the system's default size, which only the host's settings
  // change: asked once per process rather than once per probe.
  static const bool default_has_room = has_receive_room(socket);
  if (default_has_room) return;
  socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer_bytes), ec);
}

// A socket connected to `destination` (which binds it to 0.0.0.0 and a free port): the kernel
// then hands us only datagrams whose source is the destination, so no third party can answer.
// Non-blocking from the start, so sends and reads below are plain calls.
std::expected<udp::socket, UdpClientError> open_socket(const asio::any_io_executor& executor,
                                                       const udp::endpoint& destination) {
  udp::socket socket(executor);
  std::error_code ec;
  socket.open(udp::v4(), ec);
  if (!ec) socket.non_blocking(true, ec);
  if (!ec) socket.connect(destination, ec);
  if (!ec) ensure_receive_room(socket, ec);
  if (ec) return std::unexpected(network_error(ec));
  return socket;
}

// Sends once the socket's buffer has room again; a small datagram rarely needs this.
asio::awaitable<std::error_code> send_when_ready(udp::socket& socket, asio::const_buffer datagram) {
  auto [error, sent] = co_await socket.async_send(datagram, use_tuple);
  co_return error;
}

// Reads one waiting datagram of at most `capacity` bytes. A plain function, so the buffer
// lives on the stack only while it reads, not in the frame of the waiting exchange.
std::optional<std::vector<std::uint8_t>> read_datagram(udp::socket& socket, std::size_t capacity, std::error_code& ec) {
  static_assert(probe_buffer_size <= key_response_buffer_size);
  std::array<std::uint8_t, key_response_buffer_size> buffer{};
  const auto size = socket.receive(asio::buffer(buffer.data(), std::min(capacity, buffer.size())), 0, ec);
  if (ec) return std::nullopt;
  return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
}

// Waits for one datagram until `timeout`; `read(ec)` takes it once the socket is readable.
// The wait is for readability and the read a plain call, which costs fewer system calls
// than an asynchronous receive (that first tries a read bound to find nothing).
template <typename T, typename Read>
asio::awaitable<std::expected<T, UdpClientError>> receive_one(udp::socket& socket, std::chrono::milliseconds timeout,
                                                              Read read) {
  struct Wait {
    bool over = false;
    bool expired = false;
  };
  auto wait = std::make_shared<Wait>();
  asio::steady_timer deadline(socket.get_executor(), timeout);
  // The handler may already be queued when the answer wins; `over` keeps it off the socket then.
  deadline.async_wait([&socket, wait](const std::error_code& ec) {
    if (ec || wait->over) return;
    wait->expired = true;
    socket.cancel();
  });
  struct Finish {
    Wait& wait;
    ~Finish() { wait.over = true; }
  } finish{*wait};

  for (;;) {
    auto [wait_error] = co_await socket.async_wait(udp::socket::wait_read, use_tuple);
    if (wait->expired) co_return std::unexpected(UdpClientError{UdpClientError::Kind::Timeout, {}});
    if (wait_error) co_return std::unexpected(network_error(wait_error));
    for (;;) {
      std::error_code ec;
      std::optional<T> datagram = read(ec);
      if (datagram) co_return std::move(*datagram);
      // A connected socket learns of an ICMP "port unreachable"; an unanswered request
      // still ends in a time-out, as it would without the connection.
      if (ec == asio::error::connection_refused) continue;
      if (would_block(ec)) break;
      co_return std::unexpected(network_error(ec));
    }
  }
}

using Clock = std::chrono::steady_clock;

// The probe's two ends: as the network stack stamped them when it could, and as this
// program's own clock saw them.
struct ProbeTimes {
  std::optional<platform::DatagramStamp> sent;
  std::optional<platform::DatagramStamp> arrived;
  Clock::time_point started;
  Clock::time_point read;

  std::chrono::nanoseconds round_trip() const {
    return vpn::round_trip(sent, arrived, std::chrono::duration_cast<std::chrono::nanoseconds>(read - started));
  }
};

// Reads the probe's answer (discarded) and its arrival stamp; picks up the send stamp too
// when the stack reported it only after the send returned.
std::optional<Clock::time_point> read_answer(udp::socket& socket, platform::DatagramStamps* stamps, ProbeTimes& times,
                                             std::error_code& ec) {
  std::array<std::uint8_t, probe_buffer_size> buffer{};
  if (!stamps) {
    socket.receive(asio::buffer(buffer), 0, ec);
    if (ec) return std::nullopt;
    return Clock::now();
  }
  const auto handle = static_cast<platform::SocketHandle>(socket.native_handle());
  auto received = stamps->receive(handle, buffer);
  const auto read = Clock::now();
  if (!times.sent) times.sent = stamps->sent(handle);
  if (!received) {
    // The same number in Asio's own category, so the checks below recognise it.
    ec.assign(received.error().value(), asio::error::get_system_category());
    return std::nullopt;
  }
  times.arrived = received->arrived;
  return read;
}

}  // namespace

asio::awaitable<std::expected<ConnectionKeys, UdpClientError>> request_connection_keys(std::string host,
                                                                                       std::string access_token,
                                                                                       std::uint32_t port,
                                                                                       UdpTimeouts timeouts) {
  auto destination = parse_destination(host, port);
  if (!destination) co_return std::unexpected(destination.error());
  auto socket = open_socket(co_await asio::this_coro::executor, *destination);
  if (!socket) co_return std::unexpected(socket.error());

  const auto request = encode_key_request(access_token, client_identification());
  const auto request_buffer = asio::buffer(request);
  // One small datagram leaves at once, without a frame of its own per exchange.
  std::error_code send_error;
  socket->send(request_buffer, 0, send_error);
  if (would_block(send_error)) send_error = co_await send_when_ready(*socket, request_buffer);
  if (send_error) co_return std::unexpected(network_error(send_error));

  auto received = co_await receive_one<std::vector<std::uint8_t>>(
      *socket, timeouts.key_request,
      [&](std::error_code& ec) { return read_datagram(*socket, key_response_buffer_size, ec); });
  if (!received) co_return std::unexpected(received.error());
  co_return parse_key_response(*received);
}

asio::awaitable<std::expected<std::uint64_t, UdpClientError>> ping_server(
    std::string host, std::uint32_t port, UdpTimeouts timeouts, std::shared_ptr<platform::DatagramStamps> stamps) {
  auto destination = parse_destination(host, port);
  if (!destination) co_return std::unexpected(destination.error());
  auto socket = open_socket(co_await asio::this_coro::executor, *destination);
  if (!socket) co_return std::unexpected(socket.error());
  const auto handle = static_cast<platform::SocketHandle>(socket->native_handle());
  // Without stamps on this socket the probe falls back to timing itself.
  auto* stamping = stamps && stamps->enable(handle) ? stamps.get() : nullptr;

  ProbeTimes times;
  times.started = Clock::now();
  const std::array<std::uint8_t, 1> probe{0x00};
  const auto probe_buffer = asio::buffer(probe);
  // One small datagram leaves at once, without a frame of its own per exchange.
  std::error_code send_error;
  socket->send(probe_buffer, 0, send_error);
  if (would_block(send_error)) send_error = co_await send_when_ready(*socket, probe_buffer);
  if (send_error) co_return std::unexpected(network_error(send_error));
  if (stamping) times.sent = stamping->sent(handle);

  auto read = co_await receive_one<Clock::time_point>(
      *socket, timeouts.probe, [&](std::error_code& ec) { return read_answer(*socket, stamping, times, ec); });
  if (!read) co_return std::unexpected(read.error());
  times.read = *read;
  co_return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(times.round_trip()).count());
}

// Every probe on its own, through `ping_server`, so a test's double answers each as scripted.
asio::awaitable<void> UdpClient::ping_servers(std::vector<ProbeDestination> destinations,
                                              ProbeOutcomeHandler on_outcome) {
  using Outcomes = asio::experimental::channel<void(std::error_code, std::size_t, ProbeOutcome)>;
  auto executor = co_await asio::this_coro::executor;
  auto outcomes = std::make_shared<Outcomes>(executor, destinations.size() + 1);
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    auto probe = [](UdpClient& client, std::shared_ptr<Outcomes> outcomes, std::size_t index,
                    ProbeDestination destination) -> asio::awaitable<void> {
      auto outcome = co_await client.ping_server(std::move(destination.host), destination.port);
      outcomes->try_send(std::error_code{}, index, std::move(outcome));
    };
    asio::co_spawn(executor, probe(*this, outcomes, i, std::move(destinations[i])), asio::detached);
  }
  for (std::size_t heard = 0; heard < destinations.size(); ++heard) {
    auto [error, index, outcome] = co_await outcomes->async_receive(use_tuple);
    if (error) co_return;
    on_outcome(index, std::move(outcome));
  }
}

asio::awaitable<void> NetworkUdpClient::ping_servers(std::vector<ProbeDestination> destinations,
                                                     ProbeOutcomeHandler on_outcome) {
  return vpn::ping_servers(std::move(destinations), std::move(on_outcome), timeouts_.probe, batches_);
}

// Plain functions handing over the exchange's own awaitable: no extra frame per probe.
asio::awaitable<std::expected<ConnectionKeys, UdpClientError>> NetworkUdpClient::request_connection_keys(
    std::string host, std::string access_token, std::uint32_t port) {
  return vpn::request_connection_keys(std::move(host), std::move(access_token), port, timeouts_);
}

asio::awaitable<std::expected<std::uint64_t, UdpClientError>> NetworkUdpClient::ping_server(std::string host,
                                                                                            std::uint32_t port) {
  return vpn::ping_server(std::move(host), port, timeouts_, stamps_);
}

}  // namespace kestrune::vpn
