#include "vpn/probe_pass.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/testing/scripted_datagram_batches.hpp"

namespace {

using namespace std::chrono_literals;
using asio::ip::udp;
using kestrune::platform::DatagramAddress;
using kestrune::platform::DatagramStamp;
using kestrune::platform::DepartureStamp;
using kestrune::platform::testing::ScriptedDatagramBatches;
using kestrune::vpn::ProbeDestination;
using kestrune::vpn::ProbeOutcome;
using Kind = kestrune::vpn::UdpClientError::Kind;

// Answers every probe on 127.0.0.1 after `delay`, optionally preceded by a forged answer
// from another socket and followed by a second answer.
struct Responder {
  udp::socket socket;
  udp::socket intruder;
  std::chrono::milliseconds delay{20};
  bool answers = true;
  bool forges = false;
  bool answers_twice = false;
  int probes = 0;

  explicit Responder(asio::io_context& io)
      : socket(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
        intruder(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {}

  std::uint16_t port() const { return socket.local_endpoint().port(); }
  ProbeDestination destination() const { return {"127.0.0.1", port()}; }

  asio::awaitable<void> serve() {
    std::array<std::uint8_t, 64> buffer{};
    const std::array<std::uint8_t, 1> answer{0x00};
    for (;;) {
      udp::endpoint client;
      auto [error, n] = co_await socket.async_receive_from(asio::buffer(buffer), client,
                                                           asio::experimental::as_tuple(asio::use_awaitable));
      if (error) co_return;
      ++probes;
      if (forges) co_await intruder.async_send_to(asio::buffer(answer), client, asio::use_awaitable);
      asio::steady_timer wait(socket.get_executor(), delay);
      co_await wait.async_wait(asio::use_awaitable);
      if (!answers) continue;
      co_await socket.async_send_to(asio::buffer(answer), client, asio::use_awaitable);
      if (answers_twice) co_await socket.async_send_to(asio::buffer(answer), client, asio::use_awaitable);
    }
  }
};

// Runs one pass over `destinations` with the responders serving; every outcome by index, and
// how many times each index was heard.
struct PassResult {
  std::map<std::size_t, ProbeOutcome> outcomes;
  std::map<std::size_t, int> heard;
  bool returned = false;
};

PassResult run_pass(asio::io_context& io, std::vector<std::unique_ptr<Responder>>& responders,
                    std::vector<ProbeDestination> destinations,
                    std::shared_ptr<kestrune::platform::DatagramBatches> batches,
                    std::chrono::milliseconds timeout = 300ms) {
  PassResult result;
  for (auto& r : responders) asio::co_spawn(io, r->serve(), asio::detached);
  auto pass = [&]() -> asio::awaitable<void> {
    co_await kestrune::vpn::ping_servers(
        std::move(destinations),
        [&](std::size_t i, ProbeOutcome outcome) {
          result.outcomes.insert_or_assign(i, std::move(outcome));
          ++result.heard[i];
        },
        timeout, batches);
    result.returned = true;
    for (auto& r : responders) r->socket.close();
  };
  asio::co_spawn(io, pass(), asio::detached);
  io.run_for(10s);
  return result;
}

std::vector<std::unique_ptr<Responder>> responders(asio::io_context& io, std::size_t count) {
  std::vector<std::unique_ptr<Responder>> made;
  for (std::size_t i = 0; i < count; ++i) made.push_back(std::make_unique<Responder>(io));
  return made;
}

std::uint16_t port_of(const DatagramAddress& address) {
  udp::endpoint endpoint;
  std::memcpy(endpoint.data(), address.bytes.data(), address.size);
  endpoint.resize(address.size);
  return endpoint.port();
}

// Each probe's figure comes from the stack's stamps when both ends were stamped in order,
// matched by the datagram's number whenever the send stamp is reported; otherwise from the
// program's own clock (at least the 20 ms hold, and no time-out).
TEST(ProbePass, TakesEachRoundTripFromItsOwnStampsAndFallsBackToItsOwnClock) {
  using std::chrono::seconds, std::chrono::microseconds, std::chrono::milliseconds;
  asio::io_context io;
  auto rs = responders(io, 5);
  auto batches = std::make_shared<ScriptedDatagramBatches>();
  // Datagrams 0 and 2 are stamped at once, 1 only on a later report, 3 never; 4's answer is
  // stamped before its send (a stepped clock).
  batches->departure_answers = {{{2, seconds(9)}, {0, seconds(7)}, {4, seconds(30)}}, {}, {{1, seconds(8)}}};
  std::map<std::uint16_t, DatagramStamp> arrivals = {{rs[0]->port(), seconds(7) + microseconds(37'900)},
                                                     {rs[1]->port(), seconds(8) + milliseconds(5)},
                                                     {rs[2]->port(), seconds(9) + microseconds(999)},
                                                     {rs[3]->port(), seconds(3)},
                                                     {rs[4]->port(), seconds(29)}};
  batches->arrival = [&](const DatagramAddress& from) -> std::optional<DatagramStamp> {
    auto found = arrivals.find(port_of(from));
    if (found == arrivals.end()) return std::nullopt;
    return found->second;
  };
  // 1's answer comes last, so its late report is the one taken then.
  rs[1]->delay = 60ms;
  std::vector<ProbeDestination> destinations;
  for (auto& r : rs) destinations.push_back(r->destination());

  auto result = run_pass(io, rs, destinations, batches);
  ASSERT_TRUE(result.returned);
  ASSERT_EQ(result.outcomes.size(), 5u);
  for (auto& [i, outcome] : result.outcomes) ASSERT_TRUE(outcome) << i << ": " << outcome.error().display();
  EXPECT_EQ(*result.outcomes[0], 37u);
  EXPECT_EQ(*result.outcomes[1], 5u);
  EXPECT_EQ(*result.outcomes[2], 0u);
  for (const std::size_t own_clock : {3u, 4u}) {
    EXPECT_GE(*result.outcomes[own_clock], 20u) << own_clock;
    EXPECT_LT(*result.outcomes[own_clock], 300u) << own_clock;
  }
  EXPECT_EQ(batches->enabled, 1);
  EXPECT_EQ(batches->datagrams_sent, 5);
}

// With stamps or without (the system has none, or no batched calls at all), the same rules:
// one datagram per distinct address and one outcome per destination; only an answer from the
// probed address counts, and only its first; silence is a time-out, and a malformed address
// fails before anything is sent.
TEST(ProbePass, OneDatagramPerAddressOnlyItsFirstAnswerAndOnlyFromIt) {
  struct Case {
    const char* name;
    bool batched;
    bool stamps;
  };
  for (const Case c : {Case{"stamped batches", true, true}, Case{"batches without stamps", true, false},
                       Case{"one datagram per call", false, false}}) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto rs = responders(io, 4);
    rs[0]->forges = true;
    rs[0]->delay = 50ms;
    rs[1]->answers_twice = true;
    rs[2]->answers = false;
    std::shared_ptr<ScriptedDatagramBatches> batches;
    if (c.batched) {
      batches = std::make_shared<ScriptedDatagramBatches>();
      batches->available = c.stamps;
    }
    // 4 shares 1's address; 5 is no address.
    const std::vector<ProbeDestination> destinations = {rs[0]->destination(), rs[1]->destination(),
                                                        rs[2]->destination(), rs[3]->destination(),
                                                        rs[1]->destination(), {"1.2.3", rs[3]->port()}};
    auto result = run_pass(io, rs, destinations, batches);
    ASSERT_TRUE(result.returned);
    ASSERT_EQ(result.outcomes.size(), destinations.size());
    for (auto& [i, times] : result.heard) EXPECT_EQ(times, 1) << i;

    ASSERT_TRUE(result.outcomes[0]) << result.outcomes[0].error().display();
    EXPECT_GE(*result.outcomes[0], 50u) << "the forged answer was taken";
    ASSERT_TRUE(result.outcomes[1]);
    EXPECT_EQ(result.outcomes[4], result.outcomes[1]);
    ASSERT_FALSE(result.outcomes[2]);
    EXPECT_EQ(result.outcomes[2].error().kind, Kind::Timeout);
    ASSERT_TRUE(result.outcomes[3]);
    ASSERT_FALSE(result.outcomes[5]);
    EXPECT_EQ(result.outcomes[5].error().kind, Kind::Unknown);
    EXPECT_EQ(rs[0]->probes + rs[1]->probes + rs[2]->probes + rs[3]->probes, 4);
    EXPECT_EQ(rs[1]->probes, 1);
  }
}

TEST(ProbePass, AFailedSendEndsOnlyItsOwnProbe) {
  asio::io_context io;
  auto rs = responders(io, 3);
  auto batches = std::make_shared<ScriptedDatagramBatches>();
  batches->available = false;
  batches->fail_next_sends = 1;
  const std::vector<ProbeDestination> destinations = {rs[0]->destination(), rs[1]->destination(), rs[2]->destination()};
  auto result = run_pass(io, rs, destinations, batches);
  ASSERT_TRUE(result.returned);
  ASSERT_EQ(result.outcomes.size(), 3u);
  ASSERT_FALSE(result.outcomes[0]);
  EXPECT_EQ(result.outcomes[0].error().kind, Kind::Network);
  EXPECT_TRUE(result.outcomes[1]);
  EXPECT_TRUE(result.outcomes[2]);
  EXPECT_EQ(rs[0]->probes, 0);
}

// A list longer than one socket takes (with this system's own calls): every server measured
// once, none answered twice, nothing lost between the sockets.
TEST(ProbePass, AListOfManySocketsWorthIsMeasuredWhole) {
  asio::io_context io;
  auto rs = responders(io, 150);
  std::vector<ProbeDestination> destinations;
  for (auto& r : rs) {
    r->delay = 1ms;
    destinations.push_back(r->destination());
  }
  auto result = run_pass(io, rs, destinations, kestrune::platform::system_datagram_batches(), 2s);
  ASSERT_TRUE(result.returned);
  ASSERT_EQ(result.outcomes.size(), rs.size());
  for (std::size_t i = 0; i < rs.size(); ++i) {
    EXPECT_TRUE(result.outcomes[i]) << i;
    EXPECT_EQ(rs[i]->probes, 1) << i;
  }
}

}  // namespace
