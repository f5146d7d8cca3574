#pragma once

#include <functional>
#include <string>

namespace kestrune::platform {

// How the machine reaches the network: whether any network is up, and which way the
// default route leaves (interface and gateway; empty when none is known).
struct NetworkStatus {
  bool available = true;
  std::string route;
  bool operator==(const NetworkStatus&) const = default;
};

struct SystemEventHandlers {
  // True just before the machine sleeps, false once it has resumed.
  std::function<void(bool going_to_sleep)> on_sleep;
  // Each time the network's availability or default route may have changed; repeats are possible.
  std::function<void(const NetworkStatus& status)> on_network;
};

// The session's sleep and the network's changes. Handlers run on a thread of the watcher's
// own, from `watch` until the watcher is destroyed; they must hand their work on quickly.
class SystemEvents {
 public:
  virtual ~SystemEvents() = default;
  virtual void watch(SystemEventHandlers handlers) = 0;
};

}  // namespace kestrune::platform
