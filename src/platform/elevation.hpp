#pragma once

#include <expected>
#include <string>

namespace kestrune::platform {

enum class ElevationError { ExecutableUnknown, LaunchFailed };

// Rights to create TUN devices. On Linux: root or CAP_NET_ADMIN; the relaunch goes through pkexec.
class Elevation {
 public:
  virtual ~Elevation() = default;
  // Any failure of the query counts as not elevated.
  virtual bool is_elevated() = 0;
  // Starts an elevated copy of this executable; on success the caller ends this process with 0.
  virtual std::expected<void, ElevationError> restart_elevated() = 0;
};

}  // namespace kestrune::platform
