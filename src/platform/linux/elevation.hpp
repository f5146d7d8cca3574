#pragma once

#include "platform/elevation.hpp"

namespace kestrune::platform::linux_desktop {

// Elevated means allowed to create TUN devices: root, or CAP_NET_ADMIN in the effective set.
class LinuxElevation final : public Elevation {
 public:
  bool is_elevated() override;
  // pkexec with the display environment kept; pkexec itself clears the rest.
  std::expected<void, ElevationError> restart_elevated() override;
};

// True when the "CapEff:" line of a /proc status text grants CAP_NET_ADMIN.
bool effective_net_admin(std::string_view proc_status);

}  // namespace kestrune::platform::linux_desktop
