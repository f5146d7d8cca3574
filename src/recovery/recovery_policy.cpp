/*
 * Keeps at most one due time for the next attempt and moves it as events arrive. An attempt goes
 * from due, through take, to under way, and ends with finished or deferred, which may set a new
 * due time. Sleep and a lost network clear what is pending, and the caller passes in the time, so
 * no clock is read here.
 */
#include "recovery/recovery_policy.hpp"

#include <algorithm>
#include <utility>

namespace kestrune::recovery {

// Leaves in_flight_ alone: a running attempt still has to be ended by finished or deferred.
void RecoveryPolicy::drop() {
  due_.reset();
  again_ = false;
  failures_ = 0;
}

void RecoveryPolicy::trigger(Clock::time_point now, bool wanted) {
  if (!wanted || asleep_ || gone_) return;
  if (in_flight_) {
    again_ = true;
    return;
  }
  // A fresh change outranks a long back-off: the new network deserves a prompt try.
  failures_ = 0;
  auto soon = now + timing_.merge_window;
  // The earlier time wins, so a stream of changes can't push the attempt back: changes at 0 and
  // 200 ms still give 300 ms. A due time from a long back-off is pulled forward.
  due_ = due_ ? std::min(*due_, soon) : soon;
}

void RecoveryPolicy::sleeping() {
  asleep_ = true;
  due_.reset();
  again_ = false;
}

void RecoveryPolicy::resumed(Clock::time_point now, bool wanted) {
  if (!asleep_) return;
  asleep_ = false;
  trigger(now, wanted);
}

void RecoveryPolicy::network(const platform::NetworkStatus& status, Clock::time_point now, bool wanted) {
  auto previous = std::exchange(last_, status);
  if (!status.available) {
    gone_ = true;
    due_.reset();
    again_ = false;
    return;
  }
  bool back = std::exchange(gone_, false);
  if (!previous) return;
  if (back || previous->route != status.route) trigger(now, wanted);
}

void RecoveryPolicy::disconnect_asked() { drop(); }

void RecoveryPolicy::connected_elsewhere() { drop(); }

bool RecoveryPolicy::take(Clock::time_point now, bool wanted) {
  if (!due_ || now < *due_ || in_flight_) return false;
  due_.reset();
  if (!wanted || asleep_ || gone_) {
    drop();
    return false;
  }
  in_flight_ = true;
  return true;
}

void RecoveryPolicy::deferred(Clock::time_point now) {
  in_flight_ = false;
  due_ = now + timing_.merge_window;
}

void RecoveryPolicy::finished(bool connected, Clock::time_point now, bool wanted) {
  in_flight_ = false;
  if (!wanted || asleep_ || gone_) {
    drop();
    return;
  }
  if (connected) {
    failures_ = 0;
    if (std::exchange(again_, false)) due_ = now + timing_.merge_window;
    return;
  }
  ++failures_;
  auto delay = timing_.first_retry;
  // With the default timing, failure 1 waits 1000 ms, failure 2 waits 2000 and failure 6 waits
  // 32000; failure 7 reaches 64000 and is cut to 60000. Stopping at the cap keeps the doubling
  // from overflowing.
  for (int i = 1; i < failures_ && delay < timing_.longest_retry; ++i) delay *= 2;
  delay = std::min(delay, timing_.longest_retry);
  // A change during the failed attempt is tried soon; otherwise the back-off holds.
  due_ = now + (std::exchange(again_, false) ? timing_.merge_window : delay);
}

}  // namespace kestrune::recovery
