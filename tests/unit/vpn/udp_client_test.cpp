/*
 * Runs the key request and the latency probe against real UDP sockets on the loopback address and
 * checks what the caller gets back. A test fills in a Responder, or passes none, and run_with
 * drives it and the client call as two coroutines on one io_context in the test's own thread. The
 * responder stores the request before it answers, so its bytes can be compared once run_with has
 * returned. Scripted stamps make exact round-trip figures possible, while figures from the probe's
 * own clock are checked only against bounds.
 */
#include "vpn/udp_client.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/testing/scripted_datagram_stamps.hpp"

namespace {

using namespace std::chrono_literals;
using asio::ip::udp;
using kestrune::vpn::UdpClientError;
using kestrune::vpn::UdpTimeouts;
using Kind = UdpClientError::Kind;

// The second value limits a probe. The responders' delays of 20 to 50 ms stay well below both
// values, and both stay well below the five seconds run_with allows.
const UdpTimeouts short_timeouts{300ms, 200ms};

// A one-shot responder on 127.0.0.1: records the request, then answers after
// `delay`, optionally preceded by a forged answer from another socket.
struct Responder {
  udp::socket socket;
  // Has the same IP address as the real server and differs only in its port, so comparing
  // addresses alone would not expose a forged answer.
  udp::socket intruder;
  std::vector<std::uint8_t> request;
  std::chrono::milliseconds delay{0};
  // When absent, the request is still received and recorded but the server stays silent.
  std::optional<std::vector<std::uint8_t>> answer;
  std::optional<std::vector<std::uint8_t>> forged;

  // Port 0 lets the system pick free ports. Binding happens here, so port() is usable before
  // serve() runs, and a datagram that comes early waits in the socket's buffer.
  explicit Responder(asio::io_context& io)
      : socket(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
        intruder(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {}

  std::uint32_t port() const { return socket.local_endpoint().port(); }

  asio::awaitable<void> serve() {
    std::array<std::uint8_t, 4096> buffer{};
    udp::endpoint client;
    auto n = co_await socket.async_receive_from(asio::buffer(buffer), client, asio::use_awaitable);
    request.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    // Goes out before the delay starts, so the client meets the forgery before the genuine answer.
    if (forged) co_await intruder.async_send_to(asio::buffer(*forged), client, asio::use_awaitable);
    asio::steady_timer wait(socket.get_executor(), delay);
    co_await wait.async_wait(asio::use_awaitable);
    if (answer) co_await socket.async_send_to(asio::buffer(*answer), client, asio::use_awaitable);
  }
};

// Starts the responder, if there is one, then the client call, and returns what the call produced.
// The call has to finish within the five seconds, because the result is filled only at that point.
template <typename T>
T run_with(asio::io_context& io, Responder* responder, asio::awaitable<T> call) {
  std::optional<T> result;
  if (responder) asio::co_spawn(io, responder->serve(), asio::detached);
  // The references to result and call stay valid because the coroutine is only resumed inside
  // run_for below, while this frame is alive.
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(call)); }, asio::detached);
  // Returns as soon as no work is left, so the five seconds are a ceiling for a hang and not a
  // wait.
  io.run_for(5s);
  return std::move(*result);
}

// A zero status byte, the eight-byte big-endian id 42, then two texts, each behind a four-byte
// length: 1 and "k", 1 and "p". That makes 19 bytes.
const std::vector<std::uint8_t> good_keys = {0x00, 0, 0, 0, 0, 0, 0, 0, 42, 0, 0, 0, 1, 'k', 0, 0, 0, 1, 'p'};

TEST(UdpKeyExchange, SendsTheRequestAndParsesTheServersAnswer) {
  asio::io_context io;
  Responder server(io);
  server.answer = good_keys;
  auto keys =
      run_with(io, &server, kestrune::vpn::request_connection_keys("127.0.0.1", "tok", server.port(), short_timeouts));
  ASSERT_TRUE(keys) << keys.error().display();
  EXPECT_EQ(*keys, (kestrune::vpn::ConnectionKeys{42, "k", "p"}));
  EXPECT_EQ(server.request, kestrune::vpn::encode_key_request("tok", kestrune::vpn::client_identification()));
}

TEST(UdpKeyExchange, AnswersFromAnyOtherSenderAreNotAccepted) {
  asio::io_context io;
  Responder server(io);
  // Well formed, with id 66, so parsing would accept it and only the sender gives it away.
  server.forged = {0x00, 0, 0, 0, 0, 0, 0, 0, 66, 0, 0, 0, 1, 'X', 0, 0, 0, 1, 'Y'};
  server.answer = good_keys;
  server.delay = 50ms;
  auto keys =
      run_with(io, &server, kestrune::vpn::request_connection_keys("127.0.0.1", "tok", server.port(), short_timeouts));
  ASSERT_TRUE(keys) << keys.error().display();
  EXPECT_EQ(keys->connection_id, 42);

  asio::io_context io2;
  Responder silent(io2);
  // With no genuine answer set, this byte is the only datagram sent back, so a time-out shows it
  // was not accepted.
  silent.forged = std::vector<std::uint8_t>{0x01};
  auto probe = run_with(io2, &silent, kestrune::vpn::ping_server("127.0.0.1", silent.port(), short_timeouts));
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().kind, Kind::Timeout);
}

