#pragma once

#include <utility>

#include "platform/system_events.hpp"

namespace kestrune::platform {

// The test's hand on the machine: sleeps, resumes and network changes delivered at once,
// on the caller's thread.
class ScriptedSystemEvents final : public SystemEvents {
 public:
  void watch(SystemEventHandlers handlers) override { handlers_ = std::move(handlers); }
  bool watched() const { return static_cast<bool>(handlers_.on_sleep); }

  void sleep() const { handlers_.on_sleep(true); }
  void resume() const { handlers_.on_sleep(false); }
  void network(NetworkStatus status) const { handlers_.on_network(status); }

 private:
  SystemEventHandlers handlers_;
};

}  // namespace kestrune::platform
