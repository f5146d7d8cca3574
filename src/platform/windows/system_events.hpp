#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "platform/system_events.hpp"

namespace kestrune::platform::windows {

// One row of the system's IPv4 forwarding table, as far as the default route's choice needs it.
struct RouteRow {
  std::uint8_t prefix_length = 0;
  std::uint32_t interface_index = 0;
  std::uint32_t metric = 0;  // route metric plus the interface's
  std::string gateway;       // dotted quad
  bool virtual_interface = false;
};

// "if<index> via <gateway>" of the lowest-metric default route, or empty when there is none.
// Routes over tunnel or virtual adapters are left out: the client's own tunnel is not a move of
// the network.
std::string default_route(std::span<const RouteRow> rows);

// Sleep from WM_POWERBROADCAST to a hidden top-level window of the watcher's own thread (only
// top-level windows receive it), the network from the IP helper's interface and route change
// notifications, with the default route read again on each.
class WindowsSystemEvents final : public SystemEvents {
 public:
  WindowsSystemEvents();
  ~WindowsSystemEvents() override;
  void watch(SystemEventHandlers handlers) override;

  struct Watch;

 private:
  std::unique_ptr<Watch> watch_;
  std::jthread thread_;
};

}  // namespace kestrune::platform::windows
