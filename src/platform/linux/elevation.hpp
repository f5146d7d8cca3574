#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "platform/elevation.hpp"

namespace kestrune::platform::linux_desktop {

// Elevated means allowed to create TUN devices: root, or CAP_NET_ADMIN in the effective set.
// The window never runs as root: the rights come from authorising the tunnel helper, which
// `authorise_helper` does (through pkexec).
class LinuxElevation final : public Elevation {
 public:
  using Authorise = std::function<std::expected<void, ElevationError>()>;
  explicit LinuxElevation(Authorise authorise_helper = {}) : authorise_(std::move(authorise_helper)) {}

  bool is_elevated() override;
  std::expected<void, ElevationError> restart_elevated() override;
  bool restarts_process() const override { return false; }

 private:
  Authorise authorise_;
};

// True when the "CapEff:" line of a /proc status text grants CAP_NET_ADMIN.
bool effective_net_admin(std::string_view proc_status);

}  // namespace kestrune::platform::linux_desktop
