/*
 * Tests the watcher that links system events, the reconnect policy and the connection service, all
 * on one event loop that the test itself turns. A scripted event reaches the watcher, the policy
 * sets a due time, a timer starts the Restore procedure, and that asks the fake key exchange for
 * keys and starts the fake core. Each test queues key answers before the work that uses them, as
 * an empty queue stands for a time-out. Connection ids tell tunnels apart: an id of 2 in the final
 * state proves that the second answer was used.
 */
#include "recovery/recovery_watcher.hpp"

#include <gtest/gtest.h>

#include "components/connection_panel/panel_view.hpp"
#include "platform/testing/scripted_system_events.hpp"
#include "unit/connection/connection_doubles.hpp"

namespace kestrune::recovery {
namespace {

using namespace std::chrono_literals;
using connection::Phase;
using connection::Procedure;
using platform::NetworkStatus;

const NetworkStatus wifi{true, "wlan0 via 192.168.1.1"};
const NetworkStatus cable{true, "eth0 via 10.0.0.1"};
const NetworkStatus offline{false, ""};

vpn::ConnectionKeys keys(std::int64_t id) { return {.connection_id = id, .key = "k", .psk = "p"}; }

// The watcher over the connection service with a fake key exchange and core, and the
// machine's events in the test's hand. Timers are real but short; nothing is timed.
class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.select(testing::ConnectionRig::tokyo());
    // Counts procedures as they start, so attempts that fail later are included.
    rig_.service->watch_procedures([this](Procedure procedure, Phase phase) {
      if (phase == Phase::Started) started_.push_back(procedure);
    });
  }
  void start(RecoveryTiming timing = {.merge_window = 5ms, .first_retry = 5ms, .longest_retry = 20ms}) {
    watcher_ = std::make_shared<RecoveryWatcher>(rig_.io.get_executor(), rig_.service, timing);
    watcher_->start(events_);
    // The first status is the policy's baseline and triggers nothing, so later events in a test
    // count as changes from wifi.
    events_.network(wifi);
    settle();
  }
  void connect() {
    rig_.udp->key_answers.push_back(keys(1));
    ASSERT_TRUE(rig_.run(Procedure::Connect));
    ASSERT_TRUE(std::holds_alternative<app::vpn_state::Connected>(rig_.store.vpn()));
    // Forgets the connect itself, so that what follows is counted from an established tunnel.
    started_.clear();
  }
  // Runs the app thread until nothing is pending or under way.
  void settle() {
    // Ends only when the service and the policy are both idle and one more poll finds no handler
    // to run. An attempt due far in the future keeps it looping until that time, so tests with
    // long timers turn the loop themselves.
    for (;;) {
      // A context that ran out of work is stopped and runs nothing more until restarted.
      rig_.io.restart();
      rig_.io.poll();
      if (!rig_.service->busy() && !watcher_->policy().due() && !watcher_->policy().attempting()) {
        rig_.io.restart();
        if (rig_.io.poll() == 0) return;
        continue;
      }
      rig_.io.restart();
      // Waits up to 20 ms for a timer or another handler instead of spinning.
      rig_.io.run_one_for(20ms);
    }
  }
  std::size_t restores() const { return std::count(started_.begin(), started_.end(), Procedure::Restore); }

  // Members are destroyed in reverse order, so the fixture lets go of the watcher before the
  // events and the service it was given.
  testing::ConnectionRig rig_;
  platform::ScriptedSystemEvents events_;
  std::shared_ptr<RecoveryWatcher> watcher_;
  std::vector<Procedure> started_;
};

TEST_F(Watcher, ResumeRestoresTheTunnelOnceThroughTheKeyExchangeAndTheCore) {
  start();
  connect();
  rig_.udp->key_answers.push_back(keys(2));
  events_.sleep();
  events_.resume();
  events_.network(cable);  // the resume often brings a new route with it: still one attempt
  settle();
  EXPECT_EQ(restores(), 1u);
  // One call belongs to the connect and one to the restore; a second attempt would have made a
  // third.
  EXPECT_EQ(rig_.udp->key_calls.size(), 2u);
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(app::vpn_state::Connected{"Tokyo 1", 2}));
  EXPECT_TRUE(std::holds_alternative<connection::intent::Connected>(rig_.service->intent()));
}

TEST_F(Watcher, AFailingRestoreIsRetriedUntilTheTunnelIsBack) {
  start();
  connect();
  // Two time-outs (the queue is empty between), then an answer.
  events_.network(cable);
  rig_.io.restart();
  while (rig_.udp->key_calls.size() < 3) rig_.io.run_one_for(20ms);
  // The three calls so far are the connect and two restores that found the queue empty. This
  // answer therefore serves a third restore at the earliest, and its id shows up in the state.
  rig_.udp->key_answers.push_back(keys(3));
  settle();
  EXPECT_GE(restores(), 3u);
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(app::vpn_state::Connected{"Tokyo 1", 3}));
  EXPECT_EQ(watcher_->policy().failures(), 0);
}