TEST(UdpKeyExchange, SilentOrClosedServersTimeOut) {
  asio::io_context io;
  Responder silent(io);
  auto keys =
      run_with(io, &silent, kestrune::vpn::request_connection_keys("127.0.0.1", "tok", silent.port(), short_timeouts));
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().display(), "超时");

  // A closed port answers with ICMP; the caller still sees the time-out it would see without it.
  asio::io_context io2;
  // The system assigns a port and the socket releases it at the end of the block, which leaves a
  // number with no listener behind it.
  std::uint32_t closed_port;
  {
    udp::socket probe_port(io2, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    closed_port = probe_port.local_endpoint().port();
  }
  auto ping = run_with(io2, nullptr, kestrune::vpn::ping_server("127.0.0.1", closed_port, short_timeouts));
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().kind, Kind::Timeout);
}

TEST(UdpKeyExchange, InvalidHostsFailBeforeAnythingIsSent) {
  asio::io_context io;
  for (const char* host : {"localhost", "::1"}) {
    auto keys = run_with(io, nullptr, kestrune::vpn::request_connection_keys(host, "tok", 40500, short_timeouts));
    // The context counts as stopped once it runs out of work. Without this, the second host's
    // run_for would return at once and leave no result.
    io.restart();
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().kind, Kind::Unknown);
    EXPECT_TRUE(keys.error().display().starts_with("未知错误: Invalid address: ")) << keys.error().display();
  }
}

TEST(UdpProbe, MeasuresTheRoundTripInWholeMilliseconds) {
  asio::io_context io;
  Responder server(io);
  server.answer = std::vector<std::uint8_t>{0x00};
  server.delay = 40ms;
  auto ms = run_with(io, &server, kestrune::vpn::ping_server("127.0.0.1", server.port(), short_timeouts));
  ASSERT_TRUE(ms) << ms.error().display();
  // Only a lower bound is checked: the responder waits 40 ms after receiving, and scheduling can
  // only add to that.
  EXPECT_GE(*ms, 40u);
  EXPECT_EQ(server.request, std::vector<std::uint8_t>{0x00});
}

// The figure comes from the stack's stamps only when both ends were stamped in order;
// otherwise from the probe's own clock (the responder holds the answer 20 ms, so that
// figure is at least 20 and, being no time-out, under the 200 ms probe limit).
TEST(UdpProbe, TakesTheRoundTripFromDatagramStampsAndFallsBackToItsOwnClock) {
  using kestrune::platform::DatagramStamp;
  using namespace std::chrono;
  struct Case {
    const char* name;
    bool available;
    // Successive answers about the send stamp: an empty first entry is a stamp not reported yet,
    // and an empty queue is one that never comes.
    std::deque<std::optional<DatagramStamp>> sent;
    std::optional<DatagramStamp> arrival;
    std::optional<std::uint64_t> stamped;  // the expected figure, or none for the own clock
  };
  // Figures are cut to whole milliseconds, not rounded: 37,900 µs gives 37 and 999 µs gives 0. In
  // the last case the difference would be minus two seconds, so the stamps cannot be used.
  const std::vector<Case> cases = {
      {"both stamps", true, {seconds(7)}, seconds(7) + microseconds(37'900), 37},
      {"send stamp reported after the send returned",
       true,
       {std::nullopt, seconds(7)},
       seconds(7) + milliseconds(5),
       5},
      {"answer under a millisecond", true, {seconds(7)}, seconds(7) + microseconds(999), 0},
      {"no stamps on this system", false, {seconds(7)}, seconds(7) + milliseconds(5), std::nullopt},
      {"no arrival stamp", true, {seconds(7)}, std::nullopt, std::nullopt},
      {"no send stamp", true, {}, seconds(7) + milliseconds(5), std::nullopt},
      {"arrival stamped before the send (clock stepped)", true, {seconds(9)}, seconds(7), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, since the counters checked below must start from zero.
    auto stamps = std::make_shared<kestrune::platform::testing::ScriptedDatagramStamps>();
    stamps->available = c.available;
    stamps->sent_answers = c.sent;
    stamps->arrival = c.arrival;
    asio::io_context io;
    Responder server(io);
    server.answer = std::vector<std::uint8_t>{0x00};
    server.delay = 20ms;
    auto ms = run_with(io, &server, kestrune::vpn::ping_server("127.0.0.1", server.port(), short_timeouts, stamps));
    ASSERT_TRUE(ms) << ms.error().display();
    EXPECT_EQ(server.request, std::vector<std::uint8_t>{0x00});
    // Stamping is requested once even where the system turns out not to offer it.
    EXPECT_EQ(stamps->enabled, 1);
    // Without stamps the answer is read the ordinary way.
    EXPECT_EQ(stamps->received, c.available ? 1 : 0);
    if (c.stamped) {
      EXPECT_EQ(*ms, *c.stamped);
    } else {
      EXPECT_GE(*ms, 20u);
      EXPECT_LT(*ms, 200u);
    }
  }
}

TEST(UdpProbe, StampedProbesStillTimeOutAndIgnoreOtherSenders) {
  auto stamps = std::make_shared<kestrune::platform::testing::ScriptedDatagramStamps>();
  // These stamps are in order, one second apart, so they would be usable if the forged byte were
  // taken as the answer.
  stamps->sent_answers = {std::chrono::seconds(1)};
  stamps->arrival = std::chrono::seconds(2);
  asio::io_context io;
  Responder silent(io);
  silent.forged = std::vector<std::uint8_t>{0x01};
  auto probe = run_with(io, &silent, kestrune::vpn::ping_server("127.0.0.1", silent.port(), short_timeouts, stamps));
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().kind, Kind::Timeout);
  EXPECT_EQ(stamps->received, 0);
}

}  // namespace
