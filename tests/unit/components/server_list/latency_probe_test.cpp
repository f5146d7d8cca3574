/*
 * Latency probing is driven here against a scripted UDP client, and the results are read back from
 * the store. A test fills the server list, scripts answers by address and port, and runs one
 * probing pass to its end on io_, with a pool as the second executor. Results are written by list
 * position, which the tests on shared addresses, replaced lists and partial refreshes depend on. A
 * full pass may also choose a server and save it; a refresh of chosen positions does not.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "app/settings.hpp"
#include "app/store.hpp"
#include "components/server_list/latency_probe.hpp"
#include "server_fixtures.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using kestrune::testing::server;
using kestrune::testing::with_latency;
using Latencies = std::vector<std::optional<std::uint64_t>>;
constexpr auto timeout = app::latency_timeout;

class LatencyProbe : public ::testing::Test {
 protected:
  LatencyProbe() {
    storage::StorageData data;
    // The saved id starts at a recognisable value, so a pass that makes no choice can be shown to
    // leave it alone.
    data.last_server_id = 42;
    settings_ = std::make_shared<app::MemorySettings>(data);
  }

  components::ProbeServices services() { return {&store_, udp_, settings_, pool_.get_executor()}; }

  template <typename Awaitable>
  void run(Awaitable pass) {
    bool done = false;
    asio::co_spawn(io_, std::move(pass), [&](std::exception_ptr error) {
      done = true;
      // An exception from the pass is thrown again out of run_for() and so reaches the test. done
      // is captured by reference, which holds because the loop does not end normally before the
      // handler has run.
      if (error) std::rethrow_exception(error);
    });
    while (!done) {
      io_.restart();
      io_.run_for(5ms);
    }
    store_.flush();
  }

  Latencies latencies() const {
    Latencies out;
    for (const auto& s : store_.servers()) out.push_back(s.latency_ms);
    return out;
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  app::Store store_{app::StoreInit{}};
  std::shared_ptr<kestrune::testing::TargetUdpClient> udp_ = std::make_shared<kestrune::testing::TargetUdpClient>();
  std::shared_ptr<app::MemorySettings> settings_;
  kestrune::testing::LogCapture log_;
};

TEST_F(LatencyProbe, ServersSharingAnAddressAndPortShareOneProbe) {
  // A, B and C use the fixture's default address and port, so four servers make two targets. The
  // one answer of 33 ms must land on all three positions.
  store_.set_servers({server("A"), server("B"), server("C"), server("D", "10.0.0.1", 5000)});
  udp_->answer("10.0.0.1:40500", 33);
  udp_->answer("10.0.0.1:5000", 70);
  run(components::probe_all_servers(services()));
  // The two probes run together and may be recorded in either order, so the calls are sorted
  // before comparing.
  std::sort(udp_->calls.begin(), udp_->calls.end());
  EXPECT_EQ(udp_->calls, (std::vector<std::string>{"10.0.0.1:40500", "10.0.0.1:5000"}));
  EXPECT_EQ(udp_->most_in_flight, 2u);  // both at once
  EXPECT_EQ(latencies(), (Latencies{33, 33, 33, 70}));
  EXPECT_TRUE(log_.has(spdlog::level::debug, "Pinging 10.0.0.1:40500 for servers: [0, 1, 2]"));
  EXPECT_TRUE(log_.has(spdlog::level::debug, "Ping success: 10.0.0.1:40500 - 33ms (servers: [0, 1, 2])"));
}

TEST_F(LatencyProbe, AddresslessServersTimeOutWithoutTrafficAndFailuresAreLogged) {
  store_.set_servers({server("A", std::nullopt), server("B", std::nullopt)});
  run(components::probe_all_servers(services()));
  EXPECT_TRUE(udp_->calls.empty());
  EXPECT_EQ(latencies(), (Latencies{timeout, timeout}));

  // No answer is scripted for this address, so the probe is really sent and fails. It ends in the
  // same timeout value as a missing address, but with a log line.
  store_.set_servers({server("A", "10.0.0.9")});
  run(components::probe_all_servers(services()));
  EXPECT_EQ(latencies(), (Latencies{timeout}));
  EXPECT_TRUE(log_.has(spdlog::level::debug, "Ping failed: 10.0.0.9:40500 - "));
}

TEST_F(LatencyProbe, AutomaticChoiceTakesTheFirstFastestAndStoresIt) {
  store_.set_servers({server("A", "1.1.1.1"), server("B", "2.2.2.2"), server("C", "3.3.3.3")});
  udp_->answer("1.1.1.1:40500", 120);
  // B and C tie at 80 ms. The choice goes by list position once the results are in, so B wins
  // although C answers 20 ms sooner.
  udp_->answer("2.2.2.2:40500", 80, 20ms);  // arrives last, still the earlier of the ties
  udp_->answer("3.3.3.3:40500", 80);
  run(components::probe_all_servers(services()));
  EXPECT_EQ(store_.selected_server(), vpn::server_key("B"));
  EXPECT_EQ(settings_->saved().last_server_id, vpn::server_key("B"));
  EXPECT_TRUE(log_.has(spdlog::level::info, "Auto-selected best server: B (80ms)"));
}

TEST_F(LatencyProbe, NoChoiceWhenEveryProbeFailsOrAutomaticChoiceIsOff) {
  store_.set_servers({server("A", "1.1.1.1"), server("B", "2.2.2.2")});
  // The selection and the saved id differ, 7 and 42, so each can be seen to stay untouched when
  // there is no successful result to choose from.
  store_.set_selected_server(7);
  run(components::probe_all_servers(services()));
  EXPECT_EQ(store_.selected_server(), 7);
  EXPECT_EQ(settings_->snapshot().last_server_id, 42);
  EXPECT_EQ(settings_->saves(), 0);

  store_.set_auto_select(false);
  // Setting the list again discards the timeouts of the first pass. B now answers in 10 ms and
  // would be chosen if the automatic choice were on.
  store_.set_servers({server("A", "1.1.1.1"), server("B", "2.2.2.2")});
  udp_->answer("2.2.2.2:40500", 10);
  run(components::probe_all_servers(services()));
  EXPECT_EQ(latencies(), (Latencies{timeout, 10}));
  EXPECT_EQ(store_.selected_server(), 7);
  EXPECT_FALSE(log_.has("Auto-selected"));
}

TEST_F(LatencyProbe, AnEmptyListEndsAtOnceWithoutALogLine) {
  run(components::probe_all_servers(services()));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LatencyProbe, ResultsForPositionsBeyondAReplacedListAreSkipped) {
  store_.set_servers({server("A", "1.1.1.1"), server("B", "2.2.2.2"), server("C", "3.3.3.3")});
  udp_->answer("1.1.1.1:40500", 15, 10ms);
  udp_->answer("3.3.3.3:40500", 25, 10ms);
  bool replaced = false;
  asio::steady_timer replace(io_);
  // The list shrinks to one entry after 2 ms, while the answers for positions 0 and 2 are due at
  // 10 ms. Each result must check its position against the list as it is then, or the write at 2
  // would run past the end.
  replace.expires_after(2ms);
  replace.async_wait([&](std::error_code) {
    store_.set_servers({server("X", "9.9.9.9")});
    replaced = true;
  });
  run(components::probe_all_servers(services()));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(latencies(), (Latencies{15}));  // position 0 written, position 2 dropped
}

TEST_F(LatencyProbe, ARegionRefreshResetsOnlyItsPositionsAndWritesEachResultAtItsPairedPosition) {
  store_.set_servers({with_latency(server("A", "1.1.1.1"), 50), with_latency(server("B", "2.2.2.2"), 60),
                      with_latency(server("C", "3.3.3.3"), timeout)});
  udp_->answer("3.3.3.3:40500", 30, 10ms);
  udp_->answer("2.2.2.2:40500", 90, 10ms);
  // The group is C then B, the reverse of the list, and is paired with positions 2 and 1. A pass
  // that wrote by group order would swap the 30 and the 90.
  std::vector<app::ServerInfo> group{store_.servers()[2], store_.servers()[1]};
  bool checked = false;
  asio::steady_timer look(io_);
  look.expires_after(2ms);
  look.async_wait([&](std::error_code) {
    // Before the answers arrive the two refreshed positions are already cleared to unmeasured,
    // while A outside the group keeps its 50.
    EXPECT_EQ(latencies(), (Latencies{50, std::nullopt, std::nullopt}));
    checked = true;
  });
  run(components::probe_servers_at(services(), group, {2, 1}));
  EXPECT_TRUE(checked);
  EXPECT_EQ(latencies(), (Latencies{50, 90, 30}));
  EXPECT_FALSE(log_.has("Pinging"));
  EXPECT_EQ(store_.selected_server(), std::nullopt);  // no automatic choice here
}

}  // namespace
