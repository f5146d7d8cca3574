/*
 * Answers probe and key datagrams over UDP, with delays, losses and scripted replies adjustable
 * per IP address. start() binds the sockets and spawns one receive coroutine for each; a datagram
 * goes through answer_for, which updates the counts and picks the reply, and answer_later then
 * sends it from a coroutine of its own. State is keyed by IP, so a server's key and probe ports
 * share behaviour, scripts and counts. The mutex guards that state, the random generator and the
 * connection ids, while the sockets are left to the executor's thread.
 */
#include "udp_responders.hpp"

#include <array>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "key_protocol.hpp"

namespace kestrune::demo {
namespace {

using asio::ip::udp;
// With this token an awaited operation returns its error code as a value instead of throwing it.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string base64(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes become four characters. Sixteen bytes are five full groups and one single byte, so
  // the result has 24 characters and ends in "==".
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t chunk = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= bytes[i + 2];
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
  }
  return out;
}

}  // namespace

UdpResponders::UdpResponders(asio::any_io_executor executor, std::vector<UdpServerAddress> servers,
                             TokenCheck token_check)
    : executor_(std::move(executor)), servers_(std::move(servers)), token_check_(std::move(token_check)) {
  for (const auto& server : servers_) state_[server.ip];
}

UdpResponders::~UdpResponders() { stop(); }

std::expected<void, std::string> UdpResponders::start() {
  std::vector<std::pair<std::string, std::uint16_t>> binds;
  for (const auto& server : servers_) {
    binds.emplace_back(server.ip, server.key_port);
    // Equal ports get one socket, because binding the same endpoint a second time would fail.
    if (server.probe_port != server.key_port) binds.emplace_back(server.ip, server.probe_port);
  }
  // Sockets collect in a local vector, so an early return closes those already bound and leaves
  // sockets_ as it was. After the first error in an iteration the remaining steps are skipped.
  std::vector<std::shared_ptr<udp::socket>> sockets;
  for (const auto& [ip, port] : binds) {
    std::error_code ec;
    auto address = asio::ip::make_address(ip, ec);
    auto socket = std::make_shared<udp::socket>(executor_);
    const udp::endpoint endpoint(address, port);
    if (!ec) socket->open(endpoint.protocol(), ec);
    if (!ec) socket->bind(endpoint, ec);
    if (ec) return std::unexpected(ip + ":" + std::to_string(port) + ": " + ec.message());
    sockets.push_back(std::move(socket));
  }
  sockets_ = std::move(sockets);
  // Each bind added exactly one socket, so index i means the same address in both vectors.
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    asio::co_spawn(executor_, serve(sockets_[i], binds[i].first), asio::detached);
  }
  return {};
}

void UdpResponders::stop() {
  for (auto& socket : sockets_) {
    std::error_code ignored;
    // Closing makes a pending receive finish with operation_aborted, which ends its coroutine once
    // the executor runs it. The coroutines share ownership, so clearing the vector does not
    // destroy a socket still in use.
    socket->close(ignored);
  }
  sockets_.clear();
}

void UdpResponders::set_behaviour(const std::string& ip, ResponderBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  state_[ip].behaviour = behaviour;
}

void UdpResponders::script(const std::string& ip, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  // Each entry serves one key request that parses and is not dropped; probes leave the queue
  // alone.
  state_[ip].scripts.push_back(answer);
}

UdpResponders::Counts UdpResponders::counts(const std::string& ip) const {
  std::lock_guard lock(mutex_);
  auto it = state_.find(ip);
  return it == state_.end() ? Counts{} : it->second.counts;
}

asio::awaitable<void> UdpResponders::serve(std::shared_ptr<udp::socket> socket, std::string ip) {
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    udp::endpoint peer;
    auto [ec, size] = co_await socket->async_receive_from(asio::buffer(buffer), peer, use_tuple);
    // This return comes before any member is touched, since the object may be gone when a closed
    // socket's coroutine resumes. The is_open check covers a receive that completed just before
    // the close.
    if (ec == asio::error::operation_aborted || !socket->is_open()) co_return;
    // Other errors do not end the service: Windows, for example, can report an earlier reply's
    // unreachable peer on the next receive.
    if (ec) continue;
    std::chrono::milliseconds delay{0};
    auto answer = answer_for(ip, std::span<const std::uint8_t>(buffer.data(), size), delay);
    // Sending from a separate coroutine keeps a delayed reply from holding up the next receive, so
    // replies can overlap.
    if (answer) asio::co_spawn(executor_, answer_later(socket, peer, std::move(*answer), delay), asio::detached);
  }
}

asio::awaitable<void> UdpResponders::answer_later(std::shared_ptr<udp::socket> socket, udp::endpoint peer,
                                                  std::vector<std::uint8_t> answer, std::chrono::milliseconds delay) {
  if (delay.count() > 0) {
    asio::steady_timer timer(socket->get_executor(), delay);
    co_await timer.async_wait(use_tuple);
  }
  // The socket may have been closed during the delay. The reply bytes belong to this coroutine and
  // so last until the send completes.
  if (!socket->is_open()) co_return;
  co_await socket->async_send_to(asio::buffer(answer), peer, use_tuple);
}

std::optional<std::vector<std::uint8_t>> UdpResponders::answer_for(const std::string& ip,
                                                                   std::span<const std::uint8_t> datagram,
                                                                   std::chrono::milliseconds& delay) {
  std::lock_guard lock(mutex_);
  auto& server = state_[ip];
  delay = server.behaviour.delay;
  // The draw starts at 0.0, so a rate of 0.0 drops nothing, while 0.25 drops about a quarter.
  // Dropped datagrams are still counted below if they are valid.
  const bool dropped = std::uniform_real_distribution<double>(0.0, 1.0)(random_) < server.behaviour.drop_rate;

  if (is_probe(datagram)) {
    ++server.counts.probes;
    if (dropped) return std::nullopt;
    return std::vector<std::uint8_t>{0x00};
  }
  auto request = parse_key_request(datagram);
  if (!request) return std::nullopt;
  ++server.counts.key_requests;
  server.counts.tokens.push_back(request->access_token);
  if (dropped) return std::nullopt;

  ScriptedAnswer answer = ScriptedAnswer::Keys;
  // A scripted answer takes precedence and skips the token check. That check runs with the mutex
  // held, so it must not call counts, script or set_behaviour on this object.
  if (!server.scripts.empty()) {
    answer = server.scripts.front();
    server.scripts.pop_front();
  } else if (token_check_ && !token_check_(request->access_token)) {
    answer = ScriptedAnswer::ExpiredToken;
  }
  switch (answer) {
    case ScriptedAnswer::Keys:
      return encode_keys(next_connection_id_++, random_key(), random_key());
    case ScriptedAnswer::ExpiredToken:
      return encode_error(1, "token expired");
    case ScriptedAnswer::Rejected:
      return encode_error(0, "access denied");
    case ScriptedAnswer::Malformed:
      // The status byte says success, but only two of the eight connection id bytes follow.
      return std::vector<std::uint8_t>{0x00, 0x00, 0x01};
    case ScriptedAnswer::Silent:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string UdpResponders::random_key() {
  std::array<std::uint8_t, 16> bytes{};
  // Each byte keeps the low eight bits of a fresh draw. The generator is shared, so the caller
  // must hold the mutex, as answer_for does.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random_());
  return base64(bytes);
}

}  // namespace kestrune::demo