TEST_F(Watcher, NothingIsRestoredWhenTheUserWantedNoConnection) {
  start();
  events_.sleep();
  events_.resume();
  events_.network(offline);
  // Gone and back would ask for an attempt if a connection were wanted, so the user's intent is
  // what holds it back.
  events_.network(cable);
  settle();
  EXPECT_EQ(restores(), 0u);
  EXPECT_TRUE(rig_.udp->key_calls.empty());

  // Nor after the user disconnected.
  connect();
  ASSERT_TRUE(rig_.run(Procedure::Disconnect));
  // The route was cable until now, so this is a real move and not a repeated status.
  events_.network(wifi);
  settle();
  EXPECT_EQ(restores(), 0u);
}

TEST_F(Watcher, TheUsersDisconnectWinsOverAPendingAttempt) {
  // With timers of an hour the attempt stays pending for the whole test.
  start({.merge_window = 1h, .first_retry = 1h, .longest_retry = 1h});
  connect();
  events_.network(cable);
  // One turn of the loop delivers the event; settle would wait for the attempt.
  rig_.io.restart();
  rig_.io.poll();
  ASSERT_TRUE(watcher_->policy().due());
  ASSERT_TRUE(rig_.run(Procedure::Disconnect));
  EXPECT_FALSE(watcher_->policy().due());
  EXPECT_EQ(restores(), 0u);
}

TEST_F(Watcher, TheUsersDisconnectWinsOverARestoreUnderWay) {
  start();
  connect();
  rig_.udp->key_answers.push_back(keys(2));
  // The loop does not turn between the two starts, so the disconnect arrives before the restore
  // has asked for its keys.
  ASSERT_TRUE(rig_.service->start(Procedure::Restore));
  // Taken at once although a procedure runs, and run once it has stopped the core.
  EXPECT_TRUE(rig_.service->start(Procedure::Disconnect));
  EXPECT_TRUE(std::holds_alternative<connection::intent::Disconnected>(rig_.service->intent()));
  settle();
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(app::vpn_state::Disconnected{}));
  // The only call is the connect's, and the answer queued for the restore stays unused.
  EXPECT_EQ(rig_.udp->key_calls.size(), 1u) << "the restore did not ask for keys after the disconnect";
  EXPECT_FALSE(rig_.manager->running());
}

TEST_F(Watcher, WhileTheNetworkIsGoneTheHomePageSaysSoAndFailedProbesDoNotCountTowardTheDialog) {
  start();
  connect();
  rig_.service->set_network_available(true);
  for (int i = 0; i < 5; ++i) testing::run_awaitable(rig_.io, rig_.service->probe_selected());
  // Shows that failed probes do count while there is a network; otherwise the zero further down
  // would prove nothing.
  ASSERT_EQ(rig_.service->panel().timeout_count, 5u);

  events_.network(offline);
  settle();
  const auto tr = i18n::translations(i18n::Language::En);
  auto view = components::panel_view(rig_.store, rig_.service->panel(), tr);
  EXPECT_EQ(view["network_notice"], "No network. Waiting for it to return...");
  // Five probes beyond the threshold would open the dialog if they were counted, and the earlier
  // five have been cleared as well.
  for (std::uint64_t i = 0; i < connection::timeout_dialog_from + 5; ++i)
    testing::run_awaitable(rig_.io, rig_.service->probe_selected());
  EXPECT_EQ(rig_.service->panel().timeout_count, 0u);
  EXPECT_FALSE(rig_.service->panel().show_timeout_dialog);
  EXPECT_EQ(restores(), 0u);

  rig_.udp->key_answers.push_back(keys(2));
  // The return of the network is the change that asks for the restore.
  events_.network(wifi);
  settle();
  EXPECT_EQ(restores(), 1u);
  view = components::panel_view(rig_.store, rig_.service->panel(), tr);
  EXPECT_TRUE(view["network_notice"].is_null());
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(app::vpn_state::Connected{"Tokyo 1", 2}));

  // With the network back the watch counts again, up to the dialog.
  for (std::uint64_t i = 0; i < connection::timeout_dialog_from; ++i)
    testing::run_awaitable(rig_.io, rig_.service->probe_selected());
  // Exactly the threshold number of failures opens the dialog, so counting began again from zero.
  EXPECT_TRUE(rig_.service->panel().show_timeout_dialog);
}

}  // namespace
}  // namespace kestrune::recovery
