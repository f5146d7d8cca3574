#pragma once

#include "platform/elevation.hpp"

namespace kestrune::platform::windows {

// Elevated: the process token says so (an administrator after consent). The relaunch asks the
// shell for the "runas" verb, which raises the system's elevation prompt.
class WindowsElevation final : public Elevation {
 public:
  bool is_elevated() override;
  std::expected<void, ElevationError> restart_elevated() override;
};

}  // namespace kestrune::platform::windows
