/*
 * Drives the reconnect policy by hand, with every time passed in as an argument, so hours of
 * back-off run without any waiting. An event such as a network change may set a due time; take
 * starts the attempt once that time has come, and finished or deferred reports how it went and may
 * set the next due time. The boolean passed along says whether the user wants a connection at that
 * moment. Tests must keep this order, since changes during an attempt are handled differently from
 * changes before it.
 */
#include "recovery/recovery_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune::recovery {
namespace {

using namespace std::chrono_literals;
using platform::NetworkStatus;

constexpr RecoveryTiming timing{.merge_window = 300ms, .first_retry = 1s, .longest_retry = 8s};
const Clock::time_point t0{};
// The text is the route in use, and two statuses differ when either the interface or the gateway
// in it does.
const NetworkStatus wifi{true, "wlan0 via 192.168.1.1"};
const NetworkStatus cable{true, "eth0 via 10.0.0.1"};
const NetworkStatus offline{false, ""};

// A policy that has seen the network once (the baseline) while connected.
RecoveryPolicy settled() {
  // Without this first status the next one would itself be taken as the baseline and ask for
  // nothing.
  RecoveryPolicy policy(timing);
  policy.network(wifi, t0, true);
  return policy;
}

TEST(RecoveryPolicy, ChangesWithinTheWindowBecomeOneAttemptAtTheEndOfTheFirstOnesWindow) {
  auto policy = settled();
  policy.sleeping();
  policy.resumed(t0, true);
  policy.network(offline, t0 + 50ms, true);
  policy.network(cable, t0 + 120ms, true);
  policy.network(wifi, t0 + 200ms, true);
  // The loss at 50 ms voids what the resume asked for, so the window opens with the return at 120
  // ms. The move at 200 ms joins it without extending it: 120 + 300 = 420 ms.
  ASSERT_EQ(policy.due(), t0 + 120ms + timing.merge_window);
  EXPECT_FALSE(policy.take(t0 + 419ms, true));
  EXPECT_TRUE(policy.take(t0 + 420ms, true));
  EXPECT_FALSE(policy.due());
  EXPECT_FALSE(policy.take(t0 + 10s, true));
}

TEST(RecoveryPolicy, OnlyAReturnOrAMoveOfTheNetworkAsksForAnAttempt) {
  struct Case {
    const char* name;
    std::vector<NetworkStatus> statuses;  // after the baseline `wifi`
    bool attempt;
  };
  const Case cases[] = {
      {"the same status again", {wifi, wifi}, false},
      {"another interface", {cable}, true},
      {"another gateway", {{true, "wlan0 via 192.168.1.254"}}, true},
      {"gone and back on the same route", {offline, wifi}, true},
      {"gone", {offline}, false},
  };
  for (const auto& c : cases) {
    auto policy = settled();
    // All statuses arrive at the same instant, so only their sequence decides.
    for (const auto& status : c.statuses) policy.network(status, t0, true);
    EXPECT_EQ(policy.due().has_value(), c.attempt) << c.name;
  }
  RecoveryPolicy first(timing);
  first.network(cable, t0, true);
  EXPECT_FALSE(first.due()) << "the first status is only the baseline";
}

TEST(RecoveryPolicy, FailedAttemptsAreRetriedWithADoublingDelayUpToTheCap) {
  auto policy = settled();
  policy.network(cable, t0, true);
  // The first attempt falls at the end of the merge window; after that the clock jumps straight to
  // each due time, because take refuses anything earlier.
  auto now = t0 + timing.merge_window;
  std::vector<std::chrono::milliseconds> delays;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(policy.take(now, true)) << i;
    policy.finished(false, now, true);
    delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*policy.due() - now));
    now = *policy.due();
  }
  // Each failure doubles the wait from first_retry: 1, 2, 4, then 8 s, where longest_retry holds
  // it.
  EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 8s, 8s}));

  ASSERT_TRUE(policy.take(now, true));
  policy.finished(true, now, true);
  EXPECT_FALSE(policy.due());
  // Success clears the count, so a later failure starts again at 1 s.
  EXPECT_EQ(policy.failures(), 0);
}

