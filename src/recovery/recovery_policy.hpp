#pragma once

#include <chrono>
#include <optional>

#include "platform/system_events.hpp"

namespace kestrune::recovery {

using Clock = std::chrono::steady_clock;

struct RecoveryTiming {
  // Changes this close together become one attempt.
  std::chrono::milliseconds merge_window{300};
  // A failed attempt is tried again after this, doubled each time up to the cap.
  std::chrono::milliseconds first_retry{1000};
  std::chrono::milliseconds longest_retry{60000};
};

// When to bring the tunnel back after sleep or a network change. It only decides; the watcher
// starts the attempts and reports how they ended. `wanted` is the user's wish to be connected
// as it is at each event: nothing is ever attempted without it.
class RecoveryPolicy {
 public:
  explicit RecoveryPolicy(RecoveryTiming timing = {}) : timing_(timing) {}

  void sleeping();
  void resumed(Clock::time_point now, bool wanted);
  // The first status is the baseline; later ones start an attempt when the network comes back
  // or leaves by another route.
  void network(const platform::NetworkStatus& status, Clock::time_point now, bool wanted);
  // The user asked to be disconnected: nothing pending survives.
  void disconnect_asked();
  // The tunnel came up by the user's own connect: nothing is left to restore.
  void connected_elsewhere();

  // When the next attempt is due; none while nothing is pending.
  std::optional<Clock::time_point> due() const { return due_; }
  // True when an attempt should start at `now`; it is then under way until `finished`.
  bool take(Clock::time_point now, bool wanted);
  // An attempt could not start (another procedure ran): try again after the window.
  void deferred(Clock::time_point now);
  void finished(bool connected, Clock::time_point now, bool wanted);

  bool network_gone() const { return gone_; }
  bool asleep() const { return asleep_; }
  bool attempting() const { return in_flight_; }
  int failures() const { return failures_; }

 private:
  void trigger(Clock::time_point now, bool wanted);
  void drop();

  RecoveryTiming timing_;
  std::optional<platform::NetworkStatus> last_;
  std::optional<Clock::time_point> due_;
  bool asleep_ = false;
  bool gone_ = false;
  bool in_flight_ = false;
  bool again_ = false;  // a change came while an attempt was under way
  int failures_ = 0;
};

}  // namespace kestrune::recovery
