#pragma once

#include <memory>

#include "platform/linux/glib_worker.hpp"
#include "platform/system_events.hpp"

namespace kestrune::platform::linux_desktop {

// Sleep from logind's PrepareForSleep on the system bus (only from the name's owner), the
// network from GIO's network monitor: its availability, and on each of its changes the
// default route read again. GIO picks the monitor's backend: NetworkManager's when it runs
// (GIO_USE_NETWORK_MONITOR=networkmanager asks for it), else the kernel's routing messages.
// Without a system bus the sleep is simply not seen.
class GioSystemEvents final : public SystemEvents {
 public:
  GioSystemEvents();
  ~GioSystemEvents() override;
  void watch(SystemEventHandlers handlers) override;

  struct Watch;

 private:
  GlibWorker worker_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace kestrune::platform::linux_desktop