TEST(RecoveryPolicy, AFreshChangeCutsALongBackOffShort) {
  auto policy = settled();
  policy.network(cable, t0, true);
  auto now = t0 + timing.merge_window;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(policy.take(now, true));
    policy.finished(false, now, true);
    now = *policy.due();
  }
  // The fourth failure set an 8 s wait, so this is 1 s into it. The change moves the attempt to
  // 300 ms from here, 6.7 s sooner than planned.
  auto later = now - 7s;  // well inside the 8 s back-off
  policy.network(wifi, later, true);
  EXPECT_EQ(policy.due(), later + timing.merge_window);
}

TEST(RecoveryPolicy, TheUsersDisconnectDropsThePendingAttemptAndItsBackOff) {
  auto policy = settled();
  policy.network(cable, t0, true);
  policy.disconnect_asked();
  EXPECT_FALSE(policy.due());
  EXPECT_FALSE(policy.take(t0 + 1h, true));

  // Also when the wish changes between the change and its attempt.
  auto other = settled();
  other.network(cable, t0, true);
  // The time has come but the connection is no longer wanted, so take refuses and also drops the
  // attempt instead of leaving it due.
  EXPECT_FALSE(other.take(t0 + timing.merge_window, false));
  EXPECT_FALSE(other.due());
  EXPECT_FALSE(other.attempting());
}

TEST(RecoveryPolicy, NothingIsAttemptedWhenTheUserWantedNoConnection) {
  auto policy = settled();
  policy.sleeping();
  policy.resumed(t0, false);
  policy.network(offline, t0, false);
  policy.network(cable, t0, false);
  EXPECT_FALSE(policy.due());
}

TEST(RecoveryPolicy, WhileTheNetworkIsGoneOrTheMachineSleepsNothingIsTriedAndRetriesStop) {
  auto policy = settled();
  policy.network(cable, t0, true);
  ASSERT_TRUE(policy.take(t0 + timing.merge_window, true));
  policy.network(offline, t0 + 400ms, true);
  EXPECT_TRUE(policy.network_gone());
  // The attempt began before the network went, so its failure arrives while there is none. That
  // would normally schedule a retry after 1 s; here the return of the network has to ask for it.
  policy.finished(false, t0 + 500ms, true);
  EXPECT_FALSE(policy.due()) << "no retries into a network that is not there";
  policy.sleeping();
  policy.resumed(t0 + 1s, true);
  EXPECT_FALSE(policy.due()) << "resuming without a network";
  policy.network(cable, t0 + 2s, true);
  EXPECT_EQ(policy.due(), t0 + 2s + timing.merge_window);

  policy.sleeping();
  EXPECT_FALSE(policy.due()) << "going to sleep drops what was pending";
}

TEST(RecoveryPolicy, AChangeDuringAnAttemptIsFollowedByOneMoreAttempt) {
  auto policy = settled();
  policy.network(cable, t0, true);
  ASSERT_TRUE(policy.take(t0 + 300ms, true));
  policy.network(wifi, t0 + 350ms, true);
  policy.network(cable, t0 + 360ms, true);
  EXPECT_FALSE(policy.due()) << "nothing starts beside the attempt under way";
  policy.finished(true, t0 + 1s, true);
  // Both changes fold into one follow-up, needed even after a success because the tunnel may have
  // been built over the earlier route. Its window counts from the end of the attempt: 1 s + 300
  // ms.
  EXPECT_EQ(policy.due(), t0 + 1s + timing.merge_window);
  ASSERT_TRUE(policy.take(*policy.due(), true));
  policy.finished(true, t0 + 2s, true);
  EXPECT_FALSE(policy.due());
}

TEST(RecoveryPolicy, AnAttemptThatCouldNotStartIsTriedAgainAfterTheWindow) {
  auto policy = settled();
  policy.network(cable, t0, true);
  ASSERT_TRUE(policy.take(t0 + 300ms, true));
  policy.deferred(t0 + 300ms);
  // The wait is the merge window, 300 + 300 = 600 ms, and not the 1 s that follows a failure.
  EXPECT_EQ(policy.due(), t0 + 600ms);
  policy.connected_elsewhere();
  EXPECT_FALSE(policy.due()) << "the user's own connect made it unnecessary";
}

}  // namespace
}  // namespace kestrune::recovery
